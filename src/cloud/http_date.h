// The "Date" header of a cloud reply, read as an instant: the cloud's own clock at the moment
// it answered. Several features read it (the clock warning, the latest time seen), so the
// reading lives here once.
//
// Only the preferred form is accepted ("Sun, 06 Nov 1994 08:49:37 GMT", which every current
// server sends); anything else, an impossible date included, counts as no date at all.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvora {

using HttpDate = std::chrono::sys_seconds;

// The header's value (without the name, surrounding white space already trimmed or not).
std::optional<HttpDate> ParseHttpDate(std::string_view value);

}  // namespace kelvora
