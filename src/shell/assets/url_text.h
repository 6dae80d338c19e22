// Turning the path of a page request into text: percent-decoding with every invalid UTF-8
// sequence replaced, so that any byte sequence a request can carry becomes a safe lookup key.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// Decodes every "%" followed by two hexadecimal digits into that byte (a "%" without two
// digits stays as it is), then replaces each maximal invalid UTF-8 subsequence with U+FFFD.
// Overlong forms, surrogates and code points above U+10FFFF count as invalid.
std::string PercentDecodeLossy(std::string_view text);

namespace detail {

// Replaces each maximal invalid UTF-8 subsequence of `bytes` with U+FFFD.
std::string Utf8Lossy(std::string_view bytes);

}  // namespace detail

}  // namespace kelvora
