/*
 * Checks the text form of an Instant in both directions: FormatStamp and FormatStampOfLength write
 * it, ParseRfc3339 reads it. The writer tests add a fraction to the whole second kSecond, so the
 * expected texts differ after the seconds alone. The reader tests cover other spellings of that
 * same instant, the ends of the clock's range, and forms that must be refused. CurrentStamp has no
 * fixed text to compare with, so it is checked by reading it back.
 */
#include "vault/stamp.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace std::chrono;

// 4 March 2025, 05:06:07 UTC.
const Instant kSecond = Instant(sys_days(2025y / March / 4) + 5h + 6min + 7s);

// Digits come in groups of three: 120ms keeps its trailing zero as .120, and 123456700ns needs all
// nine digits because its last non-zero digit is in the third group.
TEST(Stamp, FractionHasTheFewestOfThreeSixOrNineDigits) {
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-04T05:06:07+00:00"},
      {120ms, "2025-03-04T05:06:07.120+00:00"},
      {123456us, "2025-03-04T05:06:07.123456+00:00"},
      {123456789ns, "2025-03-04T05:06:07.123456789+00:00"},
      {123456700ns, "2025-03-04T05:06:07.123456700+00:00"},
      {1ns, "2025-03-04T05:06:07.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStamp(kSecond + c.fraction), c.text);
}

// The text without a fraction has 25 characters; a dot and 3, 6 or 9 digits make 29, 32 or 35.
// Rounding 120ms down to six digits gives .120000, which FormatStamp would shorten to .120, so the
// next microsecond, .120001, is used.
TEST(Stamp, AStampOfAGivenLengthIsRoundedDownOrOneUnitLater) {
  const struct {
    nanoseconds fraction;
    std::size_t length;
    const char* text;  // nullptr: no stamp has that length
  } cases[] = {
      {123456789ns, 25, "2025-03-04T05:06:07+00:00"},
      {123456789ns, 29, "2025-03-04T05:06:07.123+00:00"},
      {123456789ns, 32, "2025-03-04T05:06:07.123456+00:00"},
      {123456789ns, 35, "2025-03-04T05:06:07.123456789+00:00"},
      {0ns, 29, "2025-03-04T05:06:07.001+00:00"},
      {120ms, 32, "2025-03-04T05:06:07.120001+00:00"},
      {123ms, 35, "2025-03-04T05:06:07.123000001+00:00"},
      {999999999ns, 25, "2025-03-04T05:06:07+00:00"},
      {5ns, 30, nullptr},
      {5ns, 0, nullptr},
  };
  for (const auto& c : cases) {
    const auto stamp = FormatStampOfLength(kSecond + c.fraction, c.length);
    if (c.text == nullptr) {
      EXPECT_FALSE(stamp.has_value()) << c.length;
    } else {
      // Compares the whole result, so an absent stamp fails here instead of being dereferenced.
      EXPECT_EQ(stamp, c.text) << c.length;
    }
  }
}

TEST(Stamp, CurrentStampReadsBackAsNow) {
  const auto before = time_point_cast<nanoseconds>(system_clock::now());
  const auto parsed = ParseRfc3339(CurrentStamp());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed - before, 5s);
}

// Offsets are taken off to reach UTC: 00:36:07 at -04:30 is 05:06:07. Digits after the ninth are
// dropped, not rounded.
TEST(Rfc3339, AcceptedForms) {
  const struct {
    const char* text;
    Instant instant;
  } cases[] = {
      {"2025-03-04T05:06:07Z", kSecond},
      {"2025-03-04t05:06:07z", kSecond},
      {"2025-03-04 05:06:07+00:00", kSecond},
      {"2025-03-04T06:06:07+01:00", kSecond},
      {"2025-03-04T00:36:07-04:30", kSecond},
      {"2025-03-04T05:06:07.5Z", kSecond + 500ms},
      {"2025-03-04T05:06:07.123456789123Z", kSecond + 123456789ns},
      {"2024-02-29T00:00:00Z", Instant(sys_days(2024y / February / 29))},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseRfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.instant) << c.text;
  }
}

// Four-digit years reach beyond the clock's range (1677 to 2262): a grant that ends after it
// has not ended at any time the clock can show, and one that ended before it has ended.
TEST(Rfc3339, InstantsBeyondTheClocksRangeAreClampedOrRefused) {
  for (const char* text :
       {"9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z", "9999-12-31T23:59:59.999999999-23:59"}) {
    const auto parsed = ParseRfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, Instant::max()) << text;
    EXPECT_GT(*parsed, Instant(sys_days(2262y / January / 1))) << text;
  }
  // The clock's range ends during 11 April 2262 and starts during 21 September 1677, so these are
  // the outermost midnights it holds with a whole day to spare.
  const auto last_day = ParseRfc3339("2262-04-10T00:00:00Z");
  ASSERT_TRUE(last_day.has_value());
  EXPECT_EQ(*last_day, Instant(sys_days(2262y / April / 10)));
  const auto first_day = ParseRfc3339("1677-09-22T00:00:00Z");
  ASSERT_TRUE(first_day.has_value());
  EXPECT_EQ(*first_day, Instant(sys_days(1677y / September / 22)));
  for (const char* text :
       {"0000-01-01T00:00:00Z", "1000-06-15T12:00:00Z", "1677-09-21T00:00:00Z"}) {
    EXPECT_FALSE(ParseRfc3339(text).has_value()) << text;
  }
}

TEST(Rfc3339, RefusedForms) {
  for (const char* text :
       {"", "2030-01-01", "2025-03-04T05:06:07", "2025-03-04T05:06Z", "2025-03-04X05:06:07Z",
        "2025-03-04  05:06:07Z", "2025-13-04T05:06:07Z", "2025-02-30T05:06:07Z",
        "2023-02-29T00:00:00Z", "2025-03-04T24:00:00Z", "2025-03-04T05:60:00Z",
        "2025-03-04T05:06:07.Z", "2025-03-04T05:06:07+0100", "2025-03-04T05:06:07+24:00",
        "2025-03-04T05:06:07Z ", " 2025-03-04T05:06:07Z", "25-03-04T05:06:07Z", "soon"}) {
    EXPECT_FALSE(ParseRfc3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kelvora
