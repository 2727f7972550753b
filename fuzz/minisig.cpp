// minisign signature files and public keys over any bytes. Properties: no
// fuzzed signature file verifies under a key whose secret half the fuzzer
// never sees; any key text is read or refused in the check's words; a
// genuine signature with the fuzzed trusted comment verifies
// for its data and for no other; every refusal says why in the check's
// words.
//
// Input: a byte choosing what is fuzzed (the signature file, the public
// key text, or the trusted comment and the data), then the bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "companion/internal/updater/updater.h"
#include "fuzz/fuzz.h"
#include "testing/releasefix/releasefix.h"

namespace {

const qv::testing::Signer& signer() {
  static const qv::testing::Signer s;
  return s;
}

void checkRefusal(const qv::base::Error& err) {
  const std::string msg = err.Message();
  qv::fuzz::Check(msg.starts_with("the signature ") || msg.starts_with("the embedded public key "),
                  "a refusal says why");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input in(data, size);
  const uint8_t which = in.Byte();
  const std::string_view rest = in.Rest();
  const std::string release = "the release zip";
  switch (which % 3) {
    case 0: {
      qv::base::Error err = qv::updater::Verify(signer().PublicKey(), release, rest);
      qv::fuzz::Check(static_cast<bool>(err), "a fuzzed signature never verifies");
      checkRefusal(err);
      break;
    }
    case 1: {
      const std::string sig = signer().Sign(release);
      if (qv::base::Error err = qv::updater::Verify(rest, release, sig)) checkRefusal(err);
      break;
    }
    case 2: {
      // A trusted comment is one line: no line feed in it.
      const size_t nl = rest.find_first_of("\r\n");
      const std::string_view comment = rest.substr(0, nl);
      const std::string_view other = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
      const bool prehash = which & 0x80;
      const std::string sig = signer().Sign(release, prehash, comment);
      qv::fuzz::Check(!qv::updater::Verify(signer().PublicKey(), release, sig),
                      "a genuine signature verifies");
      if (other != release) {
        qv::base::Error err = qv::updater::Verify(signer().PublicKey(), other, sig);
        qv::fuzz::Check(static_cast<bool>(err), "a signature verifies for its data alone");
        checkRefusal(err);
      }
      break;
    }
  }
  return 0;
}
