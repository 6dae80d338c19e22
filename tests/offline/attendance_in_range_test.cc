#include "offline/attendance_in_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvora::testing {
namespace {

using detail::AppendAttendanceInRange;

const WorkspaceScope kWeek{"c1", "", "2025-03-03", "2025-03-09"};

// The entries kept from a stored run, or std::nullopt when the run is refused.
std::optional<std::string> Kept(std::string_view entries, const WorkspaceScope& scope) {
  std::string kept;
  if (!AppendAttendanceInRange(kept, entries, scope)) return std::nullopt;
  return kept;
}

TEST(AttendanceInRangeTest, KeepsTheEntriesWhoseOwnDateTextIsInRange) {
  struct Case {
    const char* what;
    const char* entries;
    const char* kept;
    WorkspaceScope scope = kWeek;
  };
  const Case cases[] = {
      {"no entries", "", ""},
      {"the first day", R"({"attendance_date":"2025-03-03"})",
       R"({"attendance_date":"2025-03-03"})"},
      {"the last day", R"({"attendance_date":"2025-03-09","z":1})",
       R"({"attendance_date":"2025-03-09","z":1})"},
      {"a day after", R"({"attendance_date":"2025-03-10"})", ""},
      {"a day before", R"({"attendance_date":"2025-03-02"})", ""},
      {"order kept, the others left out",
       R"({"attendance_date":"2025-03-05","n":1},{"attendance_date":"2025-03-10"},)"
       R"({"attendance_date":"2025-03-04","n":2})",
       R"({"attendance_date":"2025-03-05","n":1},{"attendance_date":"2025-03-04","n":2})"},
      {"a string holding braces, quotes and the key",
       R"({"a":"}{\"attendance_date\":\"2025-03-04\"","attendance_date":"2025-03-12"})", ""},
      {"brackets in a later string", R"({"attendance_date":"2025-03-05","z":"]}[{,"})",
       R"({"attendance_date":"2025-03-05","z":"]}[{,"})"},
      {"a nested object's date is not the entry's", R"({"note":{"attendance_date":"2025-03-05"}})",
       ""},
      {"nor one in an array", R"({"b":[{"attendance_date":"2025-03-05"}],"c":[]})", ""},
      {"the entry's own date after nested ones",
       R"({"a":{"attendance_date":"2025-03-12"},"attendance_date":"2025-03-05"})",
       R"({"a":{"attendance_date":"2025-03-12"},"attendance_date":"2025-03-05"})"},
      {"a number for a date", R"({"attendance_date":20250305})", ""},
      {"null for a date", R"({"attendance_date":null})", ""},
      {"an object for a date", R"({"attendance_date":{"d":"2025-03-05"}})", ""},
      {"no date", R"({"student_id":"s1","status":"present"})", ""},
      {"an empty object", "{}", ""},
      {"the key as another member's value", R"({"k":"attendance_date"})", ""},
      {"escaped characters in other members",
       R"({"a\nb":"x\"\\\u001f","attendance_date":"2025-03-04","n":"Ọlá"})",
       R"({"a\nb":"x\"\\\u001f","attendance_date":"2025-03-04","n":"Ọlá"})"},
      {"an escaped date is compared decoded", R"({"attendance_date":"2025-03-0\t"})",
       R"({"attendance_date":"2025-03-0\t"})", WorkspaceScope{"c1", "", "", "2025-03-09"}},
      {"literals and numbers", R"({"a":true,"attendance_date":"2025-03-06","b":false,"c":-1.5e+3})",
       R"({"a":true,"attendance_date":"2025-03-06","b":false,"c":-1.5e+3})"},
      {"an open start", R"({"attendance_date":"1999-01-01"},{"attendance_date":"2025-03-10"})",
       R"({"attendance_date":"1999-01-01"})", WorkspaceScope{"c1", "", "", "2025-03-09"}},
      {"an open end", R"({"attendance_date":"1999-01-01"},{"attendance_date":"2025-03-10"})",
       R"({"attendance_date":"2025-03-10"})", WorkspaceScope{"c1", "", "2025-03-03", ""}},
      {"a start after the end", R"({"attendance_date":"2025-03-05"})", "",
       WorkspaceScope{"c1", "", "2025-03-09", "2025-03-03"}},
      {"no range: the text as it is, not walked", "not even JSON", "not even JSON",
       WorkspaceScope{"c1", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Kept(c.entries, c.scope), std::optional<std::string>(c.kept));
  }
}

TEST(AttendanceInRangeTest, RefusesTextThisProgramDoesNotWrite) {
  const char* refused[] = {
      R"({"attendance_date":"2025-03-04")",
      R"({"attendance_date":"2025-03-04"},)",
      R"(,{"attendance_date":"2025-03-04"})",
      R"({"a":1}{"attendance_date":"2025-03-04"})",
      R"( {"attendance_date":"2025-03-04"})",
      R"({"attendance_date" :"2025-03-04"})",
      R"([{"attendance_date":"2025-03-04"}])",
      R"("2025-03-04")",
      R"({"attendance_date":"2025-03-04","attendance_date":"2025-03-05"})",
      R"({"a":[1,2},"attendance_date":"2025-03-04"})",
      R"({"a":{"b":1]})",
      R"({"a":tru,"attendance_date":"2025-03-04"})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":1,})",
      R"({"a":"x\q"})",
      R"({"a":"\u0041"})",
      R"({"attendance\u005fdate":"2025-03-04"})",
      "{\"a\":\"tab\there\"}",
  };
  for (const char* entries : refused) {
    SCOPED_TRACE(entries);
    EXPECT_EQ(Kept(entries, kWeek), std::nullopt);
  }
  // A NUL byte after the entry, inside the text's length.
  EXPECT_EQ(Kept(std::string_view("{\"attendance_date\":\"2025-03-04\"}\0", 33), kWeek),
            std::nullopt);
}

TEST(AttendanceInRangeTest, AppendsAfterWhatIsKeptAlready) {
  std::string kept = R"({"attendance_date":"2025-03-03"})";
  ASSERT_TRUE(AppendAttendanceInRange(
      kept, R"({"attendance_date":"2025-03-01"},{"attendance_date":"2025-03-04"})", kWeek));
  EXPECT_EQ(kept, R"({"attendance_date":"2025-03-03"},{"attendance_date":"2025-03-04"})");
  ASSERT_TRUE(AppendAttendanceInRange(kept, R"({"attendance_date":"2025-03-01"})", kWeek));
  EXPECT_EQ(kept, R"({"attendance_date":"2025-03-03"},{"attendance_date":"2025-03-04"})");
}

}  // namespace
}  // namespace kelvora::testing
