// Signatures made by our test signer and by Debian's minisign program,
// checked by Verify (and ours checked by minisign, as a second opinion).
#include <gtest/gtest.h>

#include "companion/internal/updater/updater.h"
#include "testing/needs/needs.h"
#include "testing/releasefix/releasefix.h"

namespace qv::updater {
namespace {

const std::string kData = "the new build's bytes\n";

TEST(VerifyTest, TestSignerBothForms) {
  testing::Signer key;
  for (bool prehash : {true, false}) {
    SCOPED_TRACE(prehash);
    EXPECT_FALSE(Verify(key.PublicKey(), kData, key.Sign(kData, prehash)));
  }
}

TEST(VerifyTest, MinisignProgramBothFormsAndItAcceptsOurs) {
  if (!testing::Minisign::Available()) return needs::Missing("no /usr/bin/minisign");
  testing::Minisign prog;
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    std::string sig = prog.Sign(kData, legacy);
    EXPECT_EQ(sig.find("\n", sig.find("\n") + 1) - sig.find("\n") - 1, 100u)
        << "a 74-byte signature line";
    base::Error err = Verify(prog.PublicKey(), kData, sig);
    EXPECT_FALSE(err) << err.Message();
  }
  // The program accepts what our test signer makes, in both forms, so the
  // signer's files are real minisign files.
  testing::Signer ours;
  EXPECT_TRUE(prog.Accepts(kData, ours.Sign(kData, true), ours.PublicKey()));
  EXPECT_TRUE(prog.Accepts(kData, ours.Sign(kData, false), ours.PublicKey()));
  EXPECT_FALSE(prog.Accepts(kData, ours.Sign(kData)));  // under the program's own key
}

struct failure {
  const char* what;
  std::string sig;
  std::string data;
  std::string key;
  std::string want;  // the whole message, or its start when it ends with "…"
};

void expectFailure(const failure& f) {
  SCOPED_TRACE(f.what);
  base::Error err = Verify(f.key, f.data, f.sig);
  ASSERT_TRUE(err);
  std::string want = f.want;
  if (want.ends_with("...")) {
    want.resize(want.size() - 3);
    EXPECT_EQ(err.Message().substr(0, want.size()), want) << err.Message();
  } else {
    EXPECT_EQ(err.Message(), want);
  }
}

std::string editLine(std::string sig, int line, const std::string& text) {
  size_t at = 0;
  for (int i = 0; i < line; ++i) at = sig.find('\n', at) + 1;
  size_t end = sig.find('\n', at);
  return sig.replace(at, end - at, text);
}

TEST(VerifyTest, MinisignSignaturesThatMustFail) {
  if (!testing::Minisign::Available()) return needs::Missing("no /usr/bin/minisign");
  testing::Minisign prog;
  testing::Minisign other;
  std::string sig = prog.Sign(kData);
  std::string flipped = kData;
  flipped[3] ^= 0x01;
  std::string threeLines = sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1);
  const failure rows[] = {
      {"flipped byte", sig, flipped, prog.PublicKey(), "the signature does not verify"},
      {"another key", sig, kData, other.PublicKey(),
       "the signature does not verify: the key ids differ..."},
      {"edited trusted comment", editLine(sig, 2, "trusted comment: signed by someone else"), kData,
       prog.PublicKey(), "the signature does not verify: the global signature is invalid"},
      {"no trusted comment prefix", editLine(sig, 2, "comment: signed by the test"), kData,
       prog.PublicKey(), "the signature does not verify: the trusted comment line is missing"},
      {"three lines", threeLines, kData, prog.PublicKey(),
       "the signature is unreadable: incomplete encoded signature"},
      {"signature line not base64", editLine(sig, 1, "not base64!"), kData, prog.PublicKey(),
       "the signature is unreadable: invalid encoded signature"},
      {"unreadable key", sig, kData, "RWQ", "the embedded public key is unreadable: ..."},
      {"short key", sig, kData, "RWQAAAAA",
       "the embedded public key is unreadable: the key is not 42 bytes long"},
  };
  for (const failure& f : rows) expectFailure(f);
}

TEST(VerifyTest, TestSignerFailures) {
  testing::Signer key;
  std::string sig = key.Sign(kData, /*prehash=*/false);
  // "Ed" turned into "ED": the hash is checked instead of the data.
  std::string asHashed = sig;
  size_t line1 = asHashed.find('\n') + 1;
  ASSERT_EQ(asHashed.substr(line1, 2), "RW");  // base64 of "Ed..."
  asHashed[line1 + 1] = 'U';                   // "RU": "ED..."
  EXPECT_TRUE(Verify(key.PublicKey(), kData, asHashed));
  EXPECT_TRUE(Verify(key.PublicKey(), kData + "x", sig));
  EXPECT_FALSE(Verify(key.PublicKey(), kData, editLine(sig, 0, "untrusted comment: anything")));
  // Carriage returns before the line feeds are read as plain line ends.
  std::string crlf;
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_FALSE(Verify(key.PublicKey(), kData, crlf));
}

}  // namespace
}  // namespace qv::updater
