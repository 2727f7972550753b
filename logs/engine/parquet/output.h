// Where a Parquet file goes: a byte sink of the caller's, and the buffered,
// counting output the writer writes through.
//
//   StringSink sink;              // collects the file in memory
//   Output out(&sink);
//   out.Write("PAR1");
//   base::Error err = out.Flush();
//
// May use: base, event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::parquet {

// A destination for bytes. Write takes all of `bytes` or returns an error.
class Sink {
 public:
  virtual ~Sink() = default;
  [[nodiscard]] virtual base::Error Write(std::string_view bytes) = 0;
  // A hint that about `bytes` more bytes will follow; may be ignored.
  virtual void Expect(size_t bytes) { (void)bytes; }
};

// A sink that appends to a string it owns.
class StringSink : public Sink {
 public:
  base::Error Write(std::string_view bytes) override {
    data_.append(bytes);
    return {};
  }
  void Expect(size_t bytes) override { data_.reserve(data_.size() + bytes); }
  std::string& data() { return data_; }

 private:
  std::string data_;
};

// Buffers writes to a sink in blocks of `bufferSize` bytes and counts every
// byte written, so the writer knows each page's file offset. After the
// sink's first error, later writes are dropped and `Flush` returns it.
class Output {
 public:
  static constexpr size_t kBufferSize = 32 * 1024;

  explicit Output(Sink* sink, size_t bufferSize = kBufferSize);

  void Write(std::string_view bytes);
  // Writes out what is buffered; returns the sink's first error, if any.
  [[nodiscard]] base::Error Flush();
  // The first error of the sink so far.
  const base::Error& err() const { return err_; }
  // Passes a size hint on to the sink.
  void Expect(size_t bytes) { sink_->Expect(buffer_.size() + bytes); }
  // Bytes written so far (buffered ones included).
  int64_t Offset() const { return offset_; }

 private:
  Sink* sink_;
  size_t bufferSize_;
  std::string buffer_;
  int64_t offset_ = 0;
  base::Error err_;
};

}  // namespace qv::parquet
