// The loopback API over real requests (libcurl, as a browser sends them)
// against the server of a service with fakes.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "companion/internal/picker/picker.h"
#include "companion/platform/fileid/pathname.h"
#include "companion/ui/copytext.h"
#include "companion/ui/tree.h"
#include "testing/appfakes/harness.h"
#include "testing/loopclient/loopclient.h"

namespace qv::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends real HTTP requests to the service's loopback server and compares status, headers and body
// bytes with what the API promises. request() turns one libcurl exchange into a Reply. The Server
// fixture starts a harness and a server for its test, and post() and expectFault() build on both.
// Tests steer the service through the harness's fakes and read the effects back from snapshots or
// from the requests the fake site recorded. A test that restarts the service must replace srv and
// base as well. Where the point is how a connection behaves on the wire, raw loopclient sockets
// replace libcurl.
struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // Parses anew on each call and throws when the body is not JSON, so the plain-text answers ("not
  // found", "forbidden") have to be compared through body.
  nlohmann::json doc() const { return nlohmann::json::parse(body); }
};

// libcurl may hand over one body in several pieces, so each is appended. Returning a count other
// than size * n would make libcurl abort the transfer.
size_t onBody(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// libcurl calls this once per header line, the status line and the closing blank line included;
// those two hold no colon and are skipped. When a name comes twice, the later value replaces the
// earlier one.
size_t onHeader(char* p, size_t size, size_t n, void* out) {
  std::string line(p, size * n);
  // The first colon splits the line, so a value with colons of its own stays whole.
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast matters: std::tolower is undefined for negative values, which a plain char can
    // hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// Makes one exchange on a handle of its own, so no connection or option carries over between
// requests. A missing body and an empty one are different: the first sets no post fields. If the
// transfer fails, the test is marked failed but goes on, and status stays 0 when no response came.
Reply request(const std::string& method, const std::string& url,
              std::optional<std::string> body = std::nullopt,
              std::vector<std::string> headers = {}) {
  CURL* c = curl_easy_init();
  Reply r;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // This replaces just the method's word. Without post fields libcurl still treats the transfer as
  // one that has no body, even for POST or PUT.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);  // Wine on a busy machine is slow
  if (body) {
    // libcurl keeps this pointer and does not copy the bytes, so body has to live until the
    // transfer is done; as a by-value parameter it does. The explicit size below keeps libcurl
    // from measuring the text with strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  // A header with nothing after the colon removes libcurl's own. Otherwise it may send "Expect:
  // 100-continue" with a larger body and wait for an interim answer first.
  headers.push_back("Expect:");
  // libcurl adds no length to a POST without post fields, so it is stated here.
  if (method == "POST" && !body) headers.push_back("Content-Length: 0");
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  // A Host given by the caller takes the place of libcurl's own, which is how the Host rows below
  // reach the server. Names that repeat, such as two Origins, are both sent. The list must outlive
  // the transfer, so it is freed after it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode code = curl_easy_perform(c);
  // An ASSERT cannot be used in a function that returns a value, and going on lets the list and
  // the handle be freed.
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// Gives a test a running service with one detected install, "a", and a server in front of it.
// Tests that count installs start from that one.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string a = makeInstall(h.root, "a");
    h.detected = {a};
    install = a;
    h.Start();
    auto ui = h.svc->Serve();
    // A fatal failure here leaves SetUp before the result is dereferenced, and gtest then skips
    // the test's body.
    ASSERT_TRUE(ui.has_value()) << ui.error().Message();
    srv = std::move(*ui);
    base = srv->URL;
  }
  void TearDown() override { srv.reset(); }

  // Routes are written without a leading slash, because base ends in one.
  Reply post(const std::string& route, std::optional<std::string> body = std::nullopt,
             std::vector<std::string> headers = {}) {
    return request("POST", base + route, std::move(body), std::move(headers));
  }
  // The error's code, message and the status of a failed action.
  void expectFault(const Reply& r, long status, const std::string& code) {
    EXPECT_EQ(r.status, status) << r.body;
    nlohmann::json d = r.doc();
    EXPECT_EQ(d["ok"], false);
    EXPECT_TRUE(d["data"].is_null());
    EXPECT_EQ(d["error"]["code"], code);
    // The message must be the fault table's sentence for the code. Answers that use words of their
    // own, such as the one for a Retail folder, cannot go through this helper and are checked by
    // hand.
    EXPECT_EQ(d["error"]["message"], std::string(copytext::FaultSentence(code)));
  }

  Harness h;
  std::string install;
  // Declared after h and so destroyed before it, even if TearDown did not reset it first.
  std::unique_ptr<UI> srv;
  // A copy of srv->URL, which does not follow when srv is replaced: a test that restarts the
  // service assigns it again.
  std::string base;
};

TEST_F(Server, AddressAndPrefix) {
  EXPECT_THAT(srv->Addr, StartsWith("127.0.0.1:"));
  EXPECT_EQ(srv->URL, "http://" + srv->Addr + "/" + h.svc->token() + "/");
  std::string root = "http://" + srv->Addr;

  // libcurl does not follow redirects unless told to, so the 301 itself is seen here.
  Reply redirect = request("GET", root + "/" + h.svc->token());
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers["location"], "/" + h.svc->token() + "/");

  std::string wrong = h.svc->token();
  // Changes one character and keeps the length: an 'A' becomes 'B', anything else becomes 'A', so
  // the result differs from the token whatever it was.
  wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
  // A token that is off by one character, no token at all and a token with a letter before it get
  // the same answer, so the answer does not tell how close a guess was.
  for (const std::string& path : {std::string("/"), "/" + wrong + "/api/status", "/" + wrong,
                                  std::string("/api/status"), "/x" + h.svc->token() + "/"}) {
    SCOPED_TRACE(path);
    Reply r = request("GET", root + path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "not found\n");
    EXPECT_EQ(request("POST", root + path).status, 404);
  }
  // With the right token, an unknown page file or API name is still a 404.
  Reply missing = request("GET", base + "nothing.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(request("POST", base + "api/nothing").status, 404);
  // Neither a route nor a page file answers another method.
  for (const char* path : {"api/status", "api/pair", ""}) {
    SCOPED_TRACE(path);
    Reply r = request("PUT", base + path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "not found\n");
  }
}

TEST_F(Server, StatusEnvelopeBytesAndHeaders) {
  // Holds the three characters the envelope escapes. The raw bytes are checked for the escapes,
  // and the parsed value must give the name back unchanged.
  h.fakes.pipe->status.Detected = "<Aria & Bo>";
  Reply r = request("GET", base + "api/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
  // Key order is checked on the raw text, since nlohmann::json sorts an object's keys and the
  // parsed document would not show it.
  EXPECT_THAT(r.body, StartsWith("{\"data\":{\"app_version\":\"0.2.66\","));
  EXPECT_THAT(r.body, HasSubstr("},\"error\":null,\"ok\":true}\n"));
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_THAT(r.body, HasSubstr("\"detected_character\":\"\\u003cAria \\u0026 Bo\\u003e\""));
  EXPECT_EQ(r.body.find('<'), std::string::npos);
  EXPECT_EQ(r.doc()["data"]["detected_character"], "<Aria & Bo>");
}

TEST(Envelope, BytesExactly) {
  // The three shapes in turn: a success, an error with its code, and an error without one, where
  // the "code" key is left out instead of being empty.
  EXPECT_EQ(Envelope("{\"a\":\"<b>\"}", "", ""),
            "{\"data\":{\"a\":\"\\u003cb\\u003e\"},\"error\":null,\"ok\":true}\n");
  EXPECT_EQ(Envelope("", "Nope & no.", "bad_code"),
            "{\"data\":null,\"error\":{\"code\":\"bad_code\",\"message\":\"Nope \\u0026 no.\"},"
            "\"ok\":false}\n");
  EXPECT_EQ(Envelope("", "x", ""), "{\"data\":null,\"error\":{\"message\":\"x\"},\"ok\":false}\n");
  // A code the fault table does not hold: the "internal" sentence, that
  // code, status 400.
  Answer a = FaultAnswer(base::Error::New("boom"), "weird", {});
  EXPECT_EQ(a.Status, 400);
  EXPECT_EQ(a.Body, Envelope("", copytext::FaultSentence("internal"), "weird"));
  // The same error under another fallback gets another status: the status follows the code that is
  // answered, not the error's text.
  EXPECT_EQ(FaultAnswer(base::Error::New("boom"), "internal", {}).Status, 500);
}

TEST(FaultCodes, EveryCodeHasItsStatus) {
  std::map<std::string, int> want = {
      {"bad_code", 400},
      {"empty_code", 400},
      {"offline", 502},
      {"server", 502},
      {"save", 500},
      {"not_wow_folder", 400},
      {"known_folder", 409},
      {"no_picker", 503},
      {"bad_character", 400},
      {"settings", 500},
      {"already_connected", 409},
      {"no_connect", 409},
      {"bad_url", 400},
      {"no_browser", 503},
      {"bad_request", 400},
      {"not_added", 409},
      {"not_paired", 400},
      {"internal", 500},
      {"game_running", 409},
      {"addon_download", 502},
      {"addon_install", 400},
  };
  // With equal sizes and each row looked up below, a code added to the fault table fails here
  // until it is given a status above.
  ASSERT_EQ(copytext::FaultTable().size(), want.size());
  for (const copytext::FaultRow& row : copytext::FaultTable()) {
    SCOPED_TRACE(std::string(row.Code));
    // This has to stop the test before want[...] is used, because that operator would insert a
    // missing code with status 0.
    ASSERT_EQ(want.count(std::string(row.Code)), 1u);
    EXPECT_EQ(StatusOfCode(row.Code), want[std::string(row.Code)]);
    std::optional<Code> code = CodeNamed(row.Code);
    ASSERT_TRUE(code.has_value());
    // The name must survive the way to the enum value and back.
    EXPECT_EQ(CodeText(*code), row.Code);
    // The fallback's status is 500, so a code that was lost and replaced by it shows up on the
    // rows that want another status.
    Answer a = FaultAnswer(MakeFault(*code), "internal", {});
    EXPECT_EQ(a.Status, want[std::string(row.Code)]);
    EXPECT_EQ(nlohmann::json::parse(a.Body)["error"]["message"],
              std::string(copytext::Text(row.Key)));
  }
}

TEST_F(Server, HostileHostOriginAndFetchSite) {
  std::string port = srv->Addr.substr(srv->Addr.find(':') + 1);
  // The Host must carry the server's own port: none at all or port 1 is refused, and "localhost"
  // is as good as the address. "Origin: null" is what a browser sends for an opaque origin, and it
  // counts as foreign.
  struct Row {
    std::vector<std::string> headers;
    long status;
  } rows[] = {
      {{"Host: evil.example:" + port}, 403},
      {{"Host: 127.0.0.1"}, 403},
      {{"Host: 127.0.0.1:1"}, 403},
      {{"Host: localhost:" + port}, 200},
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Origin: http://127.0.0.1:" + port}, 200},
      {{"Origin: http://localhost:" + port}, 200},
      {{"Sec-Fetch-Site: cross-site"}, 403},
      {{"Sec-Fetch-Site: same-origin"}, 200},
      // A second Origin: the first does not decide.
      {{"Origin: http://127.0.0.1:" + port, "Origin: http://evil.example"}, 403},
      {{"Origin: http://evil.example", "Origin: http://127.0.0.1:" + port}, 403},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.headers[0]);
    Reply got = request("GET", base + "api/status", std::nullopt, r.headers);
    EXPECT_EQ(got.status, r.status);
    if (r.status == 403) {
      EXPECT_EQ(got.body, "forbidden\n");
      // A cross-site post to a body-less route changes nothing.
      EXPECT_EQ(post("api/connect", std::nullopt, r.headers).status, 403);
    }
  }
  // The posts above were refused ones, so a single recorded request would mean that an action had
  // begun before its headers were judged.
  EXPECT_TRUE(h.site.Requests(fakesite::Route::kConnect).empty());
}

TEST_F(Server, PairAndItsFaults) {
  h.site.AddClaimCode("GOOD", {});
  expectFault(post("api/pair"), 400, "bad_request");
  expectFault(post("api/pair", "{\"code\":5}"), 400, "bad_request");
  expectFault(post("api/pair", "{\"code\":\"   \"}"), 400, "empty_code");
  // No body, a code that is not a string and a code of blanks are turned down without asking the
  // site.
  EXPECT_TRUE(h.site.Requests(fakesite::Route::kClaim).empty());
  expectFault(post("api/pair", "{\"code\":\"BAD\"}"), 400, "bad_code");
  // The site's own 500 comes back as 502 "server", though the code sent is a bad one: without a
  // proper answer the code is not judged.
  h.site.Script(fakesite::Route::kClaim, {{.Status = 500}});
  expectFault(post("api/pair", "{\"code\":\"BAD\"}"), 502, "server");
  // The code is good but the credentials cannot be written, which is the service's own failure:
  // 500, not 400.
  h.creds->failWrite = base::Error::New("locked");
  expectFault(post("api/pair", "{\"code\":\"GOOD\"}"), 500, "save");
  h.creds->failWrite = {};
  // Blanks around the code are trimmed, and a key the route does not know is ignored.
  Reply ok = post("api/pair", "{\"code\":\" GOOD \",\"extra\":1}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.doc()["data"]["paired"], true);
  // Unpair answers the snapshot's keys, then "revoked".
  Reply un = post("api/unpair");
  EXPECT_EQ(un.status, 200);
  EXPECT_THAT(un.body, HasSubstr("\"addon_update\":{\"enabled\":true,\"lines\":[{"));
  EXPECT_THAT(un.body, HasSubstr("},\"revoked\":true},\"error\":null,\"ok\":true}\n"));
  EXPECT_EQ(un.doc()["data"]["paired"], false);
  h.creds->failAll = base::Error::New("locked");
  expectFault(post("api/unpair"), 500, "save");
  h.creds->failAll = {};
  // An unreachable site shares status 502 with a failing one; the code "offline" tells them apart.
  h.site.Down();
  expectFault(post("api/pair", "{\"code\":\"GOOD\"}"), 502, "offline");
}

TEST_F(Server, ConnectRoutes) {
  // Follows one attempt through its states: waiting, where reopen works, then idle after the
  // cancel, where reopen has nothing to open and is a 409.
  Reply started = post("api/connect");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.doc()["data"]["connect"]["state"], "waiting");
  EXPECT_EQ(post("api/connect/reopen").status, 200);
  Reply cancelled = post("api/connect/cancel");
  EXPECT_EQ(cancelled.doc()["data"]["connect"]["state"], "idle");
  expectFault(post("api/connect/reopen"), 409, "no_connect");
  h.site.Down();
  // Unlike api/pair, a connect that cannot reach the site still answers 200; the failure is found
  // in the snapshot as the attempt's reason.
  Reply failed = post("api/connect");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.doc()["data"]["connect"]["reason"], "offline");
  h.site.Up();
  h.site.AddClaimCode("GOOD", {});
  // Asserted because the next line's fault depends on being paired.
  ASSERT_EQ(post("api/pair", "{\"code\":\"GOOD\"}").status, 200);
  expectFault(post("api/connect"), 409, "already_connected");
}

TEST_F(Server, SettingsAndFolders) {
  // A null wow_paths is accepted, while a string in its place is a "bad_request" further down.
  Reply ok = post("api/settings", R"({"visibility":"private","wow_paths":null,
      "logging_character":{"region":"EU","ruleset":"pvp","name":"Ann"},"keep_addon_updated":false})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.doc()["data"]["visibility"], "private");
  EXPECT_EQ(ok.doc()["data"]["keep_addon_updated"], false);
  expectFault(post("api/settings", R"({"visibility":"secret"})"), 400, "bad_request");
  expectFault(post("api/settings", R"({"visibility":"public","wow_paths":"x"})"), 400,
              "bad_request");
  // The JSON has the right shape but an empty ruleset, so the fault is the character's and not the
  // request's.
  expectFault(post("api/settings", R"({"visibility":"public",
      "logging_character":{"region":"EU","ruleset":"","name":"Ann"}})"),
              400, "bad_character");
  std::string retail = h.root + "/r/_retail_";
  std::filesystem::create_directories(retail + "/WTF");
  // dump() writes the path as a quoted and escaped JSON string, so a Windows path's backslashes
  // stay valid JSON.
  Reply other = post("api/settings", R"({"visibility":"public","wow_paths":[)" +
                                         nlohmann::json(retail).dump() + "]}");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.doc()["error"]["code"], "not_wow_folder");
  EXPECT_EQ(other.doc()["error"]["message"],
            "That is Retail. Quorvane runs on WoW Forever; pick its _forever_ folder.");
  std::string bare = h.root + "/f/_forever_";  // the game never started there
  std::filesystem::create_directories(bare + "/Logs");
  Reply missing = post("api/settings", R"({"visibility":"public","wow_paths":[)" +
                                           nlohmann::json(bare).dump() + "]}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.doc()["error"]["code"], "not_wow_folder");
  EXPECT_EQ(missing.doc()["error"]["message"],
            "There is no WTF folder in " + bare +
                ". The game makes it when it first starts: start WoW Forever once, then pick "
                "the folder again.");
  // A settings file that cannot be read.
  std::string file = h.dirs.ConfigFile();
  // The settings are kept aside and a directory takes the file's place, which makes reading fail
  // without depending on the user's permissions. They are written back because the folder steps
  // below use the same service.
  std::string kept = readFile(file);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  expectFault(post("api/settings", R"({"visibility":"public"})"), 500, "settings");
  std::filesystem::remove(file);
  writeFile(file, kept);

  expectFault(post("api/folders/remove", R"({"path":"/nope"})"), 409, "not_added");
  // Valid JSON that is not an object is refused like any malformed body.
  expectFault(post("api/folders/remove", "[]"), 400, "bad_request");
#ifndef _WIN32
  // No dialog program where the service looks (the test's own, empty
  // folder): the words say which programs to install, the log says so once.
  // (Windows shows a dialog of its own, and would wait for it.)
  for (int press = 0; press < 2; press++) {
    Reply none = post("api/folders/pick");
    EXPECT_EQ(none.status, 503) << none.body;
    EXPECT_EQ(none.doc()["error"]["code"], "no_picker");
    EXPECT_EQ(none.doc()["error"]["message"],
              std::string(copytext::Text("failureNoDialogProgram")));
  }
  EXPECT_EQ(
      h.CountLogs("no folder dialog program is installed; installing one makes Add a folder work"),
      1);
  // Once a zenity is there, the same button adds the folder it answers.
  makeInstall(h.root, "z");
  writeFile(h.programs + "/zenity", "#!/bin/sh\nprintf '%s\\n' '" + h.root + "/z'\n");
  std::filesystem::permissions(h.programs + "/zenity", std::filesystem::perms::owner_all);
  Reply added = post("api/folders/pick");
  EXPECT_EQ(added.status, 200) << added.body;
  // The install "a" from SetUp and the "z" just picked.
  EXPECT_EQ(added.doc()["data"]["installs"].size(), 2u);
#endif
}

TEST_F(Server, PickAndRemoveAFolder) {
  std::string b = makeInstall(h.root, "b");
  // SetUp has already started a service without this function, so service and server are started
  // again after it is set.
  h.pick = [&]() -> base::Result<std::string> { return h.root + "/b"; };
  srv.reset();
  h.svc.reset();
  h.Start();
  srv = std::move(*h.svc->Serve());
  // The token is made per run, so post() would go to a dead URL without this.
  base = srv->URL;
  Reply picked = post("api/folders/pick");
  EXPECT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(picked.doc()["data"]["installs"].size(), 2u);
  // The fake picker answers the same folder again, which is now a conflict and not a second entry.
  expectFault(post("api/folders/pick"), 409, "known_folder");
  // As the service stores it: the picked folder joined with the install's.
  Reply removed = post(
      "api/folders/remove",
      R"({"path":)" + nlohmann::json(platform::JoinPath(h.root + "/b", "_forever_")).dump() + "}");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.doc()["data"]["installs"].size(), 1u);
  // Closing the dialog without a choice is no failure: the action still answers 200.
  h.pick = []() -> base::Result<std::string> { return base::Fail(picker::ErrNotChosen); };
  EXPECT_EQ(post("api/folders/pick").status, 200);
}

TEST_F(Server, OpenCheckAndAddonInstall) {
  EXPECT_EQ(post("api/open", R"({"url":"https://quorvane.com/logs"})").status, 200);
  EXPECT_EQ(h.opened.back(), "https://quorvane.com/logs");
  expectFault(post("api/open", R"({"url":"http://evil.example/"})"), 400, "bad_url");
  // The host is right, but a link with a user name in it is refused too.
  expectFault(post("api/open", R"({"url":"https://user@quorvane.com/"})"), 400, "bad_url");
  h.openErr = base::Error::New("no browser");
  expectFault(post("api/open", R"({"url":"https://quorvane.com/"})"), 503, "no_browser");
  expectFault(post("api/open", "not json"), 400, "bad_request");

  // Checked before pairing, since a service that holds a token would not give this fault.
  expectFault(post("api/check"), 400, "not_paired");
  h.PairDirectly();
  h.svc.reset();  // a new run sees the token
  srv.reset();
  h.Start();
  srv = std::move(*h.svc->Serve());
  base = srv->URL;
  EXPECT_EQ(post("api/check").status, 200);
  // A plain error counts as the site not being reached, giving "offline". The client::Error below
  // carries an HTTP status, so the site did answer, and the code is "server".
  h.fakes.sync->checkErr = base::Error::New("dial: refused");
  expectFault(post("api/check"), 502, "offline");
  h.fakes.sync->checkErr = client::Error{.Status = 503, .Message = "busy"}.ToError();
  expectFault(post("api/check"), 502, "server");

  std::string body = R"({"path":)" + nlohmann::json(install).dump() + "}";
  EXPECT_EQ(post("api/addon/install", body).status, 200);
  // The two known installer errors have codes of their own; another error, like "swap failed",
  // falls back to "addon_install".
  h.fakes.addons->installErr = addonupdater::ErrGameRunning;
  expectFault(post("api/addon/install", body), 409, "game_running");
  h.fakes.addons->installErr = addonupdater::ErrNoRelease;
  expectFault(post("api/addon/install", body), 502, "addon_download");
  h.fakes.addons->installErr = base::Error::New("swap failed");
  expectFault(post("api/addon/install", body), 400, "addon_install");
  // The installer's error is still set here, yet the answer is "bad_request": a path that is not a
  // known install is turned down before that error counts.
  expectFault(post("api/addon/install", R"({"path":"/elsewhere"})"), 400, "bad_request");
}

// Each route takes a body as long as what it reads may be, and a longer
// one is refused on its head with the code "bad_request".
TEST_F(Server, BodiesHaveTheirRoutesLimit) {
  h.site.AddClaimCode("GOOD", {});
  // A JSON object padded with blanks to `size` bytes.
  auto padded = [](std::string json, size_t size) {
    // size must be at least the JSON's length; a smaller one would wrap around in the unsigned
    // subtraction. For example, the 15 bytes of the code's object get 4081 blanks to make 4096,
    // and trailing blanks leave the JSON valid.
    return json + std::string(size - json.size(), ' ');
  };
  const std::string settings = R"({"visibility":"public"})";
  const std::string code = R"({"code":"GOOD"})";
  // Rows come at a limit and one byte past it: 16384 for settings, 4096 for a code or a path and
  // 1024 for a route that reads no body. The "{}" row shows that such a route still accepts a
  // short one.
  struct Row {
    std::string route, body;
    long status;
  } rows[] = {
      {"api/settings", padded(settings, kMaxBody), 200},
      {"api/settings", padded(settings, kMaxBody + 1), 413},
      {"api/pair", padded(code, 4096), 200},
      {"api/pair", padded(code, 4097), 413},
      {"api/folders/remove", padded(R"({"path":"/x"})", 4097), 413},
      {"api/connect/cancel", "{}", 200},
      {"api/check", padded("{}", 1025), 413},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route + " " + std::to_string(row.body.size()));
    Reply r = post(row.route, row.body);
    if (row.status == 413) {
      expectFault(r, 413, "bad_request");
      EXPECT_EQ(r.headers["cache-control"], "no-store");
    } else {
      EXPECT_EQ(r.status, row.status) << r.body;
    }
  }
  // The claim comes from the 4096-byte body; the one a byte longer must not have reached the site.
  EXPECT_EQ(h.site.Requests(fakesite::Route::kClaim).size(), 1u);
}

// Connections that send a head with the token and then their body a byte
// at a time, as many as the server keeps and more, keep the page's poll
// answered: the ones too long are refused at once, the others pushed out
// or cut off at their least rate.
TEST_F(Server, SlowBodiesKeepThePollAnswered) {
  const std::string addr = srv->Addr;
  const int port = std::stoi(addr.substr(addr.find(':') + 1));
  const std::string prefix = srv->URL.substr(srv->URL.find(addr) + addr.size());
  auto headOf = [&](const std::string& length) {
    // The blank line ends the head, so the server can judge the request while its body is still to
    // come.
    return "POST " + prefix + "api/settings HTTP/1.1\r\nHost: " + addr +
           "\r\nContent-Length: " + length + "\r\n\r\n";
  };
  struct Slow {
    int fd;
    bool tooLong;
    bool closed = false;
    std::string got;
  };
  std::vector<Slow> slow;
  // Half of the 280 connections announce a gigabyte, past the route's limit. The other half
  // announce 4000 bytes, which kMaxBody allows, so those have to be dealt with while their body
  // trickles in.
  for (int i = 0; i < 280; ++i) {
    const bool tooLong = i % 2 == 0;
    slow.push_back({loopclient::Dial(port), tooLong});
    ASSERT_GE(slow.back().fd, 0);
    EXPECT_TRUE(loopclient::SendAll(slow.back().fd, headOf(tooLong ? "1000000000" : "4000")));
  }
  int polls = 0, answered = 0;
  // A byte of each body every 250 ms, for at most 20 s; the page polls
  // meanwhile.
  for (int round = 0; round < 80; ++round) {
    bool open = false;
    for (Slow& s : slow) {
      if (s.closed) continue;
      char buf[512];
      long n = loopclient::RecvNow(s.fd, buf, sizeof buf);
      if (n > 0) s.got.append(buf, static_cast<size_t>(n));
      // Zero from RecvNow means the server has closed, and then nothing more is sent; a failed
      // send counts as closed as well. At one byte a round, 80 rounds bring at most 80 of the 4000
      // bytes, so no body completes and the closing has to come from the server.
      if (n == 0 || !loopclient::SendAll(s.fd, " ")) s.closed = true;
      open = open || !s.closed;
    }
    // The polls run during the first 8 rounds, about two seconds, and the loop may not end before
    // them, so the number of polls is fixed.
    if (round < 8) {
      ++polls;
      answered += request("GET", base + "api/status").status == 200;
    }
    if (!open && round >= 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(answered, polls);
  for (const Slow& s : slow) {
    EXPECT_TRUE(s.closed);
    if (s.tooLong) {
      EXPECT_THAT(s.got, StartsWith("HTTP/1.1 413"));
      EXPECT_THAT(s.got, HasSubstr("\"code\":\"bad_request\""));
    } else if (!s.got.empty()) {
      // A connection may also be closed with no answer received, so the status is checked just
      // when some bytes came: 503 is Service Unavailable and 408 Request Timeout.
      EXPECT_THAT(s.got, ::testing::AnyOf(StartsWith("HTTP/1.1 503"), StartsWith("HTTP/1.1 408")));
    }
    loopclient::Close(s.fd);
  }
}

TEST_F(Server, ServesThePageTreeWithItsPolicy) {
  Reply r = request("GET", base + "copy_gen.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(r.headers["content-security-policy"],
            "default-src 'self'; img-src 'self' data:; object-src 'none'; frame-ancestors 'none'");
  EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  EXPECT_THAT(r.body, HasSubstr("COPY_TEXT"));
  Reply page = request("GET", base);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  // The bare prefix serves index.html, byte for byte as the page tree holds it.
  EXPECT_EQ(page.body, std::string(ui::Find("index.html")->Bytes));
  // The "no-store" of the API's answers is not set on the page.
  EXPECT_EQ(page.headers.count("cache-control"), 0u);
  Reply font = request("GET", base + "fonts/open-sans-400-subset.woff2");
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.headers["content-type"], "font/woff2");
}

TEST_F(Server, RangeIsIgnoredOnThePageAndTheAPI) {
  // Many ranges of a small file once made an answer of many times its size.
  std::string ranges = "Range: bytes=0-";
  // Makes 201 ranges that each ask for the whole content, so honouring them would multiply the
  // answer's size.
  for (int i = 0; i < 200; ++i) ranges += ",0-";
  for (const std::string& path : {std::string(""), std::string("api/status")}) {
    SCOPED_TRACE(path);
    Reply whole = request("GET", base + path);
    Reply r = request("GET", base + path, std::nullopt, {ranges});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("content-range"), 0u);
    EXPECT_EQ(r.body.size(), whole.body.size());
  }
}

TEST_F(Server, ARequestDoesNotWaitBehindAnIdleConnection) {
  // Hold connections open without sending anything; the next request is
  // still answered at once.
  std::vector<int> idle;
  int port = std::stoi(srv->Addr.substr(srv->Addr.find(':') + 1));
  for (int i = 0; i < 40; ++i) {
    int fd = loopclient::Dial(port);
    ASSERT_GE(fd, 0);
    // The listener's backlog is short: let it take each connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    idle.push_back(fd);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(request("GET", base + "api/status").status, 200);
  // The limit lies below the 5 s a connection has for its headers, so a request that waited for an
  // idle one to time out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Closing does not wait out the read limit of the idle connections.
  t0 = std::chrono::steady_clock::now();
  // Close returns an error that tests false when there is none. The idle sockets are still open on
  // this side, so the server has to end them itself. TearDown then destroys the server it has
  // already closed.
  EXPECT_FALSE(srv->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  for (int fd : idle) loopclient::Close(fd);
}

// A request without the token is answered on its head: its body is never
// read, however long it says it is.
TEST_F(Server, ABodyWithoutTheTokenIsNotRead) {
  const std::string addr = srv->Addr;
  int port = std::stoi(addr.substr(addr.find(':') + 1));
  for (std::string path : {"/not-the-token/api/pair", "/api/pair"}) {
    SCOPED_TRACE(path);
    int fd = loopclient::Dial(port);
    ASSERT_GE(fd, 0);
    // Announces about 15 GB and sends none of it, so an answer can only come from the head.
    ASSERT_TRUE(loopclient::SendAll(fd, "POST " + path + " HTTP/1.1\r\nHost: " + addr +
                                            "\r\nContent-Length: 15000000000\r\n\r\n"));
    bool closed = false;
    std::string got = loopclient::ReadToEnd(fd, std::chrono::seconds(10), &closed);
    EXPECT_THAT(got, StartsWith("HTTP/1.1 404"));
    EXPECT_TRUE(closed);
    // What is sent after the head goes nowhere: the socket's buffers fill.
    bool allSent = true;
    // Tries up to 1024 times 64 KiB, 64 MiB in all, which is more than the socket buffers are
    // expected to take when the other end does not read.
    for (int i = 0; i < 1024 && allSent; ++i) {
      allSent = loopclient::SendAll(fd, std::string(65536, 'x'));
    }
    EXPECT_FALSE(allSent);
    loopclient::Close(fd);
  }
  EXPECT_TRUE(h.site.Requests(fakesite::Route::kClaim).empty());
  // Nor does a second Host let the first decide.
  int fd = loopclient::Dial(port);
  // The first Host is the right one and the second foreign, so a server that looked at the first
  // alone would answer 200.
  ASSERT_TRUE(loopclient::SendAll(fd, "GET " + srv->URL.substr(srv->URL.find(addr) + addr.size()) +
                                          "api/status HTTP/1.1\r\nHost: " + addr +
                                          "\r\nHost: evil.example\r\n\r\n"));
  EXPECT_THAT(loopclient::ReadToEnd(fd, std::chrono::seconds(10)), StartsWith("HTTP/1.1 403"));
  loopclient::Close(fd);
  // After the refused heads and the flood of bytes, the server still answers an ordinary request.
  EXPECT_EQ(request("GET", base + "api/status").status, 200);
}

}  // namespace
}  // namespace qv::app
