// The release fixtures: libsodium signatures in minisign's layout, the
// minisign program run in a temporary folder, libzip archives written to
// memory, and a cpp-httplib feed.
#include "testing/releasefix/releasefix.h"

#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/encoding.h"
#include "testing/hostrun/hostrun.h"
#include "testing/testkit/testkit.h"

namespace qv::testing {
namespace {

constexpr time_t kEntryTime = 1704067200;  // 2024-01-01T00:00:00Z

// The Unix file types of a zip entry's external attributes (Windows'
// sys/stat.h has no link type).
constexpr unsigned kTypeFile = 0100000;
// Octal, to be joined with permission bits: a folder with 0755 becomes 040755.
constexpr unsigned kTypeFolder = 0040000;
constexpr unsigned kTypeLink = 0120000;

// Debian's minisign, run on the host (under Wine too).
constexpr const char* kMinisign = "/usr/bin/minisign";

// Only changes the pointer's type for libsodium; nothing is copied, so the viewed bytes must
// outlive the call.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs minisign with `args`; "" when it exits 0, else what went wrong.
std::string runMinisign(std::vector<std::string> args) {
  // The program's path goes first in the argument list, ahead of its options.
  args.insert(args.begin(), kMinisign);
  auto ran = hostrun::Run(args);
  if (!ran) return "minisign: " + ran.error().Message();
  if (ran->ExitCode == 0) return "";
  std::string cmd;
  for (const std::string& a : args) cmd += a + " ";
  return "failed (" + std::to_string(ran->ExitCode) + "): " + cmd + "\n" + ran->Output;
}

}  // namespace

// Makes a new random key pair and key id each time, so what one Signer signs doesn't verify with
// another's key.
Signer::Signer() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  pk_.resize(crypto_sign_PUBLICKEYBYTES);
  sk_.resize(crypto_sign_SECRETKEYBYTES);
  keyId_.resize(8);
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk_.data()),
                      reinterpret_cast<unsigned char*>(sk_.data()));
  randombytes_buf(keyId_.data(), keyId_.size());
}

// Two letters, 8 bytes of key id and 32 bytes of key make 42 bytes, or 56 Base64 characters.
std::string Signer::PublicKey() const { return base::Base64Encode("Ed" + keyId_ + pk_); }

// Builds the four lines of a signature file: a free comment, the signature of the data, the
// trusted comment, and a second signature that covers that comment.
std::string Signer::Sign(std::string_view data, bool prehash, std::string_view trusted) const {
  std::string message(data);
  if (prehash) {
    // The 64-byte BLAKE2b hash takes the place of the data as the signed message; the "ED" tag
    // below tells the verifier to hash first.
    message.assign(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       bytes(data), data.size(), nullptr, 0);
  }
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes(message),
                       message.size(), bytes(sk_));
  std::string global(crypto_sign_BYTES, '\0');
  // The second signature covers the first one's 64 raw bytes followed by the comment, so neither
  // can be swapped without breaking it.
  std::string globalMessage = sig + std::string(trusted);
  crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                       bytes(globalMessage), globalMessage.size(), bytes(sk_));
  // "ED" marks a hashed message and "Ed" a plain one. Tag, key id and signature make 2 + 8 + 64 =
  // 74 bytes, which is 100 Base64 characters.
  return "untrusted comment: signature from the test signer\n" +
         base::Base64Encode(std::string(prehash ? "ED" : "Ed") + keyId_ + sig) + "\n" +
         "trusted comment: " + std::string(trusted) + "\n" + base::Base64Encode(global) + "\n";
}

// Ask this before constructing a Minisign, whose constructor throws when the program cannot be
// run.
bool Minisign::Available() { return hostrun::HostHas(kMinisign); }

Minisign::Minisign() {
  auto made = MakeTestDir("qv-minisign-");
  if (!made) throw std::runtime_error(made.error().Message());
  dir_ = *made;
  // One folder under two names: dir_ for this process's own file calls, host_ for the arguments of
  // minisign, which runs on the host.
  host_ = hostrun::HostPath(dir_);
  // -W makes a secret key without a password, so neither this run nor a later signature stops at a
  // prompt.
  std::string err =
      runMinisign({"-G", "-W", "-f", "-p", host_ + "/key.pub", "-s", host_ + "/key.sec"});
  if (!err.empty()) throw std::runtime_error(err);
  std::ifstream in(dir_ + "/key.pub");
  std::string line;
  std::getline(in, line);  // untrusted comment
  // The second line is the Base64 public key, in the form that -P takes in Accepts.
  std::getline(in, pub_);
}

Minisign::~Minisign() { RemoveTestDir(dir_); }

// Works through fixed file names in the folder, so calls on one object must not overlap. Throws
// when minisign fails.
std::string Minisign::Sign(std::string_view data, bool legacy, std::string_view trusted) const {
  WriteFile(dir_ + "/data", data);
  std::error_code ignored;
  // An old signature is removed first, so it cannot be read back as the new one. On the first call
  // there is none, and that error is ignored.
  std::filesystem::remove(dir_ + "/data.minisig", ignored);
  std::vector<std::string> args = {"-S",
                                   "-s",
                                   host_ + "/key.sec",
                                   "-m",
                                   host_ + "/data",
                                   "-x",
                                   host_ + "/data.minisig",
                                   "-t",
                                   std::string(trusted)};
  // Goes right after "-S", ahead of the options that carry values: -S -l -s and so on.
  if (legacy) args.insert(args.begin() + 1, "-l");
  std::string err = runMinisign(std::move(args));
  if (!err.empty()) throw std::runtime_error(err);
  return ReadFileOr(dir_ + "/data.minisig");
}

// An empty `key` stands for this object's own. False covers every failure, including a minisign
// that could not be run, not only a bad signature.
bool Minisign::Accepts(std::string_view data, std::string_view sig, std::string_view key) const {
  WriteFile(dir_ + "/check", data);
  WriteFile(dir_ + "/check.minisig", sig);
  return runMinisign({"-V", "-q", "-P", std::string(key.empty() ? pub_ : key), "-m",
                      host_ + "/check", "-x", host_ + "/check.minisig"})
      .empty();
}

ZipBuilder& ZipBuilder::File(std::string name, std::string content, unsigned mode, Method method) {
  // The caller gives only permission bits; 0644 becomes 0100644 with the file type added.
  entries_.push_back({std::move(name), std::move(content), kTypeFile | mode, false, method});
  return *this;
}

ZipBuilder& ZipBuilder::Folder(std::string name) {
  // A zip folder entry is known by its trailing slash, so it is added when absent.
  if (!name.ends_with("/")) name += "/";
  entries_.push_back({std::move(name), "", kTypeFolder | 0755, true, Method::kStore});
  return *this;
}

ZipBuilder& ZipBuilder::Link(std::string name, std::string target) {
  // A zip keeps a link's target as the entry's content, so the target goes where a file's bytes
  // would.
  entries_.push_back({std::move(name), std::move(target), kTypeLink | 0777, false, Method::kStore});
  return *this;
}

ZipBuilder& ZipBuilder::Special(std::string name, unsigned mode) {
  // The mode is taken as it is, with no file type added, so the caller supplies the type bits as
  // well.
  entries_.push_back({std::move(name), "", mode, false, Method::kStore});
  return *this;
}

// Has libzip write a correct archive into memory, then overwrites the uncompressed sizes of the
// entries named in `declared`. The stored data stays as it was, so a header can claim a size that
// its content doesn't have.
std::string ZipBuilder::Bytes(const std::map<std::string, uint32_t>& declared) const {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip: cannot open a buffer");
  // zip_close releases the archive's hold on the source. This extra reference keeps the buffer
  // alive so that it can be read back, and the zip_source_free further down gives it up.
  zip_source_keep(src);
  for (const entry& e : entries_) {
    zip_int64_t idx;
    if (e.folder) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument, 0, means that libzip borrows the content instead of owning it. It is
      // read only in zip_close, so entries_ must stay unchanged until then.
      zip_source_t* data = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      // The archive takes over the data source only when the add succeeds; after a failure it is
      // still ours to free.
      if (idx < 0) zip_source_free(data);
    }
    if (idx < 0) throw std::runtime_error("zip: cannot add " + e.name);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             e.method == Method::kStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4, stored as 0x81A40000.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
    // A fixed time, so that building the same entries twice gives the
    // same bytes even across a clock tick (a signature made over one build
    // must verify the other).
    if (zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), kEntryTime, 0) != 0)
      throw std::runtime_error("zip: cannot set the time of " + e.name);
  }
  // Compression and writing happen here, so the source holds no finished archive before this call.
  if (zip_close(za) != 0) throw std::runtime_error("zip: cannot write the archive");
  zip_source_open(src);
  // The position at the end gives the archive's size; the read needs the seek back to the start.
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);

  // Patch declared sizes in the local headers (offset 22) and the central
  // directory (offset 24).
  for (const auto& [name, size32] : declared) {
    // In a local header the name's length is at offset 26 and the name at 30. The length is
    // little-endian, so the bytes 05 00 mean 5. Stepping by 4 passes the signature just found.
    for (size_t at = 0; (at = out.find("PK\x03\x04", at)) != std::string::npos; at += 4) {
      uint16_t nlen =
          static_cast<uint8_t>(out[at + 26]) | (static_cast<uint8_t>(out[at + 27]) << 8);
      if (out.compare(at + 30, nlen, name) == 0 && nlen == name.size())
        std::memcpy(out.data() + at + 22, &size32, 4);
    }
    // The central directory repeats the size, so it is changed as well; there the name's length is
    // at offset 28 and the name at 46.
    for (size_t at = 0; (at = out.find("PK\x01\x02", at)) != std::string::npos; at += 4) {
      uint16_t nlen =
          static_cast<uint8_t>(out[at + 28]) | (static_cast<uint8_t>(out[at + 29]) << 8);
      if (out.compare(at + 46, nlen, name) == 0 && nlen == name.size())
        std::memcpy(out.data() + at + 24, &size32, 4);
    }
  }
  return out;
}

// `mu` guards the routes and the records, which the server's threads and the test's thread both
// use.
struct FeedServer::impl {
  struct route {
    std::string body;
    int status = 200;
    std::string location;
  };
  httplib::Server svr;
  int port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, route> routes;
  std::map<std::string, int> counts;
  std::vector<std::string> log;
  std::map<std::string, httplib::Headers> headers;
};

FeedServer::FeedServer() : impl_(std::make_unique<impl>()) {
  // The handler and the thread keep this plain pointer. It stays good because the destructor joins
  // the thread before impl_ is freed.
  impl* p = impl_.get();
  p->svr.Get(R"(.*)", [p](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(p->mu);
    // Recorded before the route is looked up, so requests answered with 404 count too.
    p->counts[req.path]++;
    p->log.push_back(req.path);
    // A later request for the same path replaces these headers.
    p->headers[req.path] = req.headers;
    auto it = p->routes.find(req.path);
    if (it == p->routes.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    if (!it->second.location.empty()) res.set_header("Location", it->second.location);
    // Only a 200 answer gets the body; errors and redirects go out without one.
    if (it->second.status == 200) res.set_content(it->second.body, "application/octet-stream");
  });
  // A client that reads a large release slowly (under Wine on a loaded
  // machine, 128 MiB takes longer than cpp-httplib's default of 5 s) is
  // still served whole.
  p->svr.set_write_timeout(std::chrono::seconds(120));
  // Binding comes before the thread starts, so the system's choice of a free port is known to
  // URL() and a failure can still be thrown here.
  p->port = p->svr.bind_to_any_port("127.0.0.1");
  if (p->port <= 0) throw std::runtime_error("feed: cannot listen on 127.0.0.1");
  // The constructor then waits until the server is running, so a test can connect as soon as it
  // returns.
  p->thread = std::thread([p] { p->svr.listen_after_bind(); });
  while (!p->svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FeedServer::~FeedServer() {
  // Stopping makes listen_after_bind return; without it the join would wait for ever.
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FeedServer::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FeedServer::Put(const std::string& path, std::string body) {
  std::lock_guard lock(impl_->mu);
  // Replaces the whole route, so an earlier status or redirect for this path is gone.
  impl_->routes[path] = {std::move(body), 200, ""};
}

void FeedServer::Remove(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.erase(path);
}

void FeedServer::Status(const std::string& path, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = {"", status, ""};
}

void FeedServer::Redirect(const std::string& path, const std::string& location, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = {"", status, location};
}

int FeedServer::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->counts.find(path);
  // A path never asked for gives 0. Remove drops only the route, so earlier counts stay.
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<std::string> FeedServer::Log() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::string FeedServer::LastHeader(const std::string& path, const std::string& name) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->headers.find(path);
  if (it == impl_->headers.end()) return "";
  // The header's name is matched without regard to case, and an absent header gives the same "" as
  // a path never requested.
  auto h = it->second.find(name);
  return h == it->second.end() ? "" : h->second;
}

// With base "/r", family "app" and an asset "a.zip", serves "/r/app/a.zip" and lists it in
// "/r/app/latest.json".
void FeedServer::Release(const std::string& basePath, const std::string& family,
                         const std::string& tag, const std::vector<Asset>& assets, int schema) {
  nlohmann::json list = nlohmann::json::array();
  for (const Asset& a : assets) {
    std::string path = basePath + "/" + family + "/" + a.Name;
    // The hash is listed as given, not computed from the body, so a test can list one that doesn't
    // match. Without ListURL the URL is empty, yet the asset is still served.
    list.push_back({{"name", a.Name},
                    {"browser_download_url", a.ListURL ? URL() + path : ""},
                    {"sha256", a.SHA256}});
    Put(path, a.Body);
  }
  nlohmann::json doc = {
      {"schema", schema}, {"family", family}, {"tag_name", tag}, {"assets", list}};
  // Put last, so a client that sees the new list finds its assets already served.
  Put(basePath + "/" + family + "/latest.json", doc.dump());
}

TempDir::TempDir() {
  auto made = MakeTestDir("qv-release-");
  if (!made) throw std::runtime_error(made.error().Message());
  path_ = *made;
}

TempDir::~TempDir() {
  // Every filesystem call here takes an error code, since an exception leaving a destructor would
  // end the program.
  std::error_code ec;
  // Folders made read-only by a test are opened up again first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because setting permissions follows them and would change a folder outside
    // this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // The iterator visits only what is inside, so the top folder is opened up separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  // Wine removes no folder link that the host made (FolderLink): the host
  // removes what is left.
  if (std::filesystem::exists(path_, ec) && hostrun::UnderWine())
    (void)hostrun::Run({"/bin/rm", "-rf", hostrun::HostPath(path_)});
}

// Under Wine the host's ln makes the link, so both of its ends must be host paths; elsewhere the
// standard library does it. Either way a failure throws.
void FolderLink(const std::string& target, const std::string& path) {
  if (hostrun::UnderWine()) {
    const std::filesystem::path at(path);
    // Only the parent folder is translated; the new link's own name is appended unchanged.
    const std::string host =
        hostrun::HostPath(at.parent_path().string()) + "/" + at.filename().string();
    auto ran = hostrun::Run({"/bin/ln", "-s", hostrun::HostPath(target), host});
    if (!ran) throw std::runtime_error("ln -s: " + ran.error().Message());
    if (ran->ExitCode != 0) throw std::runtime_error("ln -s " + path + ": " + ran->Output);
    return;
  }
  std::filesystem::create_directory_symlink(target, path);
}

void RemoveLink(const std::string& path) {
  if (hostrun::UnderWine()) {
    auto ran = hostrun::Run({"/bin/rm", hostrun::HostPath(path)});
    if (!ran) throw std::runtime_error("rm: " + ran.error().Message());
    if (ran->ExitCode != 0) throw std::runtime_error("rm " + path + ": " + ran->Output);
    return;
  }
  // Removes the link itself and leaves its target alone.
  std::filesystem::remove(path);
}

// Makes just enough of a header to name a system and a processor, then appends `rest`. For an `os`
// other than "windows" or "linux" the result is `rest` alone.
std::string Program(std::string_view os, std::string_view arch, std::string_view rest) {
  // Writes the low `width` bytes of v, lowest first: 0xAA64 in two bytes becomes 64 AA.
  auto put = [](std::string& b, size_t at, uint32_t v, size_t width) {
    for (size_t i = 0; i < width; i++) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // An `arch` that is neither "arm64" nor "386" gets the x86-64 number, here and in the ELF case.
  uint32_t pe = arch == "arm64" ? 0xAA64 : arch == "386" ? 0x14C : 0x8664;
  uint32_t elf = arch == "arm64" ? 183 : arch == "386" ? 3 : 62;
  std::string b;
  if (os == "windows") {
    // Room for 0x80 bytes of DOS header, then the 4-byte PE signature and the 20-byte file header.
    b.assign(0x80 + 24, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    // The field at 0x3C tells a reader where the PE signature starts.
    put(b, 0x3C, 0x80, 4);
    // The length is given because the signature ends in two zero bytes, which a plain C string
    // would lose.
    b.replace(0x80, 4, std::string("PE\0\0", 4));
    put(b, 0x84, pe, 2);
    put(b, 0x80 + 22, 0x0022, 2);  // an executable image for large addresses
  } else if (os == "linux") {
    b.assign(64, '\0');
    // The literal is split because E is a hexadecimal digit: in one piece it would be read as part
    // of the \x escape.
    b.replace(0, 4,
              "\x7f"
              "ELF");
    b[4] = 2;  // 64 bits
    b[5] = 1;  // little-endian
    b[6] = 1;
    put(b, 16, 3, 2);  // a position-independent executable
    put(b, 18, elf, 2);
  }
  b.append(rest);
  return b;
}

void WriteFile(const std::string& path, std::string_view content, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  std::error_code ignored;
  // Set after the file is closed, so a read-only mode doesn't stand in the way of the write.
  // Failure is ignored.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), ignored);
}

// The fallback is for a file that cannot be opened; an empty file gives an empty string.
std::string ReadFileOr(const std::string& path, std::string fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace qv::testing
