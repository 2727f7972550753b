#include "companion/platform/credstore/credstore.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::platform {
namespace {

// Without a Secret Service (no session bus, or a bus address that leads
// nowhere) the store fails at once, and not with "not found".
TEST(SystemCredentialStoreTest, FailsQuicklyWithoutASecretService) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  for (const char* bus : {"", "unix:path=/nonexistent/qv-bus"}) {
    SCOPED_TRACE(bus);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    auto got = SystemCredentialStore()->Read("Quorvane Companion:probe");
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().Is(ErrCredentialNotFound)) << got.error().Message();
  }
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace qv::platform
