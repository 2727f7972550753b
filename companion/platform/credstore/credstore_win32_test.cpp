/*
 * Exercises the system credential store against the real Windows credential manager, under one
 * fixed test target. Both tests begin by deleting whatever an earlier run left there, because they
 * share that target and depend on it being empty. A returned error converts to true, so expecting
 * false from a write or delete means expecting success.
 */
#include <gtest/gtest.h>

#include <string>

#include "companion/platform/credstore/credstore.h"
#include "companion/platform/win32/win32.h"
// wincred.h needs windows.h first.
#include <wincred.h>

namespace qv::platform {
namespace {

constexpr const char* kTarget = "Quorvane Companion test:credential";

TEST(WindowsCredentialStoreTest, WritesReadsReplacesAndClears) {
  auto store = SystemCredentialStore();
  (void)store->Delete(kTarget);

  auto none = store->Read(kTarget);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrCredentialNotFound)) << none.error().Message();

  // The zero byte inside and the 0xFF at the end show that a secret is kept by length, not as
  // terminated text or valid UTF-8.
  std::string binary("to\0ken\xff", 7);
  ASSERT_FALSE(store->Write({kTarget, "device", binary}));
  auto got = store->Read(kTarget);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, binary);

  // Changes both user name and secret, so the direct look below can tell a replaced entry from a
  // stale one.
  ASSERT_FALSE(store->Write({kTarget, "device-token", "second"}));
  EXPECT_EQ(store->Read(kTarget).value_or(""), "second");
  // As the credential manager keeps it: a generic credential under the
  // target, with the user name, kept on this machine.
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(win32::Widen(kTarget).c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(win32::Narrow(cred->TargetName), kTarget);
  EXPECT_EQ(win32::Narrow(cred->UserName), "device-token");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  CredFree(cred);

  EXPECT_FALSE(store->Delete(kTarget));
  EXPECT_TRUE(store->Delete(kTarget).Is(ErrCredentialNotFound));
  EXPECT_TRUE(store->Read(kTarget).error().Is(ErrCredentialNotFound));
}

TEST(WindowsCredentialStoreTest, RefusesSecretsOverTheLimitAndStoresNothing) {
  auto store = SystemCredentialStore();
  (void)store->Delete(kTarget);
  ASSERT_FALSE(store->Write({kTarget, "device", std::string(2560, 'a')}));
  EXPECT_EQ(store->Read(kTarget).value_or("").size(), 2560u);
  ASSERT_FALSE(store->Delete(kTarget));

  // One byte past the 2560 just accepted; the refusal must name the size and leave no entry.
  base::Error err = store->Write({kTarget, "device", std::string(2561, 'a')});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("2561 bytes"), std::string::npos) << err.Message();
  EXPECT_TRUE(store->Read(kTarget).error().Is(ErrCredentialNotFound));
}

}  // namespace
}  // namespace qv::platform
