/*
 * Turns the JSON of a sync request into typed records in two stages. ParseSyncRequest checks the
 * envelope, where one bad entry refuses the whole batch; CheckMutation then judges a single entry,
 * so its refusal concerns that entry alone. Inside CheckMutation the learner is resolved first,
 * because the attendance and score checks copy learner, class and arm from the school's student
 * and not from the payload. The record id is derived last, from the checked values. Nothing is
 * stored here, and the school is only read.
 */
#include "mutation_check.h"

#include <cmath>
#include <cstdio>

namespace kelvora::cloud_demo {
namespace {

using nlohmann::json;

// A member that is absent or JSON null; the desktop leaves out members it has no value for.
bool Missing(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null();
}

// The member as text, or nullptr when it is missing or not a string.
const std::string* TextMember(const json& object, const char* name) {
  // The returned pointer refers into `object`, so it may be used only while that JSON is alive and
  // unchanged.
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// "%g" drops trailing zeros, so a maximum of 20.0 reads "20" and 12.5 stays "12.5". It keeps six
// significant digits, which also bounds the length well below the buffer's 32 bytes.
std::string FormatScore(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The learner the payload names, once it exists and the account may work on them, and the
// class, arm and term members agree with the school's own records.
struct LearnerContext {
  // Not owned: it is the pointer FindStudent gave, and CheckLearner returns no context in which it
  // is null.
  const Student* student = nullptr;
  std::string term_id;
};

// A class or arm that is left out is simply taken from the student, but one that is given must
// match. An empty string counts as given, so "arm_id": "" passes only for a learner whose own
// arm_id is empty.
Result<LearnerContext> CheckLearner(const DemoSchool& school, const Account& account,
                                    const json& payload) {
  const std::string* student_id = TextMember(payload, "student_id");
  if (student_id == nullptr) return Fail("The change does not name a learner.");
  const Student* student = school.FindStudent(*student_id);
  if (student == nullptr) return Fail("No learner with this id exists in this school.");
  // The class comes from the student's own record, so naming another class_id in the payload
  // cannot widen what the account may change.
  if (!school.MaySeeClass(account, student->class_id)) {
    return Fail("This learner is outside your authorised classes.");
  }
  // Missing and TextMember are both needed: a class_id of 7 is not missing, yet has no text, and
  // is refused instead of being treated as left out.
  if (!Missing(payload, "class_id")) {
    const std::string* class_id = TextMember(payload, "class_id");
    if (class_id == nullptr || *class_id != student->class_id) {
      return Fail("The learner is not in the class named by the change.");
    }
  }
  if (!Missing(payload, "arm_id")) {
    const std::string* arm_id = TextMember(payload, "arm_id");
    if (arm_id == nullptr || *arm_id != student->arm_id) {
      return Fail("The learner is not in the arm named by the change.");
    }
  }
  // The active term stands unless the payload names one; a JSON null keeps it too.
  LearnerContext context{student, school.active_term_id};
  if (!Missing(payload, "term_id")) {
    const std::string* term_id = TextMember(payload, "term_id");
    if (term_id == nullptr || school.FindTerm(*term_id) == nullptr) {
      return Fail("The term named by the change does not exist.");
    }
    // The term only has to exist, not be the active one, so a change made for another term stays
    // filed under that term.
    context.term_id = *term_id;
  }
  return context;
}

Result<AttendanceRecord> CheckAttendance(const LearnerContext& learner, const json& payload,
                                         std::chrono::sys_days today) {
  const std::string* date_text = TextMember(payload, "attendance_date");
  const auto date = date_text ? ParseDate(*date_text) : std::nullopt;
  if (!date) return Fail("\"attendance_date\" must be a real date written as YYYY-MM-DD.");
  // A day of slack, because a device ahead of the server's UTC day is still on its own today.
  if (*date > today + std::chrono::days{1}) {
    // With today on the 10th, the 11th still passes and the 12th is refused. There is no limit on
    // how far back a date may lie.
    return Fail("Attendance cannot be recorded for a future date.");
  }
  const std::string* status = TextMember(payload, "status");
  // The comparison is exact, so "Present" is refused. The null test must come first, since the
  // others dereference the pointer.
  if (status == nullptr || (*status != "present" && *status != "absent" && *status != "excused")) {
    return Fail("Attendance status must be present, absent or excused.");
  }
  std::string remarks;
  if (!Missing(payload, "remarks")) {
    const std::string* text = TextMember(payload, "remarks");
    if (text == nullptr) return Fail("Attendance remarks must be text.");
    remarks = *text;
  }
  AttendanceRecord record;
  record.student_id = learner.student->id;
  record.class_id = learner.student->class_id;
  record.arm_id = learner.student->arm_id;
  record.term_id = learner.term_id;
  // `date_text` cannot be null here, because a null leaves `date` empty and has already returned.
  // The text is kept as the device wrote it and becomes part of the record id.
  record.attendance_date = *date_text;
  record.status = *status;
  record.remarks = std::move(remarks);
  return record;
}

// The subject is settled before the component, because the component is then compared with it.
Result<ScoreRecord> CheckScore(const DemoSchool& school, const LearnerContext& learner,
                               const json& payload) {
  const Student& student = *learner.student;
  const std::string* subject_id = TextMember(payload, "subject_id");
  if (subject_id == nullptr || school.FindSubject(*subject_id) == nullptr) {
    return Fail("The subject named by the change does not exist.");
  }
  if (!school.TeachesSubject(*subject_id, student.class_id, student.arm_id)) {
    return Fail("This subject is not taught in the learner's class.");
  }
  const std::string* component_id = TextMember(payload, "assessment_component_id");
  const Component* component = component_id ? school.FindComponent(*component_id) : nullptr;
  if (component == nullptr) {
    return Fail("The assessment component named by the change does not exist.");
  }
  // An empty subject_id on a component means it is not tied to one subject; an empty class_id
  // below works the same way for classes.
  if (!component->subject_id.empty() && component->subject_id != *subject_id) {
    return Fail("This assessment component belongs to another subject.");
  }
  if (!component->class_id.empty() && component->class_id != student.class_id) {
    return Fail("This assessment component belongs to another class.");
  }
  const auto score = payload.find("score");
  if (score == payload.end() || !score->is_number()) return Fail("The score must be a number.");
  const double value = score->get<double>();
  // Must precede the range tests: NaN compares false with both bounds and would pass them.
  if (!std::isfinite(value)) return Fail("The score must be a number.");
  if (value < 0) return Fail("The score cannot be below 0.");
  // Both ends are allowed. With a maximum of 20, the scores 0 and 20 pass and 20.5 is refused.
  if (value > component->max_score) {
    return Fail("The score cannot be above " + FormatScore(component->max_score) + " for " +
                component->name + ".");
  }
  ScoreRecord record;
  record.student_id = student.id;
  record.class_id = student.class_id;
  record.arm_id = student.arm_id;
  record.subject_id = *subject_id;
  record.assessment_component_id = component->id;
  record.term_id = learner.term_id;
  record.score = value;
  return record;
}

}  // namespace

// Looks only at the shape of the request, not at what the changes mean. Repeated idempotency keys
// pass here.
Result<SyncRequest> ParseSyncRequest(const json& body) {
  if (!body.is_object()) return Fail("The sync request must be a JSON object.");
  SyncRequest request;
  // Only an absent cursor leaves the default 0; an explicit null is refused, unlike the optional
  // members of a mutation.
  if (const auto cursor = body.find("cursor"); cursor != body.end()) {
    if (!cursor->is_number_integer()) return Fail("The sync \"cursor\" must be a whole number.");
    request.cursor = cursor->get<std::int64_t>();
  }
  const auto mutations = body.find("mutations");
  if (mutations == body.end() || !mutations->is_array()) {
    return Fail("The sync request needs a \"mutations\" list.");
  }
  // Tested before the loop, so an oversized list is turned away without copying its entries.
  // Exactly kMaxMutationsPerSync changes still pass.
  if (mutations->size() > kMaxMutationsPerSync) {
    return Fail("A sync request may carry at most " + std::to_string(kMaxMutationsPerSync) +
                " changes.");
  }
  for (std::size_t i = 0; i < mutations->size(); ++i) {
    const json& mutation = (*mutations)[i];
    const std::string* key =
        mutation.is_object() ? TextMember(mutation, "idempotency_key") : nullptr;
    if (key == nullptr || key->empty()) {
      // Counted from one for the reader: index 0 is reported as "Change 1".
      return Fail("Change " + std::to_string(i + 1) + " has no \"idempotency_key\".");
    }
    request.mutations.push_back(mutation);
  }
  return request;
}

Result<CheckedChange> CheckMutation(const DemoSchool& school, const Account& account,
                                    const json& mutation, std::chrono::sys_days today) {
  CheckedChange change;
  // Relies on ParseSyncRequest having accepted the mutation; at() or get() throws if the key is
  // absent or not a string.
  change.idempotency_key = mutation.at("idempotency_key").get<std::string>();

  const std::string* entity = TextMember(mutation, "entity");
  if (entity == nullptr || (*entity != "attendance" && *entity != "score")) {
    return Fail("Only attendance and score changes can be synchronized from a device.");
  }
  change.entity = *entity;
  // A change without an operation is taken as an upsert.
  if (!Missing(mutation, "operation")) {
    const std::string* operation = TextMember(mutation, "operation");
    if (operation == nullptr || *operation != "upsert") {
      return Fail("Only the \"upsert\" operation is supported for offline changes.");
    }
  }
  const auto base_version = mutation.find("base_version");
  // The type test comes before get(), which throws on a value that is not a number. Zero is
  // allowed although records read back from JSON start at version 1.
  if (base_version == mutation.end() || !base_version->is_number_integer() ||
      base_version->get<std::int64_t>() < 0) {
    return Fail("\"base_version\" must be a whole number of zero or more.");
  }
  change.base_version = base_version->get<std::int64_t>();
  const auto payload = mutation.find("payload");
  if (payload == mutation.end() || !payload->is_object()) {
    return Fail("The change has no payload object.");
  }
  // The payload is copied whole, including members that no check here reads.
  change.payload = *payload;

  auto learner = CheckLearner(school, account, *payload);
  if (!learner) return Fail(learner.error());
  if (change.entity == "attendance") {
    auto record = CheckAttendance(*learner, *payload, today);
    if (!record) return Fail(record.error());
    // The id has to be built before the record is moved from on the next line.
    change.record_id = RecordId(*record);
    change.record = std::move(*record);
  } else {
    auto record = CheckScore(school, *learner, *payload);
    if (!record) return Fail(record.error());
    change.record_id = RecordId(*record);
    change.record = std::move(*record);
  }

  if (!Missing(mutation, "entity_id")) {
    const std::string* entity_id = TextMember(mutation, "entity_id");
    // The device may leave entity_id out, but if given it must equal the derived id, for example
    // "att-stu-002-" followed by the attendance date.
    if (entity_id == nullptr || *entity_id != change.record_id) {
      return Fail("\"entity_id\" does not name the record this change addresses.");
    }
  }
  return change;
}

}  // namespace kelvora::cloud_demo
