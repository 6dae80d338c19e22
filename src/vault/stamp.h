// The one text form of every timestamp the program writes, and the reader for instants
// that the cloud sends (the offline grant end).
//
// Written form: UTC, "YYYY-MM-DDTHH:MM:SS", then no fraction when the nanoseconds are zero,
// else 3, 6 or 9 fraction digits (the fewest that hold the value exactly), then "+00:00".
// All stamps of one form sort as text in time order, so stored stamps order as text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string FormatStamp(Instant instant);
std::string CurrentStamp();

// A stamp of the written form that is exactly `length` characters long (25, 29, 32 or 35:
// no fraction, or 3, 6 or 9 digits), for `instant` rounded down to that precision, or one unit
// later where rounding down would leave the fraction shorter. For a stamp rewritten in place,
// which cannot change its length; nothing for any other length.
std::optional<std::string> FormatStampOfLength(Instant instant, std::size_t length);

// Parses an RFC 3339 date-time: date, "T" or "t" or one blank, time with an optional
// fraction, then "Z", "z" or a numeric offset. A bare date, empty text, out-of-range fields
// or trailing characters give std::nullopt. An instant after the last one an Instant holds
// (2262-04-11) is clamped to Instant::max(); one before the first (1677-09-21) is refused.
std::optional<Instant> ParseRfc3339(std::string_view text);

}  // namespace kelvora
