/*
 * Converts between chrono time points and the demo cloud's text forms for dates and UTC instants,
 * and answers two questions about calendar days. Writing rounds down to whole seconds and reuses
 * the date form for the day part. Reading is strict: the parsers check length and separators
 * first, then digits, then ranges, and return nullopt instead of a corrected value.
 */
#include "calendar.h"

#include <cstdio>

namespace kelvora::cloud_demo {
namespace {

// Reads a fixed-width run of decimal digits; anything else (signs, spaces) is refused.
std::optional<int> ReadDigits(std::string_view text, std::size_t at, std::size_t width) {
  // Width is tested before any character is read, so a short text yields nullopt instead of an
  // access past its end.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string FormatDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string FormatInstant(Instant instant) {
  // floor rounds towards the past even before 1970, so seconds - day below stays between 0 and
  // 86399 and the clock fields never turn negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::hh_mm_ss time{seconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d+00:00", FormatDate(day).c_str(),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
  // The length test comes first because the two index reads rely on it.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = ReadDigits(text, 0, 4);
  const auto month = ReadDigits(text, 5, 2);
  const auto day = ReadDigits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                        std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // Digits alone let month 13 or day 00 through. The check must precede the sys_days conversion,
  // which gives no dependable day for an invalid month.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

std::optional<Instant> ParseInstant(std::string_view text) {
  // Twenty characters is the shortest form: 19 up to the seconds, then "Z".
  if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto day = ParseDate(text.substr(0, 10));
  const auto hours = ReadDigits(text, 11, 2);
  const auto minutes = ReadDigits(text, 14, 2);
  const auto seconds = ReadDigits(text, 17, 2);
  if (!day || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59) {
    return std::nullopt;
  }
  // Everything after the seconds must be the offset, so "09:15:02.5Z" is refused along with
  // offsets such as "+02:00".
  const std::string_view offset = text.substr(19);
  if (offset != "Z" && offset != "+00:00") return std::nullopt;
  return Instant{*day} + std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
         std::chrono::seconds{*seconds};
}

std::chrono::sys_days DayOf(Instant instant) {
  return std::chrono::floor<std::chrono::days>(instant);
}

bool IsSchoolDay(std::chrono::sys_days day) {
  const std::chrono::weekday weekday{day};
  return weekday != std::chrono::Saturday && weekday != std::chrono::Sunday;
}

}  // namespace kelvora::cloud_demo
