/*
 * Converts between nanosecond UTC instants and their text form. FormatStamp does all the writing:
 * CurrentStamp hands it the system clock, and FormatStampOfLength hands it an instant adjusted so
 * that the text comes out at a requested length. ParseRfc3339 goes the other way, moving one
 * cursor through the text with ReadDigits and Expect, then checks the field ranges and works in
 * whole seconds before it returns to nanoseconds.
 */
#include "vault/stamp.h"

#include <cstdint>
#include <cstdio>

namespace kelvora {
namespace {

using namespace std::chrono;

// Takes exactly `count` ASCII digits, with no sign or blank. `pos` moves only on success, while
// `value` may hold a partial number after a failure, so callers must not use it then.
bool ReadDigits(std::string_view text, std::size_t& pos, int count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatStamp(Instant instant) {
  // floor rounds toward the past, so the time of day is never negative, even before 1970: one
  // nanosecond before the epoch gives 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> time(instant - day);
  const auto nanos = time.subseconds().count();

  char fraction[16] = "";
  // Tested from the coarsest unit down, so the shortest exact fraction wins: 120'000'000 gives
  // ".120", and 1'500 gives ".000001500". Zero matches no branch and leaves the fraction empty.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
  } else if (nanos != 0) {
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld%s+00:00",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), fraction);
  return text;
}

std::string CurrentStamp() {
  return FormatStamp(time_point_cast<nanoseconds>(system_clock::now()));
}

std::optional<std::string> FormatStampOfLength(Instant instant, std::size_t length) {
  // The unit of each length's last digit.
  nanoseconds unit;
  // Date, time and offset take 25 characters; a fraction adds its point and its digits, so 3
  // digits make 29.
  switch (length) {
    case 25:
      unit = seconds(1);
      break;
    case 29:
      unit = milliseconds(1);
      break;
    case 32:
      unit = microseconds(1);
      break;
    case 35:
      unit = nanoseconds(1);
      break;
    default:
      return std::nullopt;
  }
  // The remainder of a negative count is negative, so it is shifted into 0..unit-1 first. With a
  // unit of 1000 ns, -1500 has remainder -500, which becomes 500, and the result is -2000.
  Instant rounded = instant - (instant.time_since_epoch() % unit + unit) % unit;
  // A fraction that ends in zeros is written shorter; the next unit ends in a 1.
  if (unit < seconds(1) && rounded.time_since_epoch() % (unit * 1000) == nanoseconds(0)) {
    // At length 29, 12:00:05.000 would be written with no fraction at all, so it becomes
    // 12:00:05.001.
    rounded += unit;
  }
  std::string text = FormatStamp(rounded);
  if (text.size() != length) return std::nullopt;
  return text;
}

std::optional<Instant> ParseRfc3339(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, minute) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, second)) {
    return std::nullopt;
  }

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are still consumed but dropped, which truncates the value and keeps
      // it below one second.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and becomes 500'000'000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }

  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hours, offset_mins;
    if (!ReadDigits(text, pos, 2, offset_hours) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, offset_mins) || offset_hours > 23 || offset_mins > 59) {
      return std::nullopt;
    }
    // The offset is subtracted later to reach UTC: 12:00+02:00 is 10:00 UTC.
    offset_minutes = sign * (offset_hours * 60 + offset_mins);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  // Second 60 is a leap second; it denotes the instant just after second 59.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  // Computed in whole seconds first: four-digit years reach far beyond the nanosecond clock's
  // range (1677 to 2262), and an instant outside it must not wrap around.
  const std::int64_t whole_seconds = sys_seconds(sys_days(date)).time_since_epoch().count() +
                                     hour * 3600LL + minute * 60LL + second - offset_minutes * 60LL;
  // The cast truncates to 9223372036, and that second is clamped as well, so the largest value
  // converted below, 9223372035 plus a full fraction, still fits in 64-bit nanoseconds.
  constexpr std::int64_t kLastWholeSecond =
      duration_cast<seconds>(Instant::max() - Instant()).count();
  constexpr std::int64_t kFirstWholeSecond =
      duration_cast<seconds>(Instant::min() - Instant()).count() + 1;
  // A grant that ends after the clock's last instant has not ended at any instant it can
  // show; one that ended before its first has ended.
  if (whole_seconds >= kLastWholeSecond) return Instant::max();
  if (whole_seconds < kFirstWholeSecond) return std::nullopt;
  return Instant(seconds(whole_seconds)) + nanoseconds(nanos);
}

}  // namespace kelvora
