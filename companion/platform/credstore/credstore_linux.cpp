// The Secret Service backend: each credential is one item of the default
// collection with the attributes "target" (the lookup key) and "user".
// Every call runs under a deadline: a GCancellable is cancelled when the
// Secret Service has not answered in time.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "companion/platform/credstore/credstore.h"

namespace qv::platform {
namespace {

constexpr auto kDeadline = std::chrono::seconds(3);

const SecretSchema* schema() {
  // Static, so the returned pointer stays valid after the call. The entry with a null name ends
  // the attribute list for libsecret.
  static const SecretSchema s = {"com.quorvane.Companion.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Cancels `cancellable` unless the call ends within the deadline.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    // The thread uses the other members, so it is started in the constructor body, once they have
    // all been initialised.
    timer_ = std::thread([this] {
      std::unique_lock lock(mu_);
      // The predicate covers spurious wake-ups and a call that ended before this thread began to
      // wait. wait_for returns false only if done_ is still unset after the three seconds.
      if (!cv_.wait_for(lock, kDeadline, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  // The timer must be told and joined before the cancellable is released, or it could cancel a
  // freed object. Setting done_ under the lock keeps the wake-up from being missed, so a call that
  // ends early does not wait out the deadline.
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

// An empty error means that a bus address is set, not that a service answers there; Deadline
// covers that case.
base::Error unavailable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    return base::Error::New("secret service: no D-Bus session");
  }
  return {};
}

// Takes ownership of err and frees it, so the text is copied and the code checked first. A null
// err is accepted and gives "unknown failure".
base::Error fromGError(GError* err) {
  std::string text = err ? err->message : "unknown failure";
  bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (err) g_error_free(err);
  if (cancelled) return base::Error::New("secret service: no answer in time");
  return base::Errorf("secret service: %s", text);
}

class SecretServiceStore : public CredentialStore {
 public:
  base::Result<std::string> Read(const std::string& target) override {
    if (base::Error err = unavailable()) return base::Fail(err);
    Deadline deadline;
    GError* gerr = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &gerr, "target",
                                                target.c_str(), nullptr);
    // The error is tested first because a failed lookup returns null as well; null without an
    // error means that no item matched.
    if (gerr) return base::Fail(fromGError(gerr));
    if (secret == nullptr) return base::Fail(ErrCredentialNotFound);
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  base::Error Write(const Credential& c) override {
    if (base::Error err = unavailable()) return err;
    Deadline deadline;
    GError* gerr = nullptr;
    std::string label = c.Target;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             c.Secret.c_str(), deadline.get(), &gerr, "target",
                                             c.Target.c_str(), "user", c.UserName.c_str(), nullptr);
    if (!ok || gerr) return fromGError(gerr);
    return {};
  }

  base::Error Delete(const std::string& target) override {
    if (base::Error err = unavailable()) return err;
    Deadline deadline;
    GError* gerr = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), deadline.get(), &gerr, "target",
                                                  target.c_str(), nullptr);
    // As in Read, the error comes first: a false result alone means there was nothing to remove.
    if (gerr) return fromGError(gerr);
    if (!removed) return ErrCredentialNotFound;
    return {};
  }
};

}  // namespace

const base::Error ErrCredentialNotFound = base::Error::New("credential not found");

std::shared_ptr<CredentialStore> SystemCredentialStore() {
  // Initialised once, even when threads race to the first call. The store has no fields and each
  // call makes its own Deadline, so concurrent callers share no state through it.
  static auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace qv::platform
