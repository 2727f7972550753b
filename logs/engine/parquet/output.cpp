// Buffered, counting output: bytes gather in a buffer of a fixed size and
// go to the sink when it fills; a write larger than the buffer goes to the
// sink directly once the buffer is empty.
#include "logs/engine/parquet/output.h"

namespace qv::parquet {

Output::Output(Sink* sink, size_t bufferSize) : sink_(sink), bufferSize_(bufferSize) {
  buffer_.reserve(bufferSize_);
}

void Output::Write(std::string_view bytes) {
  offset_ += static_cast<int64_t>(bytes.size());
  if (err_) return;
  if (buffer_.size() + bytes.size() <= bufferSize_) {
    buffer_.append(bytes);
    return;
  }
  if (!buffer_.empty()) {
    size_t room = bufferSize_ - buffer_.size();
    buffer_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    err_ = sink_->Write(buffer_);
    buffer_.clear();
    if (err_) return;
  }
  if (bytes.size() >= bufferSize_) {
    err_ = sink_->Write(bytes);
    return;
  }
  buffer_.append(bytes);
}

base::Error Output::Flush() {
  if (!err_ && !buffer_.empty()) {
    err_ = sink_->Write(buffer_);
    buffer_.clear();
  }
  return err_;
}

}  // namespace qv::parquet
