// libzip over a buffer source; the external attributes give the kind:
//   Unix creator:   attr >> 16 is st_mode (type bits 0170000: a folder 0040000,
//                   a file 0100000, a link 0120000, devices, pipes, sockets)
//   MS-DOS creator: bit 0x10 marks a folder, bit 0x01 a read-only file
#include "companion/internal/updater/zip.h"

#include <zip.h>

#include <cstring>

#include "base/format.h"

namespace qv::updater {
namespace {

// Returns a copy because the text belongs to `err`: callers take the reason first and only then
// call zip_error_fini, which may free it.
std::string zipReason(zip_error_t* err) { return zip_error_strerror(err); }

// The type bits of a Unix st_mode, as a Unix creator stores them.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeFile = 0100000;
constexpr unsigned kTypeFolder = 0040000;
constexpr unsigned kTypeLink = 0120000;

}  // namespace

ZipReader::~ZipReader() {
  // Discarding closes the archive without writing anything and also releases the source it took
  // over in Open.
  if (za_ != nullptr) zip_discard(za_);
}

base::Result<std::unique_ptr<ZipReader>> ZipReader::Open(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer: it only borrows `bytes` and reads from them for as
  // long as the archive is open.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string reason = zipReason(&err);
    zip_error_fini(&err);
    return base::Fail(base::Error::New(reason));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    std::string reason = zipReason(&err);
    zip_error_fini(&err);
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it and freeing it again would be a double free.
    zip_source_free(src);
    return base::Fail(base::Error::New(reason));
  }
  zip_error_fini(&err);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<ZipReader> r(new ZipReader());
  r->za_ = za;
  r->count_ = zip_get_num_entries(za, 0);
  return r;
}

// Failures are not reported: without a stat the name stays empty and the size 0, and without
// attributes the zeros below select the MS-DOS branch, giving a file with 0666.
ZipEntry ZipReader::Entry(int64_t index) const {
  ZipEntry e;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, static_cast<zip_uint64_t>(index), 0, &st) == 0) {
    if ((st.valid & ZIP_STAT_NAME) != 0 && st.name != nullptr) e.Name = st.name;
    if ((st.valid & ZIP_STAT_SIZE) != 0) e.Size = st.size;
  }
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  zip_file_get_external_attributes(za_, static_cast<zip_uint64_t>(index), 0, &opsys, &attr);
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_MACINTOSH) {
    // For example, attr 0x81A40000 gives mode 0100644: Perm 0644 and the type bits of a file.
    unsigned mode = attr >> 16;
    e.Perm = mode & 0777;
    switch (mode & kTypeMask) {
      // A mode that carries no type bits counts as a plain file.
      case 0:
      case kTypeFile:
        e.Kind = ZipKind::kFile;
        break;
      case kTypeFolder:
        e.Kind = ZipKind::kFolder;
        break;
      case kTypeLink:
        e.Kind = ZipKind::kLink;
        break;
      default:
        e.Kind = ZipKind::kSpecial;
        break;
    }
  } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
    e.Perm = (attr & 0x01) != 0 ? 0444 : 0666;
    if ((attr & 0x10) != 0) e.Kind = ZipKind::kFolder;
  }
  // Only an entry still taken for a file is changed, so a link or special entry keeps its kind
  // whatever its name.
  if (!e.Name.empty() && e.Name.back() == '/' && e.Kind == ZipKind::kFile)
    e.Kind = ZipKind::kFolder;
  return e;
}

base::Result<uint64_t> ZipReader::CopyTo(int64_t index, platform::WritableFile& out,
                                         uint64_t limit) const {
  zip_file_t* f = zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr)
    return base::Fail(base::Errorf("open: %s", zip_error_strerror(zip_get_error(za_))));
  char buf[65536];
  uint64_t total = 0;
  while (total < limit) {
    // With a limit of 100000 the first read asks for 65536 bytes and the second for at most 34464,
    // so `out` never gets more than `limit`.
    uint64_t want = std::min<uint64_t>(sizeof buf, limit - total);
    zip_int64_t n = zip_fread(f, buf, want);
    if (n < 0) {
      // Copied before zip_fclose, since the error text belongs to `f`.
      std::string reason = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      return base::Fail(base::Errorf("read: %s", reason));
    }
    if (n == 0) break;
    if (base::Error err = out.Write(std::string_view(buf, static_cast<size_t>(n)))) {
      zip_fclose(f);
      // Chunks written earlier stay in `out`; cleaning up is left to the caller.
      return base::Fail(err);
    }
    total += static_cast<uint64_t>(n);
  }
  zip_fclose(f);
  return total;
}

// Works like CopyTo but gathers the content in memory, so `limit` also bounds the string; a result
// of exactly `limit` bytes does not tell whether the entry holds more.
base::Result<std::string> ZipReader::Read(int64_t index, uint64_t limit) const {
  zip_file_t* f = zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr)
    return base::Fail(base::Errorf("open: %s", zip_error_strerror(zip_get_error(za_))));
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    zip_int64_t n = zip_fread(f, buf, std::min<uint64_t>(sizeof buf, limit - out.size()));
    if (n < 0) {
      std::string reason = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      return base::Fail(base::Errorf("read: %s", reason));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return out;
}

}  // namespace qv::updater
