// The generated school and what each account's workspace document shows of it.
#include "demo_school.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvora::cloud_demo {
namespace {

using namespace std::chrono;
using nlohmann::json;

// The schools in this file are generated for this fixed day, because the literal dates and counts
// below are worked out from it. The five school days before it are 26, 27 and 28 February and 3
// and 4 March. Moving it means working those expectations out again.
const sys_days kAnchor = sys_days{2025y / March / 5};  // a Wednesday
const Instant kNow = kAnchor + 10h;

// Each test gets its own generated school and the records seeded from it, since GoogleTest builds
// a new fixture per test. Tests compare these two members with the workspace document that
// WorkspaceOf builds from them.
class DemoSchoolTest : public ::testing::Test {
 protected:
  // Builds the document for the account with this email, as of kNow. The 7 is the cursor, picked
  // so that a test can recognise it in the document.
  json WorkspaceOf(std::string_view email) {
    const Account* account = school_.FindAccountByEmail(email);
    EXPECT_NE(account, nullptr) << email;
    return school_.WorkspaceFor(*account, records_, 7, kNow);
  }

  // Must stay declared before records_: members are initialised in the order of declaration, and
  // records_ is seeded from this school.
  DemoSchool school_ = DemoSchool::Generate(kAnchor, DemoPasswords{});
  SchoolRecords records_ = school_.SeedRecords();
};

// Collects one text member of each item. Equal values collapse into one, so the result shows which
// ids occur but not how often. An item without the member makes at() throw, which fails the test.
std::set<std::string> Ids(const json& list, const char* member = "id") {
  std::set<std::string> ids;
  for (const json& item : list) ids.insert(item.at(member).get<std::string>());
  return ids;
}

TEST_F(DemoSchoolTest, SameSeedAndAnchorGiveTheSameSchool) {
  const DemoSchool again = DemoSchool::Generate(kAnchor, DemoPasswords{});
  // An ASSERT, because the loop indexes both lists with the same i.
  ASSERT_EQ(again.students.size(), school_.students.size());
  for (std::size_t i = 0; i < school_.students.size(); ++i) {
    EXPECT_EQ(again.students[i].first_name, school_.students[i].first_name);
    EXPECT_EQ(again.students[i].middle_name, school_.students[i].middle_name);
    EXPECT_EQ(again.students[i].last_name, school_.students[i].last_name);
    EXPECT_EQ(again.students[i].admission_no, school_.students[i].admission_no);
  }
  // Compares the first attendance record of both schools in JSON form, so the generated marks are
  // covered as well as the names.
  EXPECT_EQ(json(ToJson(again.SeedRecords().attendance.begin()->second)),
            json(ToJson(records_.attendance.begin()->second)));
}

TEST_F(DemoSchoolTest, LearnersAreVariedAndUniquelyNamed) {
  EXPECT_EQ(school_.students.size(), 100u);
  std::set<std::string> ids, names, admission_numbers;
  int without_middle = 0, without_admission = 0, without_arm = 0;
  for (const Student& student : school_.students) {
    ids.insert(student.id);
    // The whole triple has to be unique. Two learners may share a first and last name as long as
    // their middle names differ.
    names.insert(student.first_name + " " + student.middle_name + " " + student.last_name);
    if (!student.admission_no.empty()) admission_numbers.insert(student.admission_no);
    // The comparisons yield 0 or 1, so each sum counts the learners that lack the value.
    without_middle += student.middle_name.empty();
    without_admission += student.admission_no.empty();
    without_arm += student.arm_id.empty();
    EXPECT_NE(school_.FindClass(student.class_id), nullptr);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(names.size(), 100u);
  // Empty numbers were left out of the set, so this holds only if the others are all different:
  // with 8 learners lacking one, 92 distinct numbers must remain.
  EXPECT_EQ(admission_numbers.size(), 100u - without_admission);
  // Bounds instead of exact counts: the demo data must contain learners with gaps, but how many is
  // left to the generator. For arms, learners with and without one must both occur.
  EXPECT_GT(without_middle, 10);
  EXPECT_GT(without_admission, 0);
  EXPECT_GT(without_arm, 0);
  EXPECT_LT(without_arm, 100);
}

TEST_F(DemoSchoolTest, ActiveTermBeganWeeksAgoAndNothingIsRecordedForToday) {
  const Term* term = school_.FindTerm(school_.active_term_id);
  ASSERT_NE(term, nullptr);
  // The start must lie from 35 to 41 days back. Together with the Monday below, that leaves one
  // date for this anchor: 27 January, 37 days earlier.
  EXPECT_GE(kAnchor - term->starts_on, days{35});
  EXPECT_LT(kAnchor - term->starts_on, days{42});
  EXPECT_EQ(weekday{term->starts_on}, Monday);

  std::map<std::string, int> marks_by_date;
  // A seeded record starts at version 1 and is stored under the id that RecordId derives from its
  // contents.
  for (const auto& [id, record] : records_.attendance) {
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(RecordId(record), id);
    ++marks_by_date[record.attendance_date];
  }
  EXPECT_FALSE(marks_by_date.contains(FormatDate(kAnchor)));
  // Wed 26 Feb to Tue 4 Mar: five school days. On the last, every other learner of each class
  // of 25 is recorded: 13 per class.
  ASSERT_EQ(marks_by_date.size(), 5u);
  // Operator[] would add a missing date with a count of zero, so the number of dates is asserted
  // before these lookups.
  EXPECT_EQ(marks_by_date["2025-02-28"], 100);
  EXPECT_FALSE(marks_by_date.contains("2025-03-01"));  // a Saturday
  EXPECT_EQ(marks_by_date["2025-03-04"], 52);
}

// The class set of each case is used twice: as the exact list of classes expected, and as the
// filter that arms, subject pairs, learners and components must pass.
TEST_F(DemoSchoolTest, TeacherSeesOnlyTheirOwnClasses) {
  struct Case {
    std::string_view email;
    std::set<std::string> classes;
    bool is_admin;
  };
  for (const Case& c : {Case{kTeacherOneEmail, {"cls-jss1"}, false},
                        Case{kTeacherTwoEmail, {"cls-jss2", "cls-ss1"}, false},
                        Case{kAdminEmail, {"cls-jss1", "cls-jss2", "cls-ss1", "cls-ss2"}, true}}) {
    SCOPED_TRACE(c.email);
    const json doc = WorkspaceOf(c.email);
    EXPECT_EQ(doc["access"]["is_admin"], c.is_admin);
    EXPECT_EQ(Ids(doc["academic"]["classes"]), c.classes);
    for (const json& arm : doc["academic"]["arms"])
      EXPECT_TRUE(c.classes.contains(arm["class_id"]));
    for (const json& pair : doc["academic"]["subject_pairs"]) {
      EXPECT_TRUE(c.classes.contains(pair["class_id"]));
    }
    std::set<std::string> students;
    for (const json& student : doc["students"]) {
      EXPECT_TRUE(c.classes.contains(student["current_class_id"]));
      students.insert(student["id"]);
    }
    // Counted from the school itself. The loop above shows that no foreign learner is listed; the
    // equal count shows that none of the account's own is missing.
    std::size_t expected_students = 0;
    for (const Student& student : school_.students) {
      expected_students += c.classes.contains(student.class_id);
    }
    EXPECT_EQ(students.size(), expected_students);
    for (const char* list : {"attendance", "scores"}) {
      for (const json& record : doc[list]) EXPECT_TRUE(students.contains(record["student_id"]));
    }
    for (const json& component : doc["academic"]["components"]) {
      // The class is optional on a component, so only those that name one are checked.
      if (component.contains("class_id")) {
        EXPECT_TRUE(c.classes.contains(component["class_id"]));
      }
    }
  }
  // Records of learners of other classes exist, so the teacher's lists really were filtered.
  EXPECT_LT(WorkspaceOf(kTeacherOneEmail)["attendance"].size(), records_.attendance.size());
}

TEST_F(DemoSchoolTest, WorkspaceCarriesEveryMemberTheInterfaceReadsAsText) {
  const json doc = WorkspaceOf(kTeacherOneEmail);
  EXPECT_EQ(doc["school"]["name"], "Kelvora Demo Academy");
  EXPECT_EQ(doc["user"]["id"], "usr-teacher-one");
  EXPECT_EQ(doc["user"]["school_id"], "sch-kda");
  EXPECT_TRUE(doc["user"]["name"].is_string());
  EXPECT_EQ(doc["user"]["roles"], json({"teacher"}));
  EXPECT_EQ(doc["cursor"], 7);

  const json& academic = doc["academic"];
  // An ASSERT in here leaves the lambda, not the test, so the remaining lists are still checked.
  // The list must not be empty, or the loop would pass without checking anything.
  auto expect_text_members = [](const json& list, std::initializer_list<const char*> members) {
    ASSERT_TRUE(list.is_array());
    ASSERT_FALSE(list.empty());
    for (const json& item : list) {
      for (const char* member : members) EXPECT_TRUE(item[member].is_string()) << member << item;
    }
  };
  expect_text_members(academic["classes"], {"id", "name"});
  expect_text_members(academic["arms"], {"id", "name", "class_id"});
  expect_text_members(academic["subjects"], {"id", "name"});
  expect_text_members(academic["subject_pairs"], {"class_id", "subject_id"});
  expect_text_members(academic["terms"], {"id", "name", "starts_on"});
  expect_text_members(academic["sessions"], {"id", "name"});
  expect_text_members(academic["components"], {"id", "name"});
  expect_text_members(doc["students"],
                      {"id", "first_name", "last_name", "current_class_id", "class_name"});
  expect_text_members(doc["attendance"],
                      {"id", "student_id", "class_id", "attendance_date", "status"});
  // The active ids must point into the lists sent along with them.
  EXPECT_EQ(Ids(academic["terms"]).count(academic["active_term_id"]), 1u);
  EXPECT_EQ(Ids(academic["sessions"]).count(academic["active_session_id"]), 1u);
  for (const json& term : academic["terms"])
    EXPECT_TRUE(ParseDate(term["starts_on"].get<std::string>()));
  for (const json& component : academic["components"]) EXPECT_GT(component["max_score"], 0);

  // Pairs with and without an arm, and learners with and without one.
  bool pair_without_arm = false, pair_with_arm = false;
  // The conditional picks which of the two flags to set.
  for (const json& pair : academic["subject_pairs"]) {
    (pair.contains("arm_id") ? pair_with_arm : pair_without_arm) = true;
  }
  EXPECT_TRUE(pair_with_arm && pair_without_arm);
  for (const json& student : doc["students"]) {
    // The arm's id and its name come together or not at all.
    EXPECT_EQ(student.contains("current_arm_id"), student.contains("arm_name")) << student;
    if (student.contains("current_arm_id")) {
      EXPECT_EQ(Ids(academic["arms"]).count(student["current_arm_id"]), 1u);
    }
  }
}

TEST_F(DemoSchoolTest, EmailsMatchWithoutRegardToCase) {
  // Compares pointers, so both spellings must lead to the same account object. Spaces are not
  // trimmed, as the next check shows.
  EXPECT_EQ(school_.FindAccountByEmail("ADMIN@Demo.Kelvora.School"),
            school_.FindAccountByEmail(kAdminEmail));
  EXPECT_EQ(school_.FindAccountByEmail(" admin@demo.kelvora.school"), nullptr);
  EXPECT_EQ(school_.FindAccountByEmail(""), nullptr);
}

// Zero days stands for the default week, so {50, 0} still gives five days of attendance.
TEST(SizedDemoSchoolTest, LearnersAndDaysOfAttendanceFollowTheSize) {
  struct Case {
    SchoolSize size;
    std::size_t learners;
    int days;
  };
  // 2025-03-05 is a Wednesday: the default week before it holds five school days.
  for (const auto& [size, learners, days] :
       {Case{{}, 100, 5}, Case{{50, 0}, 50, 5}, Case{{2000, 60}, 2000, 60}, Case{{7, 3}, 7, 3}}) {
    SCOPED_TRACE(learners);
    const DemoSchool school = DemoSchool::Generate(kAnchor, DemoPasswords{}, size);
    ASSERT_EQ(school.students.size(), learners);
    std::set<std::string> names, classes;
    for (const Student& student : school.students) {
      names.insert(student.first_name + " " + student.middle_name + " " + student.last_name);
      classes.insert(student.class_id);
    }
    EXPECT_EQ(names.size(), learners);
    // Learners are spread over four classes, and with fewer than four learners there can be no
    // more classes than learners.
    EXPECT_EQ(classes.size(), std::min<std::size_t>(learners, 4));

    const SchoolRecords records = school.SeedRecords();
    std::set<std::string> dates;
    for (const auto& [id, record] : records.attendance) {
      dates.insert(record.attendance_date);
      // Sixty school days cover about twelve weeks, longer than the active term has run, so the
      // term lookup must also hold for older records.
      EXPECT_NE(school.FindTerm(record.term_id), nullptr);
      const auto day = ParseDate(record.attendance_date);
      ASSERT_TRUE(day);
      EXPECT_LT(*day, kAnchor);
      EXPECT_TRUE(IsSchoolDay(*day));
    }
    EXPECT_EQ(std::ssize(dates), days);
    // Every learner on every day but the latest, which is half recorded.
    EXPECT_GE(records.attendance.size(), learners * (days - 1) + learners / 2);
    // For 7 learners and 3 days the count must be at least 7 * 2 + 3 = 17 and below 21. The upper
    // bound shows that the latest day is not complete.
    EXPECT_LT(records.attendance.size(), learners * days);
  }
}

}  // namespace
}  // namespace kelvora::cloud_demo
