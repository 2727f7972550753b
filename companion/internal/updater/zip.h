// Reading zip archives from memory, on libzip: the entries' names, kinds,
// modes and declared sizes, and their content. Shared by the updater's
// bundle unpacking and the addon updater's archive extraction.
//
//   auto z = updater::ZipReader::Open(bytes);       // bytes must outlive z
//   for (int64_t i = 0; i < z->size(); ++i) {
//     updater::ZipEntry e = z->Entry(i);
//     auto n = z->CopyTo(i, *file, limit);           // bytes copied, or an error
//   }
//
// Kinds follow the entry's external attributes: for a Unix creator the
// mode's type bits (a folder, a link, a device, a pipe, a socket); for an
// MS-DOS one its folder bit; a name ending in "/" is always a folder.
//
// May use: base, platform/fileid, platform/filetree, platform/process, platform/registry,
// platform/shortcut, platform/syserr, client, fileio, logging.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "companion/platform/fileid/ops.h"

struct zip;  // libzip's archive

namespace qv::updater {

enum class ZipKind { kFile, kFolder, kLink, kSpecial };

struct ZipEntry {
  std::string Name;
  ZipKind Kind = ZipKind::kFile;
  unsigned Perm = 0;  // permission bits (0777 at most)
  uint64_t Size = 0;  // declared uncompressed size
};

class ZipReader {
 public:
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Errors: libzip's reason for refusing the archive.
  static base::Result<std::unique_ptr<ZipReader>> Open(std::string_view bytes);

  int64_t size() const { return count_; }
  ZipEntry Entry(int64_t index) const;

  // Copies at most `limit` bytes of the entry's content to `out` and
  // returns how many were copied. Errors: "open: <reason>", "read:
  // <reason>" (a bad checksum or format among them), the write's system
  // error ("write <path>: ...").
  base::Result<uint64_t> CopyTo(int64_t index, platform::WritableFile& out, uint64_t limit) const;

  // The entry's content, at most `limit` bytes of it. Errors as CopyTo's.
  base::Result<std::string> Read(int64_t index, uint64_t limit) const;

 private:
  ZipReader() = default;
  ::zip* za_ = nullptr;
  int64_t count_ = 0;
};

}  // namespace qv::updater
