// Date and instant text: a wrong byte here would break every client.
#include "calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora::cloud_demo {
namespace {

using namespace std::chrono;

// Every text that parses is formatted back and must come out unchanged, so reading and writing are
// held to one form.
TEST(CalendarTest, ReadsOnlyRealDatesInTheExactForm) {
  // 2024 is a leap year and 2025 is not, which splits the two 29 February cases. "+025-03-04" has
  // the right length and its dashes in the right places, so only a check of each digit turns it
  // down.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2025-03-04", true},   {"2024-02-29", true},  {"2025-02-29", false}, {"2025-02-30", false},
      {"2025-13-01", false},  {"2025-3-4", false},   {"20250304", false},   {" 2025-03-04", false},
      {"2025-03-04 ", false}, {"2025-03-0a", false}, {"", false},           {"+025-03-04", false}};
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    const auto day = ParseDate(text);
    ASSERT_EQ(day.has_value(), valid);
    if (valid) {
      EXPECT_EQ(FormatDate(*day), text);
    }
  }
}

TEST(CalendarTest, InstantsAreUtcWholeSecondsWithNumericOffset) {
  // The 900 ms must be dropped, not rounded up to second 08.
  const Instant instant = sys_days{2025y / March / 4} + 9h + 5min + 7s + 900ms;
  EXPECT_EQ(FormatInstant(instant), "2025-03-04T09:05:07+00:00");
  EXPECT_EQ(ParseInstant("2025-03-04T09:05:07+00:00"), floor<seconds>(instant));
  EXPECT_EQ(ParseInstant("2025-03-04T09:05:07Z"), floor<seconds>(instant));
  // Another offset is refused, not converted to UTC.
  EXPECT_FALSE(ParseInstant("2025-03-04T09:05:07+01:00"));
  EXPECT_FALSE(ParseInstant("2025-03-04T24:00:00+00:00"));
  EXPECT_EQ(FormatInstant(sys_days{1999y / December / 31} + 23h + 59min + 59s),
            "1999-12-31T23:59:59+00:00");
}

}  // namespace
}  // namespace kelvora::cloud_demo
