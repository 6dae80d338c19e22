/*
 * Turns the text of an HTTP date into a UTC instant, or into nothing when a part of it is off.
 * ParseHttpDate trims the value, checks length and separators at fixed places, then reads names
 * with IndexOf and numbers with Digits. Both answer -1 on failure, so one test covers the seven
 * fields. The calendar decides last: the day must exist and fall on the weekday named.
 */
#include "cloud/http_date.h"

#include <array>

namespace kelvora {
namespace {

// Sunday comes first so that an index here equals c_encoding() of std::chrono::weekday, which
// ParseHttpDate compares it with.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// `count` decimal digits at `at`, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

template <std::size_t N>
int IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::optional<HttpDate> ParseHttpDate(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = value.find_last_not_of(" \t\r\n");
  // For a value of line ends alone `last` is npos; the length then wraps to 0 and the size test
  // refuses the empty text.
  value = value.substr(first, last - first + 1);
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters at fixed places.
  if (value.size() != 29) return std::nullopt;
  if (value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' || value[16] != ' ' ||
      value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT") {
    return std::nullopt;
  }
  const int weekday = IndexOf(kWeekdays, value.substr(0, 3));
  const int day = Digits(value, 5, 2);
  const int month = IndexOf(kMonths, value.substr(8, 3));
  const int year = Digits(value, 12, 4);
  const int hour = Digits(value, 17, 2);
  const int minute = Digits(value, 20, 2);
  const int second = Digits(value, 23, 2);
  if (weekday < 0 || day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  // A leap second (60) is allowed by the format; it is read as the next second's start.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month + 1)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Refuses a day 00 or a 30 Feb, which Digits lets through.
  if (!date.ok()) return std::nullopt;
  const std::chrono::sys_days days{date};
  if (std::chrono::weekday{days}.c_encoding() != static_cast<unsigned>(weekday)) {
    return std::nullopt;
  }
  // Plain addition carries a second of 60 over: 23:59:60 becomes 00:00:00 of the next day.
  return HttpDate{days} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
}

}  // namespace kelvora
