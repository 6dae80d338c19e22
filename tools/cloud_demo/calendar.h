// Dates and instants as the demo cloud writes and reads them: calendar dates as YYYY-MM-DD and
// instants as RFC 3339 UTC text with the +00:00 offset, the form the desktop program stores.
// Free functions without state; any thread may call them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::cloud_demo {

using Instant = std::chrono::system_clock::time_point;

// "2025-03-04T09:15:02+00:00": whole seconds, UTC.
std::string FormatInstant(Instant instant);

// "2025-03-04".
std::string FormatDate(std::chrono::sys_days day);

// Reads exactly YYYY-MM-DD naming a real calendar day (so 2025-02-30 is refused).
std::optional<std::chrono::sys_days> ParseDate(std::string_view text);

// Reads the instants FormatInstant writes, plus the "Z" offset; used for the state file.
std::optional<Instant> ParseInstant(std::string_view text);

// The UTC calendar day that holds the instant.
std::chrono::sys_days DayOf(Instant instant);

bool IsSchoolDay(std::chrono::sys_days day);

}  // namespace kelvora::cloud_demo
