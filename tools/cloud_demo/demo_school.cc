/*
 * Builds a school around an anchor day and turns it into the JSON workspace of one account.
 * Generate fills the fixed tables first and then draws the learners from one seeded engine;
 * SeedRecords reads the finished school and draws attendance and first scores from a second
 * engine. WorkspaceFor filters the school and the records passed to it by the account's class
 * list, the same list that decides who recorded a seeded record. Table order and draw order both
 * matter: lookups and the term search run front to back, and an extra draw shifts those after it.
 */
#include "demo_school.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>

namespace kelvora::cloud_demo {
namespace {

using nlohmann::json;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::weeks;

// The seeds fix who the learners are and what the school starts with; changing them changes
// every generated name and mark, so tests and screenshots would no longer agree.
constexpr std::uint32_t kPeopleSeed = 20250304;
// A second seed keeps the two streams apart: drawing more learners does not move the starting
// point of the record draws.
constexpr std::uint32_t kRecordsSeed = 77031;

// Pick indexes these pools by remainder, so adding, removing or moving a name changes the learners
// drawn. The pools must also stay large enough for AddStudents to find a unique full name for each
// learner: 24 first names, 24 middle choices (none, or one of the 23 others) and 30 family names
// give 17,280 names per pool of first names, well above SchoolSize::kMaxLearners.
constexpr std::array kGirlNames = {
    "Adaeze",   "Amaka",  "Chiamaka", "Ngozi",   "Funmilayo", "Aisha",    "Zainab", "Halima",
    "Bukola",   "Nkechi", "Kemi",     "Grace",   "Esther",    "Blessing", "Mary",   "Ifeoma",
    "Temitope", "Hauwa",  "Chioma",   "Yetunde", "Ruth",      "Precious", "Amina",  "Oluchi"};
constexpr std::array kBoyNames = {
    "Chinedu", "Tunde",   "Emeka", "Ibrahim", "Oluwaseun", "Yusuf",  "Obinna",   "Musa",
    "Ifeanyi", "Segun",   "David", "Samuel",  "Daniel",    "Joseph", "Kelechi",  "Abdullahi",
    "Femi",    "Uchenna", "Sadiq", "Tobi",    "Emmanuel",  "Victor", "Chukwudi", "Bashir"};
constexpr std::array kFamilyNames = {
    "Okafor",   "Adeyemi",  "Bello",  "Okonkwo", "Eze",       "Abubakar", "Ogunleye", "Nwosu",
    "Balogun",  "Ibrahim",  "Chukwu", "Adebayo", "Olawale",   "Danjuma",  "Obi",      "Uche",
    "Afolabi",  "Mohammed", "Nnamdi", "Lawal",   "Oyelaran",  "Ekwueme",  "Yakubu",   "Onyeka",
    "Akinwale", "Garba",    "Okoro",  "Ajayi",   "Nwachukwu", "Sule"};

template <typename Pool>
const char* Pick(std::mt19937& rng, const Pool& pool) {
  // The raw engine output is fixed by the standard, unlike the distributions, so the same
  // seed gives the same school with every standard library.
  return pool[rng() % pool.size()];
}

// Maps only A to Z and leaves other bytes as they are, so the result does not depend on the locale
// and UTF-8 sequences survive. The lambda takes unsigned char so that bytes above 127 do not turn
// negative.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Linear search that gives the first match, or nullptr when no item has the id. The pointer leads
// into the vector itself, so it holds only while that vector is alive and unchanged.
template <typename T>
const T* FindById(const std::vector<T>& items, std::string_view id) {
  const auto it = std::ranges::find(items, id, &T::id);
  return it == items.end() ? nullptr : &*it;
}

// The Monday on or before `day`.
sys_days MondayOnOrBefore(sys_days day) {
  const std::chrono::weekday weekday{day};
  // Subtracting weekdays counts forward from Monday modulo 7 and gives 0 to 6 days: a Wednesday
  // goes back 2 days, a Sunday 6, and a Monday stays put.
  return day - (weekday - std::chrono::Monday);
}

// Names the session by the calendar year its first term starts in: a start in October 2024 gives
// "2024/2025".
std::string SessionName(sys_days first_term_start) {
  const std::chrono::year_month_day ymd{first_term_start};
  const int year = static_cast<int>(ymd.year());
  return std::to_string(year) + "/" + std::to_string(year + 1);
}

// One group of learners sharing a class and arm. An empty arm_id marks a class without arms, and
// years_since_entry is taken off the entry year to form the year in the admission number.
struct RollPlan {
  const char* class_id;
  const char* arm_id;
  int learners;
  int years_since_entry;
};

// The rolls of the default school (SchoolSize::kDefaultLearners learners in all).
constexpr std::array kDefaultRolls = {RollPlan{"cls-jss1", "arm-jss1-a", 13, 0},
                                      RollPlan{"cls-jss1", "arm-jss1-b", 12, 0},
                                      RollPlan{"cls-jss2", "arm-jss2-a", 12, 1},
                                      RollPlan{"cls-jss2", "arm-jss2-b", 13, 1},
                                      RollPlan{"cls-ss1", "", 25, 3},
                                      RollPlan{"cls-ss2", "", 25, 4}};

// The default rolls scaled to `learners` in all, each keeping its share; the rounding
// remainder goes to the first rolls.
std::array<RollPlan, kDefaultRolls.size()> ScaledRolls(int learners) {
  auto rolls = kDefaultRolls;
  int given = 0;
  for (RollPlan& roll : rolls) {
    // Multiplying before dividing keeps the share: 13 of 100 scaled to 250 is 3250 / 100 = 32,
    // while 250 / 100 first would give only 26. The largest product, 25 * 10000, fits easily in an
    // int.
    roll.learners = roll.learners * learners / SchoolSize::kDefaultLearners;
    given += roll.learners;
  }
  // Each roll lost less than one learner to rounding, so fewer than six are left over and no roll
  // gets more than one extra. For 250 learners the scaled rolls sum to 248, and the first two
  // rolls grow from 32 to 33 and from 30 to 31.
  for (std::size_t i = 0; given < learners; i = (i + 1) % rolls.size(), ++given) {
    ++rolls[i].learners;
  }
  return rolls;
}

// Appends the learners roll by roll, so those of one class stand together in school.students. The
// draws for a name do not depend on the roll, which means the n-th learner has the same name at
// every school size, though perhaps in another class.
void AddStudents(DemoSchool& school, std::mt19937& rng, int entry_base_year) {
  const auto kRolls = ScaledRolls(school.size.learners);
  // Holds first, middle and last name joined by spaces; insert reports whether the combination is
  // new, and that ends the retry loop.
  std::set<std::string> full_names;
  int number = 0;
  for (const RollPlan& roll : kRolls) {
    for (int i = 0; i < roll.learners; ++i) {
      ++number;
      Student student;
      char id[16];
      // The number runs on across all rolls, which makes the id unique in the school. It is padded
      // to three digits and simply grows wider after that: stu-007, stu-1000.
      std::snprintf(id, sizeof id, "stu-%03d", number);
      student.id = id;
      // Retry until the learner's name is unique, so lists and tests can tell learners apart.
      do {
        const bool girl = rng() % 2 == 0;
        student.first_name = girl ? Pick(rng, kGirlNames) : Pick(rng, kBoyNames);
        // A rejected attempt may have left a middle name behind; without this reset a learner who
        // draws none on the retry would keep the old one.
        student.middle_name.clear();
        // Remainders 0 to 6 out of 10 give a middle name, so about seven learners in ten have one.
        // It comes from the same pool as the first name and is redrawn while the two are equal.
        if (rng() % 10 < 7) {
          do {
            student.middle_name = girl ? Pick(rng, kGirlNames) : Pick(rng, kBoyNames);
          } while (student.middle_name == student.first_name);
        }
        student.last_name = Pick(rng, kFamilyNames);
      } while (
          !full_names
               .insert(student.first_name + " " + student.middle_name + " " + student.last_name)
               .second);
      student.class_id = roll.class_id;
      student.arm_id = roll.arm_id;
      // The two newest intakes are still waiting for their admission numbers.
      const bool awaiting_number = roll.arm_id == std::string_view{"arm-jss1-b"} && i >= 10;
      if (!awaiting_number) {
        char admission[32];
        // The last part uses the school-wide number in steps of three, so it is unique even
        // between years. With an entry base year of 2024, learner 1 gets KDA/2024/0103 and learner
        // 51, the first of cls-ss1 in the default school, gets KDA/2021/0253.
        std::snprintf(admission, sizeof admission, "KDA/%d/%04d",
                      entry_base_year - roll.years_since_entry, 100 + number * 3);
        student.admission_no = admission;
      }
      school.students.push_back(std::move(student));
    }
  }
}

json ClassJson(const SchoolClass& item) { return {{"id", item.id}, {"name", item.name}}; }

// Optional fields are left out when the learner has none, rather than sent as empty text, so a
// reader has to test for the key.
json StudentJson(const DemoSchool& school, const Student& student) {
  json out = {{"id", student.id},
              {"first_name", student.first_name},
              {"last_name", student.last_name},
              {"current_class_id", student.class_id}};
  if (!student.middle_name.empty()) out["middle_name"] = student.middle_name;
  if (!student.admission_no.empty()) out["admission_no"] = student.admission_no;
  if (const SchoolClass* school_class = school.FindClass(student.class_id)) {
    out["class_name"] = school_class->name;
  }
  // An empty arm_id matches no arm, so a learner in a class without arms gets neither arm field.
  if (const Arm* arm = school.FindArm(student.arm_id)) {
    out["current_arm_id"] = arm->id;
    out["arm_name"] = arm->name;
  }
  return out;
}

json ComponentJson(const Component& component) {
  json out = {{"id", component.id}, {"name", component.name}};
  // The cast makes the JSON show 20 instead of 20.0. It would cut off a fraction, so maximum
  // scores need to be whole numbers.
  out["max_score"] = static_cast<std::int64_t>(component.max_score);
  if (!component.subject_id.empty()) out["subject_id"] = component.subject_id;
  if (!component.class_id.empty()) out["class_id"] = component.class_id;
  return out;
}

}  // namespace

// Lays out everything from the arguments alone and reads no clock. The size has to be set before
// AddStudents runs, because that is where it takes the number of learners from.
DemoSchool DemoSchool::Generate(sys_days anchor, const DemoPasswords& passwords,
                                const SchoolSize& size) {
  DemoSchool school;
  school.id = "sch-kda";
  school.name = "Kelvora Demo Academy";
  school.anchor = anchor;
  school.size = size;

  school.classes = {
      {"cls-jss1", "JSS 1"}, {"cls-jss2", "JSS 2"}, {"cls-ss1", "SS 1"}, {"cls-ss2", "SS 2"}};
  school.arms = {{"arm-jss1-a", "A", "cls-jss1"},
                 {"arm-jss1-b", "B", "cls-jss1"},
                 {"arm-jss2-a", "A", "cls-jss2"},
                 {"arm-jss2-b", "B", "cls-jss2"}};

  // MaySeeClass looks only at an account's class list and not at is_admin, so the administrator
  // must be given every class by id. The classes therefore have to be filled in first.
  std::vector<std::string> every_class;
  for (const SchoolClass& item : school.classes) every_class.push_back(item.id);
  // SeedRecords names the first matching non-administrator as the recorder, so the order counts if
  // two teachers share a class. No teacher has cls-ss2, which leaves its records to usr-admin.
  school.accounts = {{"usr-admin",
                      "Adaeze Okafor",
                      std::string{kAdminEmail},
                      passwords.admin,
                      {"admin"},
                      true,
                      every_class},
                     {"usr-teacher-one",
                      "Ngozi Eze",
                      std::string{kTeacherOneEmail},
                      passwords.teacher_one,
                      {"teacher"},
                      false,
                      {"cls-jss1"}},
                     {"usr-teacher-two",
                      "Babatunde Bello",
                      std::string{kTeacherTwoEmail},
                      passwords.teacher_two,
                      {"teacher"},
                      false,
                      {"cls-jss2", "cls-ss1"}}};

  school.subjects = {{"sub-mth", "Mathematics"},   {"sub-eng", "English Language"},
                     {"sub-bsc", "Basic Science"}, {"sub-sst", "Social Studies"},
                     {"sub-phy", "Physics"},       {"sub-bio", "Biology"},
                     {"sub-eco", "Economics"},     {"sub-civ", "Civic Education"}};
  // An empty second field covers the whole class. Social Studies, for example, reaches only
  // arm-jss1-b in cls-jss1 and only arm-jss2-a in cls-jss2.
  school.subject_pairs = {{"cls-jss1", "", "sub-mth"},
                          {"cls-jss1", "", "sub-eng"},
                          {"cls-jss1", "arm-jss1-a", "sub-bsc"},
                          {"cls-jss1", "arm-jss1-b", "sub-bsc"},
                          {"cls-jss1", "arm-jss1-b", "sub-sst"},
                          {"cls-jss2", "", "sub-mth"},
                          {"cls-jss2", "", "sub-eng"},
                          {"cls-jss2", "", "sub-bsc"},
                          {"cls-jss2", "arm-jss2-a", "sub-sst"},
                          {"cls-ss1", "", "sub-mth"},
                          {"cls-ss1", "", "sub-eng"},
                          {"cls-ss1", "", "sub-phy"},
                          {"cls-ss1", "", "sub-bio"},
                          {"cls-ss1", "", "sub-civ"},
                          {"cls-ss2", "", "sub-mth"},
                          {"cls-ss2", "", "sub-eng"},
                          {"cls-ss2", "", "sub-phy"},
                          {"cls-ss2", "", "sub-bio"},
                          {"cls-ss2", "", "sub-eco"}};
  // The last two fields narrow a component to a subject and a class: the practical applies to
  // Physics in any class, the oral test only to English Language in cls-jss1.
  school.components = {{"cmp-ca1", "CA 1", 20, "", ""},
                       {"cmp-ca2", "CA 2", 20, "", ""},
                       {"cmp-exam", "Examination", 60, "", ""},
                       {"cmp-practical", "Practical", 10, "sub-phy", ""},
                       {"cmp-oral", "Oral test", 10, "sub-eng", "cls-jss1"}};

  // The active term began on a Monday five to six weeks before the anchor, so the register has
  // a few weeks of school days behind it.
  const sys_days active_start = MondayOnOrBefore(anchor - weeks{5});
  // Whole weeks keep this a Monday too. For an anchor of Wednesday 2025-03-05, five weeks back is
  // 2025-01-29, the active term starts on Monday 2025-01-27 and the first term on Monday
  // 2024-10-07, so the current session is "2024/2025".
  const sys_days first_start = active_start - weeks{16};
  school.sessions = {{"ses-previous", SessionName(first_start - weeks{52})},
                     {"ses-current", SessionName(first_start)}};
  school.active_session_id = "ses-current";
  // The terms must stay in order of starts_on, since SeedRecords takes the last one that has
  // begun. Starts are Mondays and ends are Fridays: 88 days are 12 weeks and 4 days, and 24 days
  // before a Monday is a Friday.
  school.terms = {
      {"trm-first", "First Term", "ses-current", first_start, active_start - days{24}},
      {"trm-second", "Second Term", "ses-current", active_start, active_start + days{88}},
      {"trm-third", "Third Term", "ses-current", active_start + weeks{15},
       active_start + weeks{15} + days{88}}};
  school.active_term_id = "trm-second";

  std::mt19937 rng{kPeopleSeed};
  // The year in the admission numbers follows the first term's start and so moves with the anchor;
  // the names do not.
  const int entry_year = static_cast<int>(std::chrono::year_month_day{first_start}.year());
  AddStudents(school, rng, entry_year);
  return school;
}

const Account* DemoSchool::FindAccount(std::string_view account_id) const {
  return FindById(accounts, account_id);
}

// Both sides are lowered before comparing, so the stored address may be in mixed case as well.
// Gives nullptr when no account matches.
const Account* DemoSchool::FindAccountByEmail(std::string_view email) const {
  const std::string wanted = LowerAscii(email);
  for (const Account& account : accounts) {
    if (LowerAscii(account.email) == wanted) return &account;
  }
  return nullptr;
}

const SchoolClass* DemoSchool::FindClass(std::string_view class_id) const {
  return FindById(classes, class_id);
}
const Arm* DemoSchool::FindArm(std::string_view arm_id) const { return FindById(arms, arm_id); }
const Subject* DemoSchool::FindSubject(std::string_view subject_id) const {
  return FindById(subjects, subject_id);
}
const Term* DemoSchool::FindTerm(std::string_view term_id) const {
  return FindById(terms, term_id);
}
const Component* DemoSchool::FindComponent(std::string_view component_id) const {
  return FindById(components, component_id);
}
const Student* DemoSchool::FindStudent(std::string_view student_id) const {
  return FindById(students, student_id);
}

bool DemoSchool::MaySeeClass(const Account& account, std::string_view class_id) const {
  return std::ranges::find(account.class_ids, class_id) != account.class_ids.end();
}

// A pair without an arm admits every learner of its class, while a pair with an arm needs that
// very arm. Social Studies in cls-jss1 is thus true for arm-jss1-b and false for arm-jss1-a; a
// learner with an empty arm_id matches only whole-class pairs.
bool DemoSchool::TeachesSubject(std::string_view subject_id, std::string_view class_id,
                                std::string_view arm_id) const {
  return std::ranges::any_of(subject_pairs, [&](const SubjectPair& pair) {
    return pair.subject_id == subject_id && pair.class_id == class_id &&
           (pair.arm_id.empty() || pair.arm_id == arm_id);
  });
}

// Starts a fresh engine on each call and leaves the school untouched. Attendance is drawn day by
// day and learner by learner, then the scores from the same engine, so a different number of
// attendance days also changes the scores.
SchoolRecords DemoSchool::SeedRecords() const {
  SchoolRecords records;
  std::mt19937 rng{kRecordsSeed};
  // The dereference needs a school that came from Generate, where active_term_id names an entry of
  // terms.
  const Term& term = *FindTerm(active_term_id);

  auto recorder_of = [this](const std::string& class_id) {
    for (const Account& account : accounts) {
      if (!account.is_admin && MaySeeClass(account, class_id)) return account.id;
    }
    return std::string{"usr-admin"};
  };

  // The school days of the last week before the anchor, or as many school days as the size
  // asks for. The most recent one is only half recorded, so a register for that day still has
  // learners waiting.
  std::vector<sys_days> school_days;
  // A requested number of days is counted back from the day before the anchor and may reach past
  // the start of the active term. The default looks only at the seven days before the anchor,
  // within that term.
  if (size.attendance_days > 0) {
    for (sys_days day = anchor - days{1}; std::ssize(school_days) < size.attendance_days;
         day -= days{1}) {
      // The walk goes backwards, so inserting at the front keeps the days in ascending order; the
      // half-day test below relies on back() being the latest.
      if (IsSchoolDay(day)) school_days.insert(school_days.begin(), day);
    }
  } else {
    for (sys_days day = anchor - days{7}; day < anchor; day += days{1}) {
      if (day >= term.starts_on && IsSchoolDay(day)) school_days.push_back(day);
    }
  }
  // The term a day belongs to: the last one begun by then, or the first before any began.
  auto term_of = [this](sys_days day) -> const Term& {
    const Term* found = &terms.front();
    for (const Term& candidate : terms) {
      // Later matches overwrite earlier ones, which works because terms are in ascending order.
      // ends_on plays no part, so a day in a holiday belongs to the term before it.
      if (candidate.starts_on <= day) found = &candidate;
    }
    return *found;
  };
  for (const sys_days day : school_days) {
    const bool half_day = day == school_days.back();
    std::map<std::string, int> position_in_class;
    for (const Student& student : students) {
      // Counts through the whole class, across its arms, and must advance before the skip below.
      // On the half-recorded day the even positions stay: a class of 25 gets 13 records and leaves
      // 12 learners waiting. Skipped learners use up no random draw.
      const int position = position_in_class[student.class_id]++;
      if (half_day && position % 2 == 1) continue;
      AttendanceRecord record;
      record.student_id = student.id;
      record.class_id = student.class_id;
      record.arm_id = student.arm_id;
      record.term_id = term_of(day).id;
      record.attendance_date = FormatDate(day);
      const std::uint32_t roll = rng() % 100;
      // Out of 100 values, 0 to 87 give present, 88 to 95 absent and 96 to 99 excused, or 88, 8
      // and 4 percent.
      record.status = roll < 88 ? "present" : roll < 96 ? "absent" : "excused";
      record.recorded_by = recorder_of(student.class_id);
      record.updated_at = FormatInstant(Instant{day} + std::chrono::hours{9});
      record.version = 1;
      records.attendance.emplace(RecordId(record), std::move(record));
    }
  }

  // First continuous assessment in Mathematics, already entered for JSS 1.
  for (const Student& student : students) {
    if (student.class_id != "cls-jss1") continue;
    ScoreRecord record;
    record.student_id = student.id;
    record.class_id = student.class_id;
    record.arm_id = student.arm_id;
    record.subject_id = "sub-mth";
    record.assessment_component_id = "cmp-ca1";
    record.term_id = term.id;
    // The whole part runs from 8 to 19 and one draw in four adds a half, so scores lie between 8
    // and 19.5 and stay under the 20 that cmp-ca1 allows.
    record.score = 8 + static_cast<double>(rng() % 12) + (rng() % 4 == 0 ? 0.5 : 0.0);
    record.recorded_by = recorder_of(student.class_id);
    // The active term starts at least five weeks before the anchor, so two weeks into it is still
    // before the school's opening day.
    record.updated_at = FormatInstant(Instant{term.starts_on + weeks{2}} + std::chrono::hours{13});
    record.version = 1;
    records.scores.emplace(RecordId(record), std::move(record));
  }
  return records;
}

// Every list except terms and sessions is narrowed to what the account's classes allow. The pairs
// come before subjects and components because they collect the subjects those two filter by, and
// the learners come before the records for the same reason.
json DemoSchool::WorkspaceFor(const Account& account, const SchoolRecords& records,
                              std::int64_t cursor, Instant now) const {
  auto visible = [&](std::string_view class_id) { return MaySeeClass(account, class_id); };

  // Starting from an array makes an empty list come out as [] instead of null; the other lists do
  // the same.
  json class_list = json::array();
  for (const SchoolClass& item : classes) {
    if (visible(item.id)) class_list.push_back(ClassJson(item));
  }
  json arm_list = json::array();
  for (const Arm& arm : arms) {
    if (visible(arm.class_id)) {
      arm_list.push_back({{"id", arm.id}, {"name", arm.name}, {"class_id", arm.class_id}});
    }
  }
  json pair_list = json::array();
  std::set<std::string> taught_subjects;
  for (const SubjectPair& pair : subject_pairs) {
    if (!visible(pair.class_id)) continue;
    json item = {{"class_id", pair.class_id}, {"subject_id", pair.subject_id}};
    if (!pair.arm_id.empty()) item["arm_id"] = pair.arm_id;
    pair_list.push_back(std::move(item));
    taught_subjects.insert(pair.subject_id);
  }
  json subject_list = json::array();
  for (const Subject& subject : subjects) {
    if (taught_subjects.contains(subject.id)) {
      subject_list.push_back({{"id", subject.id}, {"name", subject.name}});
    }
  }
  json component_list = json::array();
  for (const Component& component : components) {
    const bool subject_ok =
        component.subject_id.empty() || taught_subjects.contains(component.subject_id);
    const bool class_ok = component.class_id.empty() || visible(component.class_id);
    // Both limits must hold. The second teacher sees Physics through cls-ss1 and so gets the
    // practical, but not the oral test, which belongs to cls-jss1; for the first teacher it is the
    // other way round.
    if (subject_ok && class_ok) component_list.push_back(ComponentJson(component));
  }
  json term_list = json::array();
  for (const Term& term : terms) {
    term_list.push_back({{"id", term.id},
                         {"name", term.name},
                         {"session_id", term.session_id},
                         {"starts_on", FormatDate(term.starts_on)},
                         {"ends_on", FormatDate(term.ends_on)}});
  }
  json session_list = json::array();
  for (const AcademicSession& session : sessions) {
    session_list.push_back({{"id", session.id}, {"name", session.name}});
  }

  json student_list = json::array();
  std::set<std::string> visible_students;
  for (const Student& student : students) {
    if (!visible(student.class_id)) continue;
    student_list.push_back(StudentJson(*this, student));
    visible_students.insert(student.id);
  }
  json attendance_list = json::array();
  for (const auto& [id, record] : records.attendance) {
    // Visibility goes by the learner, not by the class_id stored in the record, so a record whose
    // learner is not in the list above is left out. Scores follow the same rule.
    if (visible_students.contains(record.student_id)) attendance_list.push_back(ToJson(record));
  }
  json score_list = json::array();
  for (const auto& [id, record] : records.scores) {
    if (visible_students.contains(record.student_id)) score_list.push_back(ToJson(record));
  }

  // nlohmann::json turns a braced list into an object when each element is a pair that begins with
  // a string. The account is copied field by field, which keeps its password out of the document;
  // id and name without a prefix are the school's own.
  return {{"school", {{"id", id}, {"name", name}, {"code", "KDA"}}},
          {"user",
           {{"id", account.id},
            {"school_id", id},
            {"name", account.name},
            {"email", account.email},
            {"roles", account.roles}}},
          {"access", {{"is_admin", account.is_admin}, {"class_ids", account.class_ids}}},
          {"academic",
           {{"classes", class_list},
            {"arms", arm_list},
            {"subjects", subject_list},
            {"subject_pairs", pair_list},
            {"terms", term_list},
            {"active_term_id", active_term_id},
            {"sessions", session_list},
            {"active_session_id", active_session_id},
            {"components", component_list}}},
          {"students", student_list},
          {"attendance", attendance_list},
          {"scores", score_list},
          {"cursor", cursor},
          {"generated_at", FormatInstant(now)}};
}

}  // namespace kelvora::cloud_demo
