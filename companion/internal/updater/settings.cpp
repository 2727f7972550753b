// The release settings of the build: the feed's base and the release
// signer's public key (QV_RELEASE_FEED_BASE, QV_RELEASE_PUBLIC_KEY).
//
// Alone in this file on purpose: the program built for the update tests
// (testing/winlife) links definitions of its own ahead of this library, so
// that this file's are never taken in. Nothing else may be defined here.
#include "companion/internal/updater/updater.h"

namespace qv::updater {

std::string DefaultFeedBase() { return QV_RELEASE_FEED_BASE; }
std::string BuiltInPublicKey() { return QV_RELEASE_PUBLIC_KEY; }

}  // namespace qv::updater
