/*
 * Derives the ids of attendance and score records and converts the records to JSON and back. An id
 * is computed from a record's own fields and never stored in it: ToJson writes it out, and the
 * readers ignore it. Each ToJson and its reader must use the same member names, or records written
 * by one are refused by the other. The readers check presence and type, not whether the values
 * suit the school.
 */
#include "records.h"

#include <cmath>
#include <tuple>

namespace kelvora::cloud_demo {
namespace {

using nlohmann::json;

// Whole scores are written as integers so that 15 reads back as 15, not 15.0.
json ScoreNumber(double score) {
  // The size limit keeps the cast within std::int64_t and in the range where a double holds whole
  // numbers exactly. It also excludes infinity, which equals its own truncation; NaN already fails
  // the first comparison.
  if (std::trunc(score) == score && std::fabs(score) < 1e15) {
    return static_cast<std::int64_t>(score);
  }
  return score;
}

// Reads one string member; `optional` members may be absent and then read as empty.
Result<std::string> Text(const json& object, const char* name, bool optional = false) {
  const auto it = object.find(name);
  if (it == object.end()) {
    if (optional) return std::string{};
    return Fail(std::string{"record has no \""} + name + "\"");
  }
  // A JSON null is present but not text, so it fails here even for an optional member.
  if (!it->is_string()) return Fail(std::string{"record member \""} + name + "\" is not text");
  return it->get<std::string>();
}

Result<std::int64_t> Version(const json& object) {
  const auto it = object.find("version");
  // Checks the type before get(), which throws on a value that is not a number. Zero is refused
  // because the lowest version is 1.
  if (it == object.end() || !it->is_number_integer() || it->get<std::int64_t>() < 1) {
    return Fail("record has no positive whole \"version\"");
  }
  return it->get<std::int64_t>();
}

}  // namespace

// Only learner and date count, so a second mark for the same day addresses the same record,
// whatever its status, class or term.
std::string RecordId(const AttendanceRecord& record) {
  return "att-" + record.student_id + "-" + record.attendance_date;
}

// The term is part of the id, so the same component scored in two terms gives two records.
std::string RecordId(const ScoreRecord& record) {
  return "scr-" + record.student_id + "-" + record.subject_id + "-" +
         record.assessment_component_id + "-" + record.term_id;
}

json ToJson(const AttendanceRecord& record) {
  json out = {{"id", RecordId(record)},
              {"student_id", record.student_id},
              {"class_id", record.class_id},
              {"term_id", record.term_id},
              {"attendance_date", record.attendance_date},
              {"status", record.status},
              {"remarks", record.remarks},
              {"recorded_by", record.recorded_by},
              {"updated_at", record.updated_at},
              {"version", record.version}};
  // Left out when empty; the reader turns an absent arm_id back into an empty string, so the round
  // trip loses nothing.
  if (!record.arm_id.empty()) out["arm_id"] = record.arm_id;
  return out;
}

json ToJson(const ScoreRecord& record) {
  json out = {{"id", RecordId(record)},
              {"student_id", record.student_id},
              {"class_id", record.class_id},
              {"subject_id", record.subject_id},
              {"assessment_component_id", record.assessment_component_id},
              {"term_id", record.term_id},
              {"score", ScoreNumber(record.score)},
              {"recorded_by", record.recorded_by},
              {"updated_at", record.updated_at},
              {"version", record.version}};
  if (!record.arm_id.empty()) out["arm_id"] = record.arm_id;
  return out;
}

Result<AttendanceRecord> AttendanceFromJson(const json& in) {
  if (!in.is_object()) return Fail("attendance record is not an object");
  AttendanceRecord record;
  // Each row holds a pointer to the field to fill, its member name and whether it may be absent.
  // The rows are copies, but their pointers still reach `record`. A new text field needs a row
  // here and an entry in ToJson.
  for (auto [field, name, optional] :
       {std::tuple{&record.student_id, "student_id", false},
        std::tuple{&record.class_id, "class_id", false}, std::tuple{&record.arm_id, "arm_id", true},
        std::tuple{&record.term_id, "term_id", false},
        std::tuple{&record.attendance_date, "attendance_date", false},
        std::tuple{&record.status, "status", false}, std::tuple{&record.remarks, "remarks", true},
        std::tuple{&record.recorded_by, "recorded_by", false},
        std::tuple{&record.updated_at, "updated_at", false}}) {
    // The first bad member ends the read, and the partly filled record is dropped.
    auto text = Text(in, name, optional);
    if (!text) return Fail(text.error());
    *field = std::move(*text);
  }
  auto version = Version(in);
  if (!version) return Fail(version.error());
  record.version = *version;
  return record;
}

Result<ScoreRecord> ScoreFromJson(const json& in) {
  if (!in.is_object()) return Fail("score record is not an object");
  ScoreRecord record;
  for (auto [field, name, optional] :
       {std::tuple{&record.student_id, "student_id", false},
        std::tuple{&record.class_id, "class_id", false}, std::tuple{&record.arm_id, "arm_id", true},
        std::tuple{&record.subject_id, "subject_id", false},
        std::tuple{&record.assessment_component_id, "assessment_component_id", false},
        std::tuple{&record.term_id, "term_id", false},
        std::tuple{&record.recorded_by, "recorded_by", false},
        std::tuple{&record.updated_at, "updated_at", false}}) {
    auto text = Text(in, name, optional);
    if (!text) return Fail(text.error());
    *field = std::move(*text);
  }
  const auto score = in.find("score");
  // Accepts whole and fractional numbers, since ScoreNumber writes 15.0 as 15. The range is not
  // checked here, as the component's maximum is not at hand.
  if (score == in.end() || !score->is_number())
    return Fail("score record has no numeric \"score\"");
  record.score = score->get<double>();
  auto version = Version(in);
  if (!version) return Fail(version.error());
  record.version = *version;
  return record;
}

}  // namespace kelvora::cloud_demo
