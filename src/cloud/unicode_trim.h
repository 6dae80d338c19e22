// Removing white space from both ends of UTF-8 text, where white space is every code point
// with the Unicode White_Space property (ASCII blanks and line ends, NEL, no-break space,
// ogham space mark, the en/em spaces, line and paragraph separators, narrow no-break space,
// medium mathematical space, ideographic space). Zero-width characters are not white space.
#pragma once

#include <string_view>

namespace kelvora {

// The middle of `text` without leading and trailing white space. Bytes that do not form
// UTF-8 are never white space, so trimming stops at them.
std::string_view TrimUnicodeWhiteSpace(std::string_view text);

}  // namespace kelvora
