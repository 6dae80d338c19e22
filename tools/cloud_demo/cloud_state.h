// Everything the demo cloud remembers: device sessions (by token digest), the school's
// attendance and score records, the idempotency keys it has accepted and its change cursor.
// It answers the three calls that need that memory (sign-in, workspace, sync) as status plus
// JSON body, so the HTTP layer only moves bytes. One mutex guards all of it: httplib serves
// requests on a thread pool and every public method may be called from any thread.
//
// With a state file, every change is written to it (temporary file, then rename) before the
// answer goes out, and Open reads it back, so a restarted cloud keeps its sessions and data.
// A change that cannot be saved is not kept in memory either and is answered with status 500.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "demo_school.h"
#include "records.h"
#include "vault/result.h"
#include "verdict_rules.h"

namespace kelvora::cloud_demo {

struct CloudSettings {
  // Length of the offline grant handed out at sign-in; zero or less hands out one that has
  // already ended.
  int grant_hours = 72;
  std::filesystem::path state_file;  // empty: nothing outlives the process
  DemoPasswords passwords;
  // A state file keeps records, not the size: give the same size to every run on one file.
  SchoolSize school_size;
  // Changes that pass every check but match one of these are rejected or held for review.
  std::vector<VerdictRule> verdict_rules;
  std::function<Instant()> clock = [] { return std::chrono::system_clock::now(); };
};

struct CloudReply {
  int status = 200;
  nlohmann::json body;
};

inline constexpr std::string_view kExpiredSessionMessage =
    "Your device session has expired. Sign in again.";
inline constexpr std::string_view kInvalidCredentialsMessage = "Invalid email or password.";

class CloudState {
 public:
  // Reads the state file when there is one; otherwise opens the school on today's date and,
  // when a state file is named, writes it at once. A state file that cannot be read or makes
  // no sense is refused rather than overwritten.
  static Result<std::unique_ptr<CloudState>> Open(CloudSettings settings);

  // `body` is the parsed request body: a discarded value (json::parse without exceptions)
  // stands for text that is not JSON and is answered with status 400.
  CloudReply Login(const nlohmann::json& body);
  CloudReply Bootstrap(std::string_view access_token);
  CloudReply Sync(std::string_view access_token, const nlohmann::json& body);

  // Stands for a change another device synchronised: one attendance record of a day before
  // today flips between present and absent (excused becomes present), its version and the
  // cursor grow by one, and it is saved as a sync's change is. Successive calls take the
  // school's records in turn. Gives the changed record's id, or the empty text when the school
  // holds no record before today; a change that cannot be saved is not kept.
  Result<std::string> ChangeOneAttendanceRecord();

  const DemoSchool& school() const { return school_; }

 private:
  struct DeviceSession {
    std::string user_id;
    std::string device_uuid;
    std::string device_name;
    std::string platform;
    std::string issued_at;
    std::string offline_grant_expires_at;
  };

  // What an accepted idempotency key wrote, so that the same change sent again is answered
  // as accepted instead of as a conflict with itself.
  struct AcceptedChange {
    nlohmann::json payload;
    std::string record_id;
    std::int64_t server_version = 0;
  };

  // The part that changes. Calls work on a copy and keep it only once it is saved.
  struct Data {
    std::chrono::sys_days anchor{};
    SchoolRecords records;
    std::map<std::string, DeviceSession> sessions_by_token_digest;
    std::map<std::string, AcceptedChange> accepted_by_key;
    std::int64_t cursor = 0;  // number of changes accepted since the school opened
  };

  CloudState(CloudSettings settings, DemoSchool school, Data data);

  static Result<nlohmann::json> ReadStateFile(const std::filesystem::path& file);
  static nlohmann::json Serialize(const Data& data);
  static Result<Data> Deserialize(const nlohmann::json& json, const DemoSchool& school);
  Result<void> Save(const Data& data) const;

  // The account behind a token, or nullptr; the caller holds mutex_.
  const Account* AccountFor(std::string_view access_token) const;

  CloudSettings settings_;
  DemoSchool school_;
  mutable std::mutex mutex_;
  Data data_;                        // guarded by mutex_
  std::string last_changed_record_;  // guarded by mutex_; where ChangeOneAttendanceRecord resumes
};

}  // namespace kelvora::cloud_demo
