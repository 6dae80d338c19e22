/*
 * Builds a school from a few counts, loads it into a keyed database in a new temporary folder, and
 * deletes that folder when the owning object is destroyed. Create makes the folder and the
 * connections, then Fill saves the generated document, inserts rows already marked as synced and
 * queues the waiting changes one by one. Ids, classes and dates all follow from running indexes by
 * integer arithmetic, so the document and the queue refer to the same learners. Fill needs an open
 * vault, and it lowers SQLite's durability for its writes until its last steps.
 */
#include "school_vault.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cloud/workspace_save.h"
#include "offline/change_queue.h"
#include "vault/document_rows.h"
#include "vault/random_id.h"
#include "vault/schema.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora::bench {
namespace {

constexpr int kLearnersPerArm = 25;
constexpr int kArmsPerClass = 2;
constexpr const char* kTerm = "term-2025-1";

// The width is a minimum: shorter numbers are padded with zeros and longer ones keep all their
// digits, so ids stay distinct. Numbered("cls", 7, 3) gives "cls-007". The text is cut at 47
// characters, so prefixes must stay short.
std::string Numbered(const char* prefix, int number, int width = 5) {
  char text[48];
  std::snprintf(text, sizeof text, "%s-%0*d", prefix, width, number);
  return text;
}

// School days from Monday 6 January 2025, five a week.
std::string SchoolDay(int index) {
  using namespace std::chrono;
  // Each full group of five indexes moves on a whole week, and the remainder picks Monday to
  // Friday. Index 7 gives 7 / 5 * 7 + 7 % 5 = 9 days after the 6th, which is Wednesday 15 January.
  const sys_days day = sys_days(year{2025} / January / 6) + days(index / 5 * 7 + index % 5);
  const year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

struct Placement {
  std::string student_id, class_id, arm_id;
};

// The one rule for where a learner sits, shared by the document and both kinds of queue rows so
// that their ids agree. Learner 60 falls in arm 60 / 25 = 2 and class 2 / 2 = 1, giving "arm-002"
// and "cls-001".
Placement Place(int learner) {
  const int arm = learner / kLearnersPerArm;
  return {Numbered("stu", learner), Numbered("cls", arm / kArmsPerClass, 3),
          Numbered("arm", arm, 3)};
}

Result<Database> OpenWithPageSize(const std::filesystem::path& folder, SecretStore& secrets,
                                  int page_size) {
  auto db = Database::Open(folder / kVaultFileName);
  if (!db) return Fail(db.error());
  // The key is stored before it is applied, so a failed write to the secret store stops here and
  // no database is left under a key that nobody holds. Keying comes before the schema, whose
  // statements are the first to write pages.
  const std::string key = NewUuidV4Plain() + NewUuidV4Plain();
  if (auto written = secrets.Write(kDatabaseKeyAccount, key); !written) {
    return Fail(written.error());
  }
  if (auto keyed = KeyConnection(*db, key, page_size); !keyed) return Fail(keyed.error());
  if (auto schema = db->Execute(kSchemaBatch); !schema) return Fail(schema.error());
  return db;
}

}  // namespace

nlohmann::json SchoolDocument(const SchoolShape& shape) {
  using nlohmann::json;
  // Rounds up, so a partly filled last arm still exists for its learners: 51 learners give (51 +
  // 24) / 25 = 3 arms.
  const int arms = (shape.learners + kLearnersPerArm - 1) / kLearnersPerArm;
  json classes = json::array();
  for (int arm = 0; arm < arms; ++arm) {
    // Arm 0 always opens a class, so classes.back() below has an element to add to. Arms 0 and 1
    // go into the first class, arm 2 opens the second.
    if (arm % kArmsPerClass == 0) {
      classes.push_back({{"id", Numbered("cls", arm / kArmsPerClass, 3)},
                         {"name", "Year " + std::to_string(arm / kArmsPerClass + 1)},
                         {"arms", json::array()}});
    }
    classes.back()["arms"].push_back(
        {{"id", Numbered("arm", arm, 3)}, {"name", std::string(1, 'A' + arm % kArmsPerClass)}});
  }
  json subjects = json::array();
  for (int subject = 0; subject < 12; ++subject) {
    subjects.push_back(
        {{"id", Numbered("sub", subject, 2)}, {"name", "Subject " + std::to_string(subject + 1)}});
  }
  json students = json::array();
  for (int learner = 0; learner < shape.learners; ++learner) {
    const Placement place = Place(learner);
    students.push_back({{"id", place.student_id},
                        {"admission_number", Numbered("KV/2025", learner, 5)},
                        {"first_name", "Learner"},
                        {"last_name", "Number " + std::to_string(learner)},
                        {"gender", learner % 2 == 0 ? "F" : "M"},
                        {"class_id", place.class_id},
                        {"arm_id", place.arm_id}});
  }
  static const char* const kStatuses[] = {"present", "present", "present", "late", "absent"};
  json attendance = json::array();
  for (int entry = 0; entry < shape.attendance_entries; ++entry) {
    // Entries run through all learners before the day moves on, so each learner has at most one
    // entry a day. With 50 learners, entry 120 is learner 20 on day index 2. The learner count
    // must be above zero whenever there are entries.
    const int learner = entry % shape.learners;
    const Placement place = Place(learner);
    attendance.push_back({{"id", Numbered("att", entry, 7)},
                          {"student_id", place.student_id},
                          {"class_id", place.class_id},
                          {"arm_id", place.arm_id},
                          {"term_id", kTerm},
                          {"attendance_date", SchoolDay(entry / shape.learners)},
                          {"status", kStatuses[entry % 5]},
                          {"remarks", entry % 17 == 0 ? "Arrived after assembly" : ""}});
  }
  json scores = json::array();
  for (int learner = 0; learner < shape.learners; ++learner) {
    const Placement place = Place(learner);
    for (int subject = 0; subject < 3; ++subject) {
      // Three ids are set aside per learner, so they never collide: learner 4 with subject 1 gets
      // number 13.
      scores.push_back({{"id", Numbered("scr", learner * 3 + subject, 7)},
                        {"student_id", place.student_id},
                        {"class_id", place.class_id},
                        {"arm_id", place.arm_id},
                        {"subject_id", Numbered("sub", subject, 2)},
                        {"assessment_component_id", "ca-1"},
                        {"term_id", kTerm},
                        {"score", 40 + (learner * 7 + subject * 3) % 60}});
    }
  }
  return {
      {"school", {{"id", "sch-0001"}, {"name", "Kelvora Hill School"}, {"motto", "Learn"}}},
      {"user",
       {{"id", "usr-00001"},
        {"school_id", "sch-0001"},
        {"name", "A. Teacher"},
        {"role", "teacher"}}},
      {"access", {{"role", "teacher"}, {"all_classes", true}}},
      {"academic",
       {{"classes", classes},
        {"subjects", subjects},
        {"terms", {{{"id", kTerm}, {"name", "First term"}, {"active", true}}}},
        {"assessment_components",
         {{{"id", "ca-1"}, {"name", "Test 1"}, {"max_score", 20}},
          {{"id", "ca-2"}, {"name", "Test 2"}, {"max_score", 20}},
          {{"id", "exam"}, {"name", "Examination"}, {"max_score", 60}}}}}},
      {"students", students},
      {"attendance", attendance},
      {"scores", scores},
  };
}

Result<std::unique_ptr<SchoolVault>> SchoolVault::Create(const SchoolShape& shape,
                                                         std::optional<int> cipher_page_size) {
  // The constructor is private, so std::make_unique cannot call it. Owning the object from the
  // start means that every failed return below runs the destructor, which closes and removes
  // whatever was made so far.
  std::unique_ptr<SchoolVault> school(new SchoolVault());
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-bench-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the pattern must be writable. folder_ is set
  // only once this succeeds.
  if (mkdtemp(pattern.data()) == nullptr) return Fail("cannot make a temporary folder");
  school->folder_ = pattern;
  // The program's own vault has checkpoints off the lock; the other page size keeps SQLite's.
  Result<VaultConnections> connections = Fail("not opened");
  if (cipher_page_size) {
    auto db = OpenWithPageSize(school->folder_, school->secrets_, *cipher_page_size);
    if (!db) return Fail(db.error());
    connections = VaultConnections{std::move(*db), {}};
  } else {
    connections = OpenVaultConnections(school->folder_, school->secrets_);
  }
  if (!connections) return Fail(connections.error());
  school->vault_.emplace(std::move(*connections));
  if (auto filled = school->Fill(shape); !filled) return Fail(filled.error());
  return school;
}

SchoolVault::~SchoolVault() {
  // Members are destroyed only after this body ends, so without the reset the connections would
  // still be open while their files are deleted.
  vault_.reset();
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(folder_, ignored);
}

Result<void> SchoolVault::Fill(const SchoolShape& shape) {
  const nlohmann::json document = SchoolDocument(shape);
  std::string synchronous;
  {
    // The access lasts for this block only. The queue calls further down are given the vault
    // handle itself, and this access has been released by then.
    auto access = vault_->Lock();
    if (!access) return Fail(access.error());
    Database& db = access->db();
    if (auto saved = SaveWorkspace(db, document); !saved) return saved;
    // Measured on the text read back from the vault, not on a fresh dump, and 0 if nothing can be
    // read.
    document_bytes_ = ReadCachedDocument(db).value_or("").size();
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    if (auto granted =
            WriteStateValue(db, kStateOfflineGrant, FormatStamp(now + std::chrono::hours(24)));
        !granted) {
      return granted;
    }
    // Filling need not survive a power cut; the measurements run with the usual setting.
    auto setting = db.Prepare("PRAGMA synchronous");
    if (!setting || !*setting->Step()) return Fail("cannot read PRAGMA synchronous");
    synchronous = std::to_string(setting->Int64(0));
    // SQLite refuses to change this setting inside a transaction, so it comes before BEGIN. Failed
    // returns from here on neither restore it nor roll back, because Create then discards the
    // whole vault.
    if (auto relaxed = db.Execute("PRAGMA synchronous=OFF;"); !relaxed) return relaxed;

    // Changes an earlier run delivered, all before the waiting ones.
    if (auto begun = db.Execute("BEGIN;"); !begun) return begun;
    auto insert = db.Prepare(
        "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
        "payload,created_at_local,sync_status,synced_at) VALUES(?1,'sch-0001','usr-00001',"
        "'bench-device','attendance','upsert',?2,?3,'SYNCED',?3)");
    if (!insert) return Fail(insert.error());
    for (int change = 0; change < shape.delivered_changes; ++change) {
      const Placement place = Place(change % shape.learners);
      const std::string id = Numbered("delivered", change, 5);
      // Stamps are one second apart from midnight on 1 February 2025, so change 90 carries
      // 00:01:30. The same text goes into both time columns and into delivered_, which therefore
      // matches the stored rows exactly.
      const std::string stamp =
          FormatStamp(Instant(std::chrono::sys_days(std::chrono::year{2025} / 2 / 1)) +
                      std::chrono::seconds(change));
      const std::string payload = nlohmann::json{
          {"student_id", place.student_id},
          {"class_id", place.class_id},
          {"arm_id", place.arm_id},
          {"attendance_date", "2025-02-03"},
          {"status", "present"}}.dump();
      if (auto ran = insert->Run(id, payload, stamp); !ran) return ran;
      delivered_.emplace(id, stamp);
    }
    if (auto committed = db.Execute("COMMIT;"); !committed) return committed;
  }

  // Every waiting change is a different learner, date, subject or component, so each has an
  // operation id of its own.
  static const char* const kComponents[] = {"ca-1", "ca-2", "exam"};
  for (int change = 0; change < shape.waiting_changes; ++change) {
    const Placement place = Place(change % shape.learners);
    // Counts completed passes over the learners and so tells one learner's changes apart. For
    // scores, subject and component together repeat only after 12 * 3 = 36 rounds: round 13 gives
    // "sub-01" with "ca-2". Longer queues per learner would repeat a combination.
    const int round = change / shape.learners;
    const bool score = change % 10 >= 7;
    // Three changes in ten are scores, those ending in 7, 8 or 9. Attendance dates start at day
    // index 100, Monday 26 May 2025, beyond the 60 days at most that the preset schools have in
    // their document.
    nlohmann::json payload =
        score ? nlohmann::json{{"student_id", place.student_id},
                               {"class_id", place.class_id},
                               {"arm_id", place.arm_id},
                               {"subject_id", Numbered("sub", round % 12, 2)},
                               {"assessment_component_id", kComponents[round / 12 % 3]},
                               {"term_id", kTerm},
                               {"score", change % 21}}
              : nlohmann::json{{"student_id", place.student_id},
                               {"class_id", place.class_id},
                               {"arm_id", place.arm_id},
                               {"term_id", kTerm},
                               {"attendance_date", SchoolDay(100 + round)},
                               {"status", "present"},
                               {"remarks", ""}};
    const std::string type = score ? "score" : "attendance";
    auto queued = QueueOfflineChange(*vault_, workspace_owners_, secrets_,
                                     OfflineChange{type, std::nullopt, "upsert", 0, payload});
    if (!queued) return Fail(queued.error());
    // Moved only after the queue call has used it and succeeded. Both vectors grow together, so an
    // index means the same change in each.
    waiting_payloads_.push_back(std::move(payload));
    waiting_types_.push_back(type);
  }

  auto access = vault_->Lock();
  if (!access) return Fail(access.error());
  // The setting goes back before the checkpoint, so the checkpoint syncs as usual. TRUNCATE then
  // copies the log into the database file and empties it, so that measurements do not start with
  // the log left by filling.
  if (auto restored = access->db().Execute("PRAGMA synchronous=" + synchronous + ";"); !restored) {
    return restored;
  }
  return access->db().Execute("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace kelvora::bench
