// The feed client against a loopback feed.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "companion/internal/updater/updater.h"
#include "testing/releasefix/releasefix.h"

namespace qv::updater {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own server, without
// routes or logged requests from another.
class FeedTest : public ::testing::Test {
 protected:
  // The base has a path of its own, "/dl", so the tests also show that Latest appends to it and
  // does not replace it.
  Feed feed() const { return Feed{server.URL() + "/dl", DefaultHTTP()}; }
  // The name is the same for every path, which is why the download errors below all name the .exe
  // whatever was asked for.
  Asset asset(const std::string& path, std::string sha = "") const {
    return Asset{"quorvane-companion_windows_amd64.exe", server.URL() + path, std::move(sha)};
  }
  testing::FeedServer server;
  base::Context ctx;
};

TEST_F(FeedTest, LatestReadsTheManifestAndAsksForJson) {
  // The helper serves both the manifest, at /dl/companion/latest.json, and the file it lists,
  // whose URL is checked below.
  server.Release("/dl", "companion", "companion-v0.2.67",
                 {{.Name = "quorvane-companion_windows_amd64.exe", .Body = "exe"}});
  auto rel = feed().Latest(ctx, "companion");
  ASSERT_TRUE(rel) << rel.error().Message();
  EXPECT_EQ(rel->Schema, 1);
  EXPECT_EQ(rel->TagName, "companion-v0.2.67");
  ASSERT_EQ(rel->Assets.size(), 1u);
  EXPECT_EQ(rel->Assets[0].URL,
            server.URL() + "/dl/companion/quorvane-companion_windows_amd64.exe");
  EXPECT_EQ(server.LastHeader("/dl/companion/latest.json", "Accept"), "application/json");
}

TEST_F(FeedTest, LatestAnswers) {
  // Rows with several faults show the order of checks: the one whose "assets" is an object also
  // lacks a family, yet the type error wins because decoding comes before the family check. In the
  // last row the padding alone fills 1 MiB, so the closing quote lies past the limit and the value
  // never ends.
  struct row {
    const char* what;
    int status;
    std::string body;
    std::string want;  // empty: success
  } rows[] = {
      {"trailing bytes after the value are not read", 200,
       R"({"schema":1,"family":"companion","tag_name":"companion-v1"} and then some)", ""},
      {"unknown keys", 200, R"({"schema":1,"family":"companion","extra":[1,2],"tag_name":""})", ""},
      {"schema 2", 200, R"({"schema":2,"family":"companion"})",
       "the companion manifest has schema 2; this build reads 1"},
      {"another family", 200, R"({"schema":1,"family":"addon"})",
       "the companion manifest names the family \"addon\""},
      {"server error", 500, "", "the release feed answered 500 for the companion manifest"},
      {"not JSON", 200, "<html>", "the companion manifest is unreadable: ..."},
      {"wrong type", 200, R"({"schema":"1"})",
       "the companion manifest is unreadable: json: field \"schema\": want integer, got string"},
      {"an asset of the wrong type", 200, R"({"schema":1,"family":"companion","assets":[{},3]})",
       "the companion manifest is unreadable: json: field \"assets[1]\": want an object, got "
       "number"},
      {"an asset's field of the wrong type", 200,
       R"({"schema":1,"family":"companion","assets":[{"name":7}]})",
       "the companion manifest is unreadable: assets[0]: json: field \"name\": want string, got "
       "number"},
      {"assets not a list", 200, R"({"schema":1,"assets":{}})",
       "the companion manifest is unreadable: json: field \"assets\": want array, got object"},
      {"not an object", 200, R"([1])",
       "the companion manifest is unreadable: json: want an object, got array"},
      {"cut off by the 1 MiB limit", 200,
       R"({"schema":1,"family":"companion","pad":")" + std::string(kManifestLimit, 'x') + "\"}",
       "the companion manifest is unreadable: ..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The server is shared by all rows, so each row sets the answer for the same path anew before
    // it asks.
    if (r.status == 200)
      server.Put("/dl/companion/latest.json", r.body);
    else
      server.Status("/dl/companion/latest.json", r.status);
    auto rel = feed().Latest(ctx, "companion");
    if (r.want.empty()) {
      EXPECT_TRUE(rel) << rel.error().Message();
      continue;
    }
    ASSERT_FALSE(rel);
    std::string want = r.want;
    // A want ending in "..." is compared as a prefix only, since the rest is the JSON library's
    // own wording.
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_EQ(rel.error().Message().substr(0, want.size()), want) << rel.error().Message();
    } else {
      EXPECT_EQ(rel.error().Message(), want);
    }
  }
}

TEST_F(FeedTest, NotFoundIsNoRelease) {
  // Nothing was put on the server, so it answers 404, which Latest turns into an empty release.
  auto rel = feed().Latest(ctx, "companion");
  ASSERT_TRUE(rel) << rel.error().Message();
  EXPECT_EQ(rel->TagName, "");
  // One request shows that a 404 is taken as the answer and not tried again.
  EXPECT_EQ(server.Requests("/dl/companion/latest.json"), 1);
}

TEST_F(FeedTest, BaseRules) {
  // With a 404 Latest succeeds without a manifest, so the accepted bases need no body and only the
  // base rules are tested.
  server.Status("/dl/companion/latest.json", 404);
  // The last colon is the one before the port, and it is kept: ":" and the number can be appended
  // to any host spelling.
  std::string port = server.URL().substr(server.URL().rfind(':'));
  // Besides the two host names this accepts a scheme in capitals and a base that ends in a slash.
  for (const std::string& ok : std::vector<std::string>{"http://127.0.0.1" + port + "/dl",
                                                        "http://localhost" + port + "/dl",
                                                        "HTTP://127.0.0.1" + port + "/dl/"}) {
    SCOPED_TRACE(ok);
    auto rel = Feed{ok, DefaultHTTP()}.Latest(ctx, "companion");
    EXPECT_TRUE(rel) << rel.error().Message();
  }
  // The ftp row shows that a loopback host excuses http alone. The last two rows parse or not, but
  // have no host, and so get the other message.
  struct bad {
    std::string base, want;
  } rows[] = {
      {"http://example.com/dl", "the release feed base \"http://example.com/dl\" is not https"},
      {"ftp://127.0.0.1/dl", "the release feed base \"ftp://127.0.0.1/dl\" is not https"},
      {"/dl", "the release feed base \"/dl\" is not a URL"},
      {"https:///dl", "the release feed base \"https:///dl\" is not a URL"},
  };
  for (const bad& r : rows) {
    SCOPED_TRACE(r.base);
    auto rel = Feed{r.base, DefaultHTTP()}.Latest(ctx, "companion");
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error().Message(), r.want);
  }
}

TEST_F(FeedTest, FetchRefusesOtherOriginsBeforeAnyRequest) {
  std::string host = server.URL().substr(7);  // 127.0.0.1:port
  std::string origin = "(http://" + host + ")";
  // The four differ from the feed in port, in scheme, in carrying user information, and in having
  // neither scheme nor host.
  for (const std::string& url :
       std::vector<std::string>{"http://127.0.0.1:1/dl/x", "https://" + host + "/dl/x",
                                "http://user@" + host + "/dl/x", "/dl/x"}) {
    SCOPED_TRACE(url);
    auto got = feed().Fetch(ctx, {"x", url, ""});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "the manifest names a download off the feed's origin " +
                                         origin + ", so it was not fetched: \"" + url + "\"");
  }
  // An empty log proves that the origin is checked before anything is sent, not after the answer.
  EXPECT_TRUE(server.Log().empty());
  // The bracket is never closed, so the URL cannot be parsed and gets its own message instead of
  // the one about the origin.
  auto bad = feed().Fetch(ctx, {"x", "http://[::1", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "the manifest names an unreadable download URL \"http://[::1\"");
}

TEST_F(FeedTest, FetchDigests) {
  server.Put("/dl/a", "abc");
  // This is the well-known SHA-256 test value for "abc", the body served above, so the test does
  // not depend on the code it checks.
  const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = sha;
  // The digest is decoded to bytes before it is compared, so the case of its hex digits must not
  // matter.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(*feed().Fetch(ctx, asset("/dl/a")), "abc");
  EXPECT_EQ(*feed().Fetch(ctx, asset("/dl/a", sha)), "abc");
  EXPECT_EQ(*feed().Fetch(ctx, asset("/dl/a", upper)), "abc");
  // 63 digits do not make whole bytes, so the digest is unreadable and the content is never
  // compared.
  auto shortSha = feed().Fetch(ctx, asset("/dl/a", sha.substr(1)));
  ASSERT_FALSE(shortSha);
  EXPECT_EQ(shortSha.error().Message(),
            "the manifest's sha256 for quorvane-companion_windows_amd64.exe is unreadable");
  std::string other = sha;
  // The first digit goes from b to c. The digest still decodes to 32 bytes, so it passes the
  // length check and fails only in the comparison.
  other[0] = 'c';
  auto mismatch = feed().Fetch(ctx, asset("/dl/a", other));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(),
            "quorvane-companion_windows_amd64.exe does not match the manifest's sha256");
  // A 404 is an error for a file, unlike for a manifest, where it means that there is no release.
  auto missing = feed().Fetch(ctx, asset("/dl/none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "downloading quorvane-companion_windows_amd64.exe: 404");
}

TEST_F(FeedTest, FetchCeiling) {
  // Exactly 134,217,728 bytes must still pass. Fetch asks for one byte more than that, so the full
  // file is not mistaken for a cut one.
  server.Put("/dl/exact", std::string(kDownloadCeiling, 'a'));
  auto exact = feed().Fetch(ctx, asset("/dl/exact"));
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->size(), kDownloadCeiling);
  // One byte more fills the request limit completely, and the size check then refuses it.
  server.Put("/dl/over", std::string(kDownloadCeiling + 1, 'a'));
  auto over = feed().Fetch(ctx, asset("/dl/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(),
            "downloading quorvane-companion_windows_amd64.exe: over the 134217728 byte ceiling");
}

TEST_F(FeedTest, RedirectsOnlyToHttpsOrLoopbackAtMostTen) {
  server.Put("/dl/file", "content");
  // The loop links r0 to r1 and so on up to r9 to r10. These locations are relative, so the chain
  // also tests that they are resolved against the current address.
  for (int i = 0; i < 10; ++i)
    server.Redirect("/dl/r" + std::to_string(i), "/dl/r" + std::to_string(i + 1));
  server.Redirect("/dl/r10", server.URL() + "/dl/file");
  // r1 → … → r10 → file: ten redirects.
  auto ten = feed().Fetch(ctx, asset("/dl/r1"));
  ASSERT_TRUE(ten) << ten.error().Message();
  EXPECT_EQ(*ten, "content");
  // Starting one step earlier makes eleven redirects. The error names the first URL, /dl/r0, not
  // the hop where the limit was reached.
  auto eleven = feed().Fetch(ctx, asset("/dl/r0"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().Message(),
            "the release feed redirected " + server.URL() + "/dl/r0 more than 10 times");

  // The next address is checked before it is requested, so the test never contacts this host.
  server.Redirect("/dl/away", "http://downloads.example.com/file");
  auto away = feed().Fetch(ctx, asset("/dl/away"));
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().Message(), "the release feed redirected " + server.URL() +
                                        "/dl/away to \"http://downloads.example.com/file\", "
                                        "which is not https");
  // The manifest goes through the same redirect rule as a download. The host is loopback, but ftp
  // is neither https nor http, so it is refused.
  server.Redirect("/dl/companion/latest.json", "ftp://127.0.0.1/latest.json", 301);
  auto manifest = feed().Latest(ctx, "companion");
  ASSERT_FALSE(manifest);
  EXPECT_NE(manifest.error().Message().find("which is not https"), std::string::npos);
}

}  // namespace
}  // namespace qv::updater
