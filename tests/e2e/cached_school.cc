/*
 * Prepares on disk what a computer that signed in earlier would hold, so that a program can start
 * without a cloud. OneClassSchool only builds a JSON value and touches no file; CacheSchoolOffline
 * takes such a document as text and writes it to the vault, followed by the time at which offline
 * use ends. Each step that fails ends the call with a message naming that step.
 */
#include "cached_school.h"

#include <chrono>
#include <string>
#include <utility>

#include "vault/libsecret_store.h"
#include "vault/stamp.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace kelvora::e2e {

using nlohmann::json;

// The ids must agree with each other: the arm points at cls0 and active_term_id at t1. The extra
// braces around a class, arm or term make an array holding one object, and json::array() is
// spelled out because empty braces would give null.
json OneClassSchool(json students, json attendance, std::string_view term_starts_on) {
  return {{"school", {{"id", "sch1"}, {"name", "Kelvora Hill School"}}},
          {"user",
           {{"id", "u1"}, {"school_id", "sch1"}, {"name", "Ada Teacher"}, {"roles", {"teacher"}}}},
          {"access", {{"is_admin", false}}},
          {"academic",
           {{"classes", {{{"id", "cls0"}, {"name", "Year 1"}}}},
            {"arms", {{{"id", "arm0"}, {"name", "A"}, {"class_id", "cls0"}}}},
            {"subjects", json::array()},
            {"terms", {{{"id", "t1"}, {"name", "First term"}, {"starts_on", term_starts_on}}}},
            {"active_term_id", "t1"}}},
          {"students", std::move(students)},
          {"attendance", std::move(attendance)},
          {"scores", json::array()}};
}

::testing::AssertionResult CacheSchoolOffline(const std::filesystem::path& folder,
                                              std::string_view document) {
  LibsecretStore secrets;
  auto db = OpenVault(folder, secrets);
  if (!db) return ::testing::AssertionFailure() << "open the vault: " << db.error();
  VaultHandle vault(std::move(*db));
  // Both writes go through this access. Declared after the vault handle, it is destroyed before it
  // on every return.
  auto access = vault.Lock();
  if (!access) return ::testing::AssertionFailure() << "lock the vault: " << access.error();
  if (auto written = WriteStateValue(access->db(), kStateBootstrap, document); !written) {
    return ::testing::AssertionFailure() << "cache the workspace: " << written.error();
  }
  // The clock's own tick differs between platforms, so the cast fixes it at nanoseconds. A call at
  // 09:00 gives a grant until 09:00 the next day.
  const auto until = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() + std::chrono::hours(24));
  if (auto written = WriteStateValue(access->db(), kStateOfflineGrant, FormatStamp(until));
      !written) {
    return ::testing::AssertionFailure() << "grant a day offline: " << written.error();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kelvora::e2e
