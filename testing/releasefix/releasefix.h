// Test support for the release components: a minisign signer on libsodium,
// Debian's minisign program driven as an independent signer, zip archives
// built with libzip, and a loopback release feed.
//
//   testing::Signer key;                                   // a fresh key pair
//   std::string sig = key.Sign(data);                      // "ED" (prehashed)
//   testing::ZipBuilder zip;
//   zip.File("Quorvane/Quorvane.toc", "## Version: 1.4.0\n").Link("Quorvane/x", "../..");
//   testing::FeedServer feed;                              // 127.0.0.1, a free port
//   feed.Put("/dl/addon/Quorvane-1.4.0.zip", zip.Bytes());
//   feed.Requests("/dl/addon/latest.json")                 // how often it was asked
//
// Never linked into the program.
//
// May use: base, platform/fileid, hostrun, testkit.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "companion/platform/fileid/pathname.h"

namespace qv::testing {

// A minisign key pair made with libsodium.
class Signer {
 public:
  Signer();
  // The 56-character public key text.
  std::string PublicKey() const;
  // A signature file: "ED" over BLAKE2b-512 of the data when `prehash`,
  // else "Ed" over the data.
  std::string Sign(std::string_view data, bool prehash = true,
                   std::string_view trusted = "timestamp:1766000000\tfile:test") const;

 private:
  std::string keyId_;  // 8 bytes
  std::string pk_;     // 32
  std::string sk_;     // 64
};

// Debian's minisign program, when /usr/bin/minisign exists: a key pair made
// by `minisign -G -W` in a temporary folder of its own.
class Minisign {
 public:
  static bool Available();
  Minisign();
  ~Minisign();
  std::string PublicKey() const { return pub_; }
  // `minisign -S` over the data (prehashed, or legacy "Ed" with `legacy`).
  std::string Sign(std::string_view data, bool legacy = false,
                   std::string_view trusted = "signed by the test") const;
  // `minisign -V` of the data and signature against this key (or the
  // given public key text): whether the program accepts it.
  bool Accepts(std::string_view data, std::string_view sig, std::string_view key = "") const;

 private:
  std::string dir_;   // this process's name of the key's folder
  std::string host_;  // the host's name of it, for minisign
  std::string pub_;
};

// Builds a zip archive in memory.
class ZipBuilder {
 public:
  enum class Method { kStore, kDeflate };
  // A regular file with Unix mode `mode`.
  ZipBuilder& File(std::string name, std::string content, unsigned mode = 0644,
                   Method method = Method::kDeflate);
  // A folder entry ("name/").
  ZipBuilder& Folder(std::string name);
  // A symbolic link whose content is its target.
  ZipBuilder& Link(std::string name, std::string target);
  // An entry with a raw Unix mode (a device, a pipe).
  ZipBuilder& Special(std::string name, unsigned mode);
  // The archive; each call builds it anew. After the build, `declared`
  // changes the declared uncompressed size of the named (stored) entry.
  std::string Bytes(const std::map<std::string, uint32_t>& declared = {}) const;

 private:
  struct entry {
    std::string name;
    std::string content;
    unsigned mode;  // full st_mode
    bool folder;
    Method method;
  };
  std::vector<entry> entries_;
};

// A release feed on 127.0.0.1 and a free port, serving what the test puts
// and counting the requests per path. Stops when destroyed.
class FeedServer {
 public:
  FeedServer();
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  void Put(const std::string& path, std::string body);
  void Remove(const std::string& path);
  // Answers the path with `status` and an empty body instead.
  void Status(const std::string& path, int status);
  // Answers the path with a redirect to `location`.
  void Redirect(const std::string& path, const std::string& location, int status = 302);
  int Requests(const std::string& path) const;
  // Every path asked, in order.
  std::vector<std::string> Log() const;
  // Headers of the last request to `path` ("Accept" and so on).
  std::string LastHeader(const std::string& path, const std::string& name) const;

  struct Asset {
    std::string Name;
    std::string Body;  // served at <base path>/<family>/<Name>
    std::string SHA256;
    bool ListURL = true;  // false: browser_download_url is empty
  };
  // Serves `<basePath>/<family>/latest.json` listing the assets, and each
  // asset's body beside it.
  void Release(const std::string& basePath, const std::string& family, const std::string& tag,
               const std::vector<Asset>& assets, int schema = 1);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The smallest file whose headers make it a program of `os` ("windows": a
// PE image; "linux": a 64-bit ELF executable) for `arch` ("amd64",
// "arm64", "386"), followed by `rest`; `rest` alone for any other system.
// No system could run it; the updater reads only its headers.
std::string Program(std::string_view os, std::string_view arch, std::string_view rest = "");

// A fresh temporary folder, removed with everything in it when destroyed.
// `dir / "a/b"` names a path below it as the program makes one (on Windows
// with "\" throughout).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return platform::JoinPath(path_, rel); }

 private:
  std::string path_;
};

// Makes `path` a symbolic link to the folder `target` (both absolute paths
// of this process). Wine makes no links itself (CreateSymbolicLinkW answers
// success and makes nothing, and it refuses junctions), so under Wine the
// host makes it (`ln -s`), and Wine shows it as a folder link, a reparse
// point. Throws when no link could be made.
void FolderLink(const std::string& target, const std::string& path);
// Removes the link `path` itself, never what it names (under Wine the host
// removes it: Wine's own calls look through a host link). Throws when it
// could not.
void RemoveLink(const std::string& path);

// Writes a file (and its parent folders); reads one whole ("" when absent).
void WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);
std::string ReadFileOr(const std::string& path, std::string fallback = "");

}  // namespace qv::testing
