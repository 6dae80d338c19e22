// The demo school: its staff accounts, academic structure and learners, generated from a fixed
// seed so that every run (and every test) sees the same people, plus the records the school
// starts with. It also decides what each account may see: an administrator sees every class, a
// teacher only the classes assigned to them. A DemoSchool never changes after Generate, so any
// thread may read it without a lock.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "records.h"

namespace kelvora::cloud_demo {

// Sign-in passwords of the three demo accounts. They are demo settings, not secrets of any real
// school: main.cc lets the operator replace each one.
struct DemoPasswords {
  static constexpr std::string_view kDefaultAdmin = "Demo-Admin-2025";
  static constexpr std::string_view kDefaultTeacherOne = "Demo-Teacher-One";
  static constexpr std::string_view kDefaultTeacherTwo = "Demo-Teacher-Two";

  std::string admin{kDefaultAdmin};
  std::string teacher_one{kDefaultTeacherOne};
  std::string teacher_two{kDefaultTeacherTwo};
};

inline constexpr std::string_view kAdminEmail = "admin@demo.kelvora.school";
inline constexpr std::string_view kTeacherOneEmail = "teacher.one@demo.kelvora.school";
inline constexpr std::string_view kTeacherTwoEmail = "teacher.two@demo.kelvora.school";

// How large a school to generate. The default is the demo school that tests and screenshots
// know; a larger one lets a user or a benchmark try the program on a school of real size.
struct SchoolSize {
  static constexpr int kDefaultLearners = 100;
  static constexpr int kMaxLearners = 10000;
  static constexpr int kMaxAttendanceDays = 400;

  int learners = kDefaultLearners;
  // School days of attendance already recorded before the opening day, the latest one only
  // half recorded; 0 keeps the default, the school days of the week before the opening day.
  int attendance_days = 0;
};

struct Account {
  std::string id;
  std::string name;
  std::string email;
  std::string password;
  std::vector<std::string> roles;
  bool is_admin = false;
  std::vector<std::string> class_ids;  // every class for an administrator
};

struct SchoolClass {
  std::string id;
  std::string name;
};

struct Arm {
  std::string id;
  std::string name;
  std::string class_id;
};

struct Subject {
  std::string id;
  std::string name;
};

// A subject taught in a class; an empty arm_id means in every arm of it.
struct SubjectPair {
  std::string class_id;
  std::string arm_id;
  std::string subject_id;
};

struct AcademicSession {
  std::string id;
  std::string name;
};

struct Term {
  std::string id;
  std::string name;
  std::string session_id;
  std::chrono::sys_days starts_on;
  std::chrono::sys_days ends_on;
};

// An assessment component; an empty subject_id or class_id means it applies to every one.
struct Component {
  std::string id;
  std::string name;
  double max_score = 0;
  std::string subject_id;
  std::string class_id;
};

struct Student {
  std::string id;
  std::string first_name;
  std::string middle_name;  // empty when the learner has none
  std::string last_name;
  std::string class_id;
  std::string arm_id;        // empty in a class without arms
  std::string admission_no;  // empty while the school has not issued one
};

struct DemoSchool {
  // `anchor` is the day the school was first opened: terms, sessions and the records the school
  // starts with are laid out around it, so a restarted cloud that kept its anchor sees the same
  // school.
  static DemoSchool Generate(std::chrono::sys_days anchor, const DemoPasswords& passwords,
                             const SchoolSize& size = {});

  std::string id;
  std::string name;
  std::chrono::sys_days anchor;
  SchoolSize size;
  std::vector<Account> accounts;
  std::vector<SchoolClass> classes;
  std::vector<Arm> arms;
  std::vector<Subject> subjects;
  std::vector<SubjectPair> subject_pairs;
  std::vector<AcademicSession> sessions;
  std::string active_session_id;
  std::vector<Term> terms;
  std::string active_term_id;
  std::vector<Component> components;
  std::vector<Student> students;

  const Account* FindAccount(std::string_view account_id) const;
  // E-mail addresses are compared without regard to ASCII case.
  const Account* FindAccountByEmail(std::string_view email) const;
  const SchoolClass* FindClass(std::string_view class_id) const;
  const Arm* FindArm(std::string_view arm_id) const;
  const Subject* FindSubject(std::string_view subject_id) const;
  const Term* FindTerm(std::string_view term_id) const;
  const Component* FindComponent(std::string_view component_id) const;
  const Student* FindStudent(std::string_view student_id) const;

  bool MaySeeClass(const Account& account, std::string_view class_id) const;
  // Whether a pair admits the subject for a learner of this class and arm.
  bool TeachesSubject(std::string_view subject_id, std::string_view class_id,
                      std::string_view arm_id) const;

  // The records the school holds on its first day: attendance of recent school days (never of
  // the anchor day itself; size.attendance_days of them when set, each in the term that holds
  // it or, before the first term, in the first term) and first-assessment scores of one
  // class, all at version 1.
  SchoolRecords SeedRecords() const;

  // The workspace document for one account, holding only what that account may see.
  nlohmann::json WorkspaceFor(const Account& account, const SchoolRecords& records,
                              std::int64_t cursor, Instant now) const;
};

}  // namespace kelvora::cloud_demo
