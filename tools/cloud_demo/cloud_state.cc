/*
 * Keeps the demo cloud's sessions, school records and accepted changes in memory behind one mutex
 * and mirrors them to a JSON state file. Open either rebuilds them from that file or seeds a new
 * school and saves it at once. Login issues a token and stores its digest, which Bootstrap and
 * Sync then use to find the account. Login and Sync prepare a copy of the data, save it, and adopt
 * it after the save succeeds; ChangeOneAttendanceRecord edits in place and undoes the edit on
 * failure. With an empty file path, saving does nothing and the state lives in memory.
 */
#include "cloud_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <variant>

#include "mutation_check.h"
#include "secrets.h"

namespace kelvora::cloud_demo {
namespace {

using nlohmann::json;

// Serialize writes this number and Deserialize demands it, so raising it makes existing state
// files unreadable unless a conversion is added.
constexpr int kStateFormat = 1;
constexpr std::string_view kNotJsonMessage = "The request body is not valid JSON.";

CloudReply Refusal(int status, std::string_view message) {
  return {status, {{"ok", false}, {"message", message}}};
}

CloudReply SaveFailure(const std::string& reason) {
  return Refusal(500, "The demo cloud could not save its state: " + reason);
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The conflict count picks the verb: 2, 0 and 1 give "2 accepted, 0 rejected, 1 needs review."
std::string SyncSummary(std::size_t accepted, std::size_t rejected, std::size_t conflicts) {
  if (accepted + rejected + conflicts == 0) return "No changes were received.";
  return std::to_string(accepted) + " accepted, " + std::to_string(rejected) + " rejected, " +
         Plural(conflicts, "needs review.", "need review.");
}

// The error starts with the quoted member name so that a caller can put its own words in front, as
// in: a session's "user_id" is missing or not text.
Result<std::string> TextOf(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    return Fail(std::string{"\""} + name + "\" is missing or not text");
  }
  return it->get<std::string>();
}

Result<void> WriteWhole(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than offered, so each pass continues from what has been written
    // so far. A call interrupted by a signal before writing anything is simply repeated.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Owns an open file descriptor and closes it on every path.
class FileDescriptor {
 public:
  // A failed open may be passed in as it is: a negative value is held but never closed by the
  // destructor. Copying is deleted because two owners would close the same descriptor twice.
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() noexcept {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now so that a failing close (a full disk on some file systems) can be reported.
  int Close() noexcept {
    const int result = ::close(fd_);
    // Cleared even when close fails. Otherwise the destructor would close the number again, and by
    // then another thread may have been given it for a different file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

CloudState::CloudState(CloudSettings settings, DemoSchool school, Data data)
    : settings_(std::move(settings)), school_(std::move(school)), data_(std::move(data)) {}

Result<std::unique_ptr<CloudState>> CloudState::Open(CloudSettings settings) {
  const std::filesystem::path file = settings.state_file;
  std::error_code error;
  if (!file.empty() && std::filesystem::exists(file, error)) {
    auto json = ReadStateFile(file);
    if (!json) return Fail("Cannot use the state file " + file.string() + ": " + json.error());
    const auto anchor_text = json->find("anchor_date");
    const auto anchor = anchor_text != json->end() && anchor_text->is_string()
                            ? ParseDate(anchor_text->get<std::string>())
                            : std::nullopt;
    if (!anchor) {
      return Fail("Cannot use the state file " + file.string() +
                  ": \"anchor_date\" is missing or not a YYYY-MM-DD date");
    }
    // The file holds the anchor date but not the school itself, which is generated again from that
    // date and the current settings. This has to happen before Deserialize, which checks users and
    // learners against the school, and before settings is moved into the new object.
    DemoSchool school = DemoSchool::Generate(*anchor, settings.passwords, settings.school_size);
    auto data = Deserialize(*json, school);
    if (!data) return Fail("Cannot use the state file " + file.string() + ": " + data.error());
    return std::unique_ptr<CloudState>(
        new CloudState(std::move(settings), std::move(school), std::move(*data)));
  }
  // exists returns false both for an absent file and for a failed lookup. Without this test, a
  // file that could not be examined would be taken for a first start and replaced by seed data.
  if (error)
    return Fail("Cannot look for the state file " + file.string() + ": " + error.message());

  Data data;
  // The first start fixes the anchor to the current UTC day. Later starts read it back from the
  // file instead of asking the clock.
  data.anchor = DayOf(settings.clock());
  DemoSchool school = DemoSchool::Generate(data.anchor, settings.passwords, settings.school_size);
  data.records = school.SeedRecords();
  std::unique_ptr<CloudState> state(
      new CloudState(std::move(settings), std::move(school), std::move(data)));
  if (!file.empty()) {
    // Saving before anyone signs in makes an unwritable path fail at start instead of at the first
    // change.
    if (auto saved = state->Save(state->data_); !saved) {
      return Fail("Cannot write the state file " + file.string() + ": " + saved.error());
    }
  }
  return state;
}

CloudReply CloudState::Login(const json& body) {
  static constexpr const char* kMembers[] = {"email", "password", "device_uuid", "device_name",
                                             "platform"};
  if (body.is_discarded()) return Refusal(400, kNotJsonMessage);
  if (!body.is_object()) return Refusal(400, "The sign-in request must be a JSON object.");
  // All five members are checked up front because the lookups and get_ref calls below assume that
  // each exists and is text; get_ref would throw on another type.
  for (const char* member : kMembers) {
    const auto it = body.find(member);
    if (it == body.end() || !it->is_string()) {
      return Refusal(400,
                     "Sign-in needs \"email\", \"password\", \"device_uuid\", \"device_name\" and "
                     "\"platform\" as text.");
    }
  }
  const std::string& device_uuid = body["device_uuid"].get_ref<const std::string&>();
  if (device_uuid.empty()) return Refusal(400, "Sign-in needs the device identifier.");

  // Accounts never change after start, so checking the password needs no lock.
  const Account* account = school_.FindAccountByEmail(body["email"].get_ref<const std::string&>());
  const std::string& password = body["password"].get_ref<const std::string&>();
  // An unknown address still costs one comparison, so timing does not reveal which addresses exist.
  const bool password_matches = SameSecret(password, account ? account->password : "\x01");
  // The null test is needed beside the comparison: a password equal to the substitute text could
  // match although no account was found.
  if (account == nullptr || !password_matches) return Refusal(401, kInvalidCredentialsMessage);

  auto token = NewAccessToken();
  if (!token) return Refusal(500, token.error());
  const std::string digest = Sha256Hex(*token);
  // An empty digest counts as a failed hash. Used as a map key, it would make different sessions
  // overwrite one another.
  if (digest.empty()) return Refusal(500, "The demo cloud could not protect the access token.");

  // One clock reading serves both times, so the grant lasts exactly grant_hours from issue. With
  // 72 hours, a sign-in at 2025-03-04T09:15:02 expires at 2025-03-07T09:15:02.
  const Instant now = settings_.clock();
  DeviceSession session;
  session.user_id = account->id;
  session.device_uuid = device_uuid;
  session.device_name = body["device_name"].get<std::string>();
  session.platform = body["platform"].get<std::string>();
  session.issued_at = FormatInstant(now);
  session.offline_grant_expires_at = FormatInstant(now + std::chrono::hours{settings_.grant_hours});

  std::lock_guard lock(mutex_);
  // The lock is held from this copy until data_ is replaced, so no other request's change can be
  // lost in between. If the save fails, data_ is untouched and the new token is never handed out.
  Data next = data_;
  next.sessions_by_token_digest[digest] = session;
  if (auto saved = Save(next); !saved) return SaveFailure(saved.error());
  data_ = std::move(next);

  json workspace = school_.WorkspaceFor(*account, data_.records, data_.cursor, now);
  // Copied out before workspace is moved into the reply below.
  json user = workspace["user"];
  return {200,
          {{"ok", true},
           {"message", "Signed in."},
           {"access_token", *token},
           {"offline_grant_expires_at", session.offline_grant_expires_at},
           {"bootstrap", std::move(workspace)},
           {"user", std::move(user)}}};
}

CloudReply CloudState::Bootstrap(std::string_view access_token) {
  // Held until the workspace is built, since WorkspaceFor is handed data_.records directly and the
  // cursor has to belong to the same state.
  std::lock_guard lock(mutex_);
  const Account* account = AccountFor(access_token);
  if (account == nullptr) return Refusal(401, kExpiredSessionMessage);
  return {200,
          {{"ok", true},
           {"bootstrap",
            school_.WorkspaceFor(*account, data_.records, data_.cursor, settings_.clock())}}};
}

// Gives each mutation its own verdict, so one refused change does not stop the rest. The token is
// checked before the body, which means an unknown session gets 401 even when the body is
// malformed.
CloudReply CloudState::Sync(std::string_view access_token, const json& body) {
  std::lock_guard lock(mutex_);
  const Account* account = AccountFor(access_token);
  if (account == nullptr) return Refusal(401, kExpiredSessionMessage);
  if (body.is_discarded()) return Refusal(400, kNotJsonMessage);
  auto request = ParseSyncRequest(body);
  if (!request) return Refusal(400, request.error());

  const Instant now = settings_.clock();
  // Mutations are judged against this copy, so later ones see the effect of earlier ones in the
  // same request. Two different changes to one record, both made against version 3, end with the
  // first accepted as version 4 and the second in conflict.
  Data next = data_;
  json accepted = json::array();
  json rejected = json::array();
  json conflicts = json::array();
  bool changed = false;

  for (const json& mutation : request->mutations) {
    auto change = CheckMutation(school_, *account, mutation, DayOf(now));
    if (!change) {
      rejected.push_back(
          {{"idempotency_key", mutation["idempotency_key"]}, {"message", change.error()}});
      continue;
    }
    const std::string& key = change->idempotency_key;
    const VerdictRule* rule = MatchingRule(settings_.verdict_rules, change->payload);
    // Reject rules come before the lookup of earlier verdicts, so they also refuse a change that
    // was accepted before. Review rules are applied after it and leave an accepted change
    // accepted.
    if (rule != nullptr && rule->kind == VerdictRule::Kind::kReject) {
      rejected.push_back({{"idempotency_key", key}, {"message", RuleMessage(*rule)}});
      continue;
    }

    // The same change delivered again (a retried or overlapping run) keeps its first verdict.
    const auto earlier = next.accepted_by_key.find(key);
    // The key alone is not enough: record and payload must match too, or the change is judged as a
    // new one. A match reports the version given at the time, even if the record has moved on, and
    // advances neither version nor cursor.
    if (earlier != next.accepted_by_key.end() && earlier->second.record_id == change->record_id &&
        earlier->second.payload == change->payload) {
      accepted.push_back({{"idempotency_key", key},
                          {"entity_id", change->record_id},
                          {"server_version", earlier->second.server_version}});
      continue;
    }

    // A record the school does not hold stays null with version 0, so a change that creates one
    // must carry base version 0. Any entity other than "attendance" is looked up among the scores.
    const json* current_record = nullptr;
    json current_json;
    std::int64_t current_version = 0;
    if (change->entity == "attendance") {
      const auto it = next.records.attendance.find(change->record_id);
      if (it != next.records.attendance.end()) {
        current_version = it->second.version;
        current_json = ToJson(it->second);
        current_record = &current_json;
      }
    } else {
      const auto it = next.records.scores.find(change->record_id);
      if (it != next.records.scores.end()) {
        current_version = it->second.version;
        current_json = ToJson(it->second);
        current_record = &current_json;
      }
    }

    // Reject rules have already left the loop, so a rule still set here means review. The change
    // is held even if its version matches, and server_record is null when there is no record yet.
    if (rule != nullptr) {  // held for review, against whatever the school holds now
      conflicts.push_back({{"idempotency_key", key},
                           {"entity", change->entity},
                           {"entity_id", change->record_id},
                           {"server_record", current_record ? *current_record : json(nullptr)},
                           {"local_payload", change->payload},
                           {"message", RuleMessage(*rule)}});
      continue;
    }
    // With the server at version 3, base 2 goes to review, base 4 is rejected below, and base 3 is
    // accepted as version 4. Reading current_record here relies on base versions of zero or more,
    // because a missing record counts as version 0.
    if (change->base_version < current_version) {
      conflicts.push_back(
          {{"idempotency_key", key},
           {"entity", change->entity},
           {"entity_id", change->record_id},
           {"server_record", *current_record},
           {"local_payload", change->payload},
           {"message", "This record was already changed on the server (version " +
                           std::to_string(current_version) +
                           "); your change was made against version " +
                           std::to_string(change->base_version) + " and needs review."}});
      continue;
    }
    if (change->base_version > current_version) {
      rejected.push_back({{"idempotency_key", key},
                          {"message", "This change was made against version " +
                                          std::to_string(change->base_version) +
                                          ", which the server has never held."}});
      continue;
    }

    const std::int64_t version = current_version + 1;
    // The lambda takes the record by value and is compiled once for each record type; if constexpr
    // keeps the assignment to the wrong map from being compiled. Version, recorder and time are
    // set here, overriding whatever the checked record carried. The assignment creates the record
    // or replaces it whole.
    std::visit(
        [&](auto record) {
          record.version = version;
          record.recorded_by = account->id;
          record.updated_at = FormatInstant(now);
          if constexpr (std::is_same_v<decltype(record), AttendanceRecord>) {
            next.records.attendance[change->record_id] = std::move(record);
          } else {
            next.records.scores[change->record_id] = std::move(record);
          }
        },
        change->record);
    // Kept so that a repeat of this change can be recognised, also within the same request. The
    // cursor moves by one for each newly accepted change.
    next.accepted_by_key[key] = {change->payload, change->record_id, version};
    ++next.cursor;
    changed = true;
    accepted.push_back(
        {{"idempotency_key", key}, {"entity_id", change->record_id}, {"server_version", version}});
  }

  // One save covers the whole request, so its accepted changes are kept together or not at all. On
  // failure the verdicts gathered so far are dropped with the copy and the caller gets a 500. A
  // request that changed nothing writes no file.
  if (changed) {
    if (auto saved = Save(next); !saved) return SaveFailure(saved.error());
    data_ = std::move(next);
  }
  // Counted before the three arrays are moved into the reply.
  std::string message = SyncSummary(accepted.size(), rejected.size(), conflicts.size());
  return {200,
          {{"ok", true},
           {"message", std::move(message)},
           {"accepted", std::move(accepted)},
           {"rejected", std::move(rejected)},
           {"conflicts", std::move(conflicts)},
           {"cursor", data_.cursor}}};
}

// Flips one past attendance record and returns its id, or an empty string when there is no record
// to change. It takes the lock itself, so a caller must not already hold it.
Result<std::string> CloudState::ChangeOneAttendanceRecord() {
  std::lock_guard lock(mutex_);
  const Instant now = settings_.clock();
  const std::string today = FormatDate(DayOf(now));
  auto& attendance = data_.records.attendance;
  // The record after the last one changed, going round the school; records of today or
  // later are left to the staff marking them.
  auto next = attendance.upper_bound(last_changed_record_);
  // The counter limits the search to one full round, and the wrap comes before the iterator is
  // read. With records A, B and C and B changed last, the order tried is C, A, B.
  for (std::size_t seen = 0; seen < attendance.size(); ++seen, ++next) {
    if (next == attendance.end()) next = attendance.begin();
    // Text comparison gives calendar order because YYYY-MM-DD has fixed widths with the largest
    // unit first.
    if (next->second.attendance_date < today) break;
  }
  // The loop can also run out without a find, leaving the iterator at the end or back on a record
  // already passed over. Testing again tells that apart from a hit, and the empty map is tested
  // first.
  if (attendance.empty() || next == attendance.end() || next->second.attendance_date >= today) {
    return std::string{};
  }

  // Changed in place and put back when the save fails: a copy of a full year's records per
  // change would cost more than the change.
  AttendanceRecord& record = next->second;
  const AttendanceRecord before = record;
  // Any status other than "present" becomes "present", so two rounds do not necessarily restore
  // the starting value. recorded_by is left as it was.
  record.status = record.status == "present" ? "absent" : "present";
  record.updated_at = FormatInstant(now);
  // With the version raised, a desktop change still based on the old one goes to review in Sync.
  ++record.version;
  ++data_.cursor;
  if (auto saved = Save(data_); !saved) {
    record = before;
    --data_.cursor;
    return Fail("The demo cloud could not save its state: " + saved.error());
  }
  // Moved on after a successful save, so a failed attempt starts from the same place next time.
  // The position is not part of the saved data.
  last_changed_record_ = next->first;
  return next->first;
}

// Reads data_ without locking, so callers must hold mutex_; locking here as well would block
// against the lock they hold. An empty or unknown token gives null.
const Account* CloudState::AccountFor(std::string_view access_token) const {
  if (access_token.empty()) return nullptr;
  const auto it = data_.sessions_by_token_digest.find(Sha256Hex(access_token));
  if (it == data_.sessions_by_token_digest.end()) return nullptr;
  return school_.FindAccount(it->second.user_id);
}

// Member names must match those Deserialize reads. Attendance and scores are written without their
// map keys, which RecordId works out again on loading; digests and idempotency keys cannot be
// derived, so they are written out.
json CloudState::Serialize(const Data& data) {
  json sessions = json::array();
  for (const auto& [digest, session] : data.sessions_by_token_digest) {
    sessions.push_back({{"token_sha256", digest},
                        {"user_id", session.user_id},
                        {"device_uuid", session.device_uuid},
                        {"device_name", session.device_name},
                        {"platform", session.platform},
                        {"issued_at", session.issued_at},
                        {"offline_grant_expires_at", session.offline_grant_expires_at}});
  }
  json attendance = json::array();
  for (const auto& [id, record] : data.records.attendance) attendance.push_back(ToJson(record));
  json scores = json::array();
  for (const auto& [id, record] : data.records.scores) scores.push_back(ToJson(record));
  json accepted = json::array();
  for (const auto& [key, change] : data.accepted_by_key) {
    accepted.push_back({{"idempotency_key", key},
                        {"payload", change.payload},
                        {"record_id", change.record_id},
                        {"server_version", change.server_version}});
  }
  return {{"format", kStateFormat},
          {"anchor_date", FormatDate(data.anchor)},
          {"cursor", data.cursor},
          {"sessions", std::move(sessions)},
          {"attendance", std::move(attendance)},
          {"scores", std::move(scores)},
          {"accepted", std::move(accepted)}};
}

// Stops at the first problem and refuses the whole file, so a partly read state never replaces the
// saved one. The school must be the one generated from this file's anchor date, since it supplies
// the anchor and the known users and learners.
Result<CloudState::Data> CloudState::Deserialize(const json& in, const DemoSchool& school) {
  if (!in.is_object()) return Fail("it does not hold a JSON object");
  // A missing member falls back to null, which differs from the number, so it is refused like a
  // wrong format.
  if (in.value("format", json{}) != json(kStateFormat)) {
    return Fail("\"format\" is not " + std::to_string(kStateFormat));
  }
  Data data;
  data.anchor = school.anchor;
  const auto cursor = in.find("cursor");
  // The type is tested before the value is read. A cursor written as 5.0 is a floating-point
  // number to the parser and is refused.
  if (cursor == in.end() || !cursor->is_number_integer() || cursor->get<std::int64_t>() < 0) {
    return Fail("\"cursor\" is not a whole number of zero or more");
  }
  data.cursor = cursor->get<std::int64_t>();

  // Returns a pointer into the parsed document to avoid copying long lists; it is valid while that
  // document lives.
  auto list = [&](const char* name) -> Result<const json*> {
    const auto it = in.find(name);
    if (it == in.end() || !it->is_array())
      return Fail(std::string{"\""} + name + "\" is not a list");
    return &*it;
  };

  auto sessions = list("sessions");
  if (!sessions) return Fail(sessions.error());
  for (const json& item : **sessions) {
    if (!item.is_object()) return Fail("a session is not an object");
    DeviceSession session;
    std::string digest;
    // Each pair ties a destination to its member name, so a new text field needs one more pair
    // here and one more member in Serialize.
    for (auto [field, name] :
         {std::pair{&digest, "token_sha256"}, std::pair{&session.user_id, "user_id"},
          std::pair{&session.device_uuid, "device_uuid"},
          std::pair{&session.device_name, "device_name"}, std::pair{&session.platform, "platform"},
          std::pair{&session.issued_at, "issued_at"},
          std::pair{&session.offline_grant_expires_at, "offline_grant_expires_at"}}) {
      auto text = TextOf(item, name);
      if (!text) return Fail("a session's " + text.error());
      *field = std::move(*text);
    }
    // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal characters.
    if (digest.size() != 64) return Fail("a session's \"token_sha256\" is not a SHA-256 digest");
    if (school.FindAccount(session.user_id) == nullptr) {
      return Fail("a session names the unknown user " + session.user_id);
    }
    data.sessions_by_token_digest[digest] = std::move(session);
  }

  auto known_learner = [&](const std::string& student_id) -> Result<void> {
    if (school.FindStudent(student_id) == nullptr) {
      return Fail("a record names the unknown learner " + student_id);
    }
    return {};
  };
  auto attendance = list("attendance");
  if (!attendance) return Fail(attendance.error());
  for (const json& item : **attendance) {
    auto record = AttendanceFromJson(item);
    if (!record) return Fail(record.error());
    if (auto known = known_learner(record->student_id); !known) return Fail(known.error());
    // RecordId is computed before the record's contents are moved, because std::move by itself
    // moves nothing until the assignment runs. If two entries share an id, the later one wins.
    data.records.attendance[RecordId(*record)] = std::move(*record);
  }
  auto scores = list("scores");
  if (!scores) return Fail(scores.error());
  for (const json& item : **scores) {
    auto record = ScoreFromJson(item);
    if (!record) return Fail(record.error());
    if (auto known = known_learner(record->student_id); !known) return Fail(known.error());
    data.records.scores[RecordId(*record)] = std::move(*record);
  }

  auto accepted = list("accepted");
  if (!accepted) return Fail(accepted.error());
  for (const json& item : **accepted) {
    if (!item.is_object()) return Fail("an accepted change is not an object");
    auto key = TextOf(item, "idempotency_key");
    auto record_id = TextOf(item, "record_id");
    const auto payload = item.find("payload");
    const auto version = item.find("server_version");
    // All four parts are tested before any is read, and the number test comes last because it
    // needs the version to exist.
    if (!key || !record_id || payload == item.end() || version == item.end() ||
        !version->is_number_integer()) {
      return Fail("an accepted change lacks its key, record, payload or version");
    }
    // The payload is kept as it stands, because Sync compares it whole with the payload of a
    // repeated change.
    data.accepted_by_key[*key] = {*payload, *record_id, version->get<std::int64_t>()};
  }
  return data;
}

Result<json> CloudState::ReadStateFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return Fail(std::strerror(errno));
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) return Fail("reading failed");
  // With exceptions turned off, the parser returns a discarded value for bad input. An empty file
  // ends that way too and is reported as invalid JSON.
  json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Fail("it is not valid JSON");
  return parsed;
}

// Writes the data it is given, not data_, so callers can save a copy before adopting it. Once the
// state is shared, callers must hold mutex_: the temporary name is fixed, and two saves at once
// would write into the same file.
Result<void> CloudState::Save(const Data& data) const {
  if (settings_.state_file.empty()) return {};
  const std::string text = Serialize(data).dump(1);
  // Placed beside the state file because rename cannot replace a file across file systems.
  const std::filesystem::path temporary = settings_.state_file.string() + ".tmp";

  // Tokens are kept only as digests, but the file still names the school's devices: owner only.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(temporary.string() + ": " + std::strerror(errno));
  // A failure before the rename leaves the previous state file in place. A leftover temporary file
  // does no harm, as the next save truncates it.
  if (auto written = WriteWhole(fd.get(), text); !written) {
    return Fail(temporary.string() + ": " + written.error());
  }
  // The contents must reach the disk before the rename, or a power loss could leave the final name
  // on an incomplete file. If fsync fails, Close is skipped and the destructor closes the
  // descriptor.
  if (::fsync(fd.get()) != 0 || fd.Close() != 0) {
    return Fail(temporary.string() + ": " + std::strerror(errno));
  }
  // rename replaces the old file in one step, so a crash leaves either the old or the new state.
  if (::rename(temporary.c_str(), settings_.state_file.c_str()) != 0) {
    return Fail(settings_.state_file.string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace kelvora::cloud_demo
