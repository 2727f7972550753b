// An in-memory credential store for tests, with failures to inject.
//
//   auto creds = std::make_shared<testing::FakeCredentialStore>();
//   creds->failAll = base::Error::New("store locked");   // every call fails
//   creds->secrets["App:token"] = "s3cret";
//
// May use: base, platform/credstore, platform/opener, platform/process, platform/registry,
// platform/syserr.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "companion/platform/credstore/credstore.h"

namespace qv::testing {

class FakeCredentialStore : public platform::CredentialStore {
 public:
  base::Result<std::string> Read(const std::string& target) override;
  base::Error Write(const platform::Credential& credential) override;
  base::Error Delete(const std::string& target) override;

  // When set, every call fails with it.
  base::Error failAll;
  // When set, only writes fail with it.
  base::Error failWrite;
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::string> users;
  int reads = 0;

 private:
  std::mutex mu_;
};

}  // namespace qv::testing
