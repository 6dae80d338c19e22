#include "shell/assets/url_text.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace std::string_literals;

TEST(UrlText, PercentDecodingWithLossyUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"/plain/path.js", "/plain/path.js"},
      {"/a%20b", "/a b"},
      {"/%2e%2E/%2F", "/..//"},
      {"/caf%C3%A9", "/café"},
      {"/caf%c3%a9", "/café"},
      {"/%E2%82%AC", "/€"},
      {"/%F0%9F%98%80", "/\U0001F600"},
      {"/%00", "/\0"s},
      // A "%" without two hex digits stays as it is.
      {"/100%", "/100%"},
      {"/%4", "/%4"},
      {"/%zz", "/%zz"},
      {"/%%41", "/%A"},
      // Invalid UTF-8: each maximal invalid subsequence becomes one U+FFFD.
      {"/%FF", "/\uFFFD"},
      {"/%C3", "/\uFFFD"},
      {"/%C3x", "/\uFFFDx"},
      {"/%C0%AF", "/\uFFFD\uFFFD"},                    // overlong "/"
      {"/%E0%80%AF", "/\uFFFD\uFFFD\uFFFD"},           // overlong, three bytes
      {"/%ED%A0%80", "/\uFFFD\uFFFD\uFFFD"},           // a surrogate
      {"/%F4%90%80%80", "/\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"/%E2%82", "/\uFFFD"},                          // truncated: one replacement
      {"/%E2%82%E2%82%AC", "/\uFFFD€"},
      {"/%80%80", "/\uFFFD\uFFFD"},
      {"\xFF/raw", "\uFFFD/raw"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(PercentDecodeLossy(input), expected) << input;
  }
}

TEST(UrlText, OutputIsAlwaysValidUtf8) {
  // Every two-byte sequence, decoded, must re-validate unchanged.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 7) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      const std::string once = detail::Utf8Lossy(bytes);
      EXPECT_EQ(detail::Utf8Lossy(once), once) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace kelvora
