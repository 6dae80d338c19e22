/*
 * Tests a filter that walks a comma-separated run of JSON objects as text and appends to a string
 * those whose own attendance_date lies in a scope's range. Kept starts each check with an empty
 * string and turns a refusal into std::nullopt, so an accepted run with nothing kept stays
 * distinct from a refused one. Tables of fixed texts settle what is kept and what is refused, one
 * test appends to a string that already has content, and the last compares the filter with the
 * same rule applied to parsed objects.
 */
#include "offline/attendance_in_range.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/offline/random_json.h"

namespace kelvora::testing {
namespace {

using detail::AppendAttendanceInRange;

// The last two fields are the first and last day, both inside the range. Dates are compared as
// text, which for year-month-day with leading zeros is also calendar order.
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
    // Rows that leave this out use kWeek; an empty bound in a row's own scope leaves that side
    // open.
    WorkspaceScope scope = kWeek;
  };
  // The escaped date shows why decoding matters: the tab it stands for (0x09) sorts before '9', so
  // the date is not after 2025-03-09, while the backslash in the raw text (0x5C) would sort after
  // '9' and put it out of range.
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
    // kWeek has both bounds set; with no bounds the text would be returned without being walked
    // and nothing here would be refused.
    EXPECT_EQ(Kept(entries, kWeek), std::nullopt);
  }
  // A NUL byte after the entry, inside the text's length.
  EXPECT_EQ(Kept(std::string_view("{\"attendance_date\":\"2025-03-04\"}\0", 33), kWeek),
            std::nullopt);
}

// A comma goes in only before an entry that is kept and only when the string has content, so the
// skipped 2025-03-01 leaves none behind.
TEST(AttendanceInRangeTest, AppendsAfterWhatIsKeptAlready) {
  std::string kept = R"({"attendance_date":"2025-03-03"})";
  ASSERT_TRUE(AppendAttendanceInRange(
      kept, R"({"attendance_date":"2025-03-01"},{"attendance_date":"2025-03-04"})", kWeek));
  EXPECT_EQ(kept, R"({"attendance_date":"2025-03-03"},{"attendance_date":"2025-03-04"})");
  ASSERT_TRUE(AppendAttendanceInRange(kept, R"({"attendance_date":"2025-03-01"})", kWeek));
  EXPECT_EQ(kept, R"({"attendance_date":"2025-03-03"},{"attendance_date":"2025-03-04"})");
}

// Random entries as the writer writes them (escapes, multi-byte characters, numbers of every
// size, nesting, dates among other members and inside nested ones) are kept exactly as the
// rule on a parsed tree keeps them.
TEST(AttendanceInRangeTest, AgreesWithTheRuleOnATree) {
  RandomJson random(16);
  // The newline sorts before the digits, so that date comes before 2025-03-03, while its raw
  // backslash would sort after them. The date ending in a quote is longer than 2025-03-05 and
  // sorts just after it: inside kWeek but past an end of 2025-03-05. The number and null must not
  // count as dates.
  const nlohmann::json dates[] = {"2025-03-03",   "2025-03-09", "2025-03-10", "2025-03-0\n",
                                  "2025-03-05\"", 20250305,     nullptr};
  // No scope is open on both sides, since such text is not walked; the last one has its start
  // after its end and must keep nothing.
  const WorkspaceScope scopes[] = {kWeek,
                                   {"c1", "", "", "2025-03-05"},
                                   {"c1", "", "2025-03-05", ""},
                                   {"c1", "", "2025-03-10", "2025-03-03"}};
  for (int round = 0; round < 300; ++round) {
    std::string entries;
    std::vector<nlohmann::json> parsed;
    for (int i = random.Pick(5); i > 0; --i) {
      nlohmann::json entry = nlohmann::json::object();
      for (int j = random.Pick(5); j > 0; --j) entry[random.String()] = random.Value(1);
      if (random.Pick(4) != 0) entry["attendance_date"] = dates[random.Pick(std::size(dates))];
      // This date is in the week but belongs to the inner object, so it must not count for the
      // entry.
      if (random.Pick(4) == 0) entry["nested"] = {{"attendance_date", "2025-03-04"}};
      if (!entries.empty()) entries += ',';
      entries += entry.dump();
      parsed.push_back(std::move(entry));
    }
    for (const WorkspaceScope& scope : scopes) {
      SCOPED_TRACE(entries + " " + scope.from + "~" + scope.to);
      std::string expected;
      for (const nlohmann::json& entry : parsed) {
        const auto date = entry.find("attendance_date");
        // find looks at the entry's own members only, and the type check comes before
        // get<std::string>, which throws on a number or null.
        const bool dated = date != entry.end() && date->is_string();
        const std::string text = dated ? date->get<std::string>() : "";
        if (dated && (scope.from.empty() || scope.from <= text) &&
            (scope.to.empty() || text <= scope.to)) {
          if (!expected.empty()) expected += ',';
          // Dumping the same value again gives the bytes put into entries, so the kept text can be
          // compared byte for byte.
          expected += entry.dump();
        }
      }
      EXPECT_EQ(Kept(entries, scope), std::optional<std::string>(expected));
    }
  }
}

}  // namespace
}  // namespace kelvora::testing
