// An in-memory credential store for pure-logic tests and benchmarks. A failure can be
// injected to stand for a store that does not answer.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "vault/secret_store.h"

namespace kelvora {

class MemorySecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> Lookup(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (failure_) return Fail(*failure_);
    auto it = entries_.find(std::string(account));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Result<void> Write(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (failure_) return Fail(*failure_);
    entries_[std::string(account)] = std::string(value);
    return {};
  }

  Result<void> Delete(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (failure_) return Fail(*failure_);
    if (delete_failure_) return Fail(*delete_failure_);
    entries_.erase(std::string(account));
    return {};
  }

  // Every later call fails with `message` until cleared with std::nullopt.
  void SetFailure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  // Only deletions fail with `message` (a keyring that reads and writes but refuses to remove
  // an entry) until cleared with std::nullopt.
  void SetDeleteFailure(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    delete_failure_ = std::move(message);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::optional<std::string> failure_;
  std::optional<std::string> delete_failure_;
};

}  // namespace kelvora
