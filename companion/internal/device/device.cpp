// The device token's cache, pairing by a code, unpairing and the sign-out
// after a refusal.
#include "companion/internal/device/device.h"

#include "companion/internal/character/character.h"
#include "companion/internal/fault/fault.h"
#include "companion/internal/state/state.h"

namespace qv::device {

using fault::Code;
using fault::MakeFault;

std::string_view SignInText(SignIn s) {
  switch (s) {
    case SignIn::kIdle:
      return "idle";
    case SignIn::kWaiting:
      return "waiting";
    case SignIn::kBlocked:
      return "blocked";
    case SignIn::kFailed:
      return "failed";
    default:
      return "idle";
  }
}

bool SignInActive(SignIn s) { return s == SignIn::kWaiting || s == SignIn::kBlocked; }

std::string_view SignInReasonText(SignInReason r) {
  switch (r) {
    case SignInReason::kSave:
      return "save";
    case SignInReason::kDenied:
      return "denied";
    case SignInReason::kExpired:
      return "expired";
    case SignInReason::kOffline:
      return "offline";
    case SignInReason::kServer:
      return "server";
    case SignInReason::kNone:
    default:
      return "";
  }
}

// ---- Token cache ----

std::string TokenCache::Token() {
  std::lock_guard l(mu_);
  // The flag decides, not an empty tok_: a store that holds no token is a valid answer and is kept
  // too, so an unpaired device does not read the store on every call. A failed read leaves known_
  // false, so the next call tries again.
  if (known_) return tok_;
  auto t = store_->Token();
  if (!t) {
    log_.Warn("could not read the device token", {{"err", t.error()}});
    return "";
  }
  tok_ = *t;
  known_ = true;
  return tok_;
}

// Called after the store was changed, not before: a Token() on another thread between an early
// Forget and the change would cache the old token again.
void TokenCache::Forget() {
  std::lock_guard l(mu_);
  tok_.clear();
  known_ = false;
}

// ---- Pairing ----

base::Error Device::Pair(const base::Context& ctx, const std::string& rawCode) {
  std::string code(character::TrimSpace(rawCode));
  if (code.empty()) return MakeFault(Code::kEmptyCode);
  auto dev = o_.Client->Claim(ctx, code, o_.DeviceName(), kPlatform);
  if (!dev) {
    o_.Log.Warn("the pairing code was not accepted", {{"err", dev.error()}});
    // The cause picks the code: no answer from the site gives "offline", a 503 gives "server", and
    // a 404 gives "bad_code".
    return MakeFault(fault::NetCode(dev.error(), Code::kBadCode), dev.error());
  }
  // A failed save returns here, before cancelConnect, so a browser sign-in under way is not ended
  // by a pairing that did not take effect.
  if (base::Error err = saveDevice(dev->Token, dev->AccountLabel)) return err;
  cancelConnect();
  o_.Log.Info("this device is paired", {{"device_id", dev->DeviceID}});
  return {};
}

base::Error Device::saveDevice(const std::string& token, const std::string& label) {
  std::lock_guard l(mu_);
  return saveDeviceLocked(token, label);
}

// The caller holds mu_, which is not recursive; code that does not hold it yet goes through
// saveDevice. The token is stored first, so when that fails the cache, the sign-out, the label and
// the owner's Paired callback are all left untouched.
base::Error Device::saveDeviceLocked(const std::string& token, const std::string& label) {
  if (base::Error err = o_.Tokens->Store().SetToken(token)) {
    o_.Log.Error("could not save the device token", {{"err", err}});
    return MakeFault(Code::kSave, err);
  }
  // Must come before Paired, so that whatever the callback sets going reads the new token and not
  // the cached old one.
  o_.Tokens->Forget();
  signedOut_.reset();
  o_.Paired();
  // The pairing already stands at this point, so a label that cannot be saved is logged and not
  // returned.
  if (base::Error err = writeLabel(label)) {
    o_.Log.Warn("could not save the account label", {{"err", err}});
  }
  return {};
}

base::Error Device::writeLabel(const std::string& label) {
  return o_.Settings->Update([&](config::Config& c) { c.AccountLabel = label; });
}

std::pair<bool, base::Error> Device::Unpair(const base::Context& ctx) {
  bool revoked = true;
  if (!o_.Tokens->Token().empty()) {
    // mu_ is not held during this call, so other threads are not blocked for up to ten seconds.
    // Without a token the call is skipped and revoked stays true.
    auto [limited, cancel] = base::Context::WithTimeout(ctx, std::chrono::seconds(10));
    base::Error err = o_.Client->RevokeSelf(limited);
    cancel();
    if (err) {
      o_.Log.Warn("could not revoke the device on the site", {{"err", err}});
      revoked = false;
    }
  }
  return {revoked, clearLocal()};
}

base::Error Device::clearLocal() {
  std::lock_guard l(mu_);
  // The result is kept while the cache and the sign-out are reset in either case. On a failure the
  // label stays, since the return comes before writeLabel.
  base::Error err = o_.Tokens->Store().Clear();
  o_.Tokens->Forget();
  signedOut_.reset();
  if (err) {
    o_.Log.Error("could not forget the device token", {{"err", err}});
    return MakeFault(Code::kSave, err);
  }
  if (base::Error lerr = writeLabel("")) {
    o_.Log.Warn("could not clear the account label", {{"err", lerr}});
  }
  return {};
}

// ---- Sign-out ----

std::optional<SignedOut> Device::SignedOut() {
  std::lock_guard l(mu_);
  return signedOut_;
}

bool Device::SignOutIfRefused(const base::Error& err, const std::string& tokInUse) {
  if (!err || tokInUse.empty()) return false;
  const client::Error* e = client::AsError(err);
  // Only these two statuses speak about the token itself. A 500, or an error without a site
  // answer, returns false and leaves the pairing alone.
  if (e == nullptr || (e->Status != 401 && e->Status != 403)) return false;
  std::lock_guard l(mu_);
  // Several calls can fail with the same token. The first one to get the lock clears it; a later
  // one finds a sign-out recorded or a different token, and returns true without a second record
  // or a second clearing.
  if (signedOut_ || o_.Tokens->Token() != tokInUse) return true;
  bool before = connectedBefore();
  if (before) {
    // The label is copied into the record, and the one in the settings is not cleared here, unlike
    // in clearLocal.
    signedOut_ = device::SignedOut{"revoked", o_.Settings->Settings().AccountLabel, o_.Now()};
  }
  if (base::Error cerr = o_.Tokens->Store().Clear()) {
    o_.Log.Error("could not forget the refused device token", {{"err", cerr}});
  }
  o_.Tokens->Forget();
  if (before) {
    o_.Log.Warn("the site no longer accepts this device's sign-in; sign in again", {{"err", err}});
  } else {
    o_.Log.Info("a device token left by an earlier install was refused; starting as a first run",
                {{"err", err}});
  }
  return true;
}

bool Device::connectedBefore() {
  if (!o_.Settings->Settings().AccountLabel.empty()) return true;
  // Read only when there is no label. A folder that cannot be listed counts as one without
  // reports.
  auto list = state::List(o_.StateDir);
  return list && !list->empty();
}

}  // namespace qv::device
