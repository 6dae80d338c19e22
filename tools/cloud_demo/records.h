// The school records that staff change through the sync endpoint: one attendance mark per
// learner and day, and one draft score per learner, subject, assessment component and term.
// Each record carries a version that grows by one with every accepted change; a change made
// against an older version is a conflict. Plain values; the owner (CloudState) guards them.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "vault/result.h"

namespace kelvora::cloud_demo {

struct AttendanceRecord {
  std::string student_id;
  std::string class_id;
  std::string arm_id;  // empty for a class without arms
  std::string term_id;
  std::string attendance_date;  // YYYY-MM-DD
  std::string status;           // "present", "absent" or "excused"
  std::string remarks;
  std::string recorded_by;  // user id
  std::string updated_at;   // RFC 3339
  std::int64_t version = 0;
};

struct ScoreRecord {
  std::string student_id;
  std::string class_id;
  std::string arm_id;  // empty for a class without arms
  std::string subject_id;
  std::string assessment_component_id;
  std::string term_id;
  double score = 0;
  std::string recorded_by;
  std::string updated_at;
  std::int64_t version = 0;
};

// Record ids follow from what identifies the record, so a change can name the record it
// addresses before the record exists.
std::string RecordId(const AttendanceRecord& record);
std::string RecordId(const ScoreRecord& record);

// The JSON form shown in workspace documents, conflict answers and the state file.
nlohmann::json ToJson(const AttendanceRecord& record);
nlohmann::json ToJson(const ScoreRecord& record);
Result<AttendanceRecord> AttendanceFromJson(const nlohmann::json& json);
Result<ScoreRecord> ScoreFromJson(const nlohmann::json& json);

// Every record of the school, keyed by record id.
struct SchoolRecords {
  std::map<std::string, AttendanceRecord> attendance;
  std::map<std::string, ScoreRecord> scores;
};

}  // namespace kelvora::cloud_demo
