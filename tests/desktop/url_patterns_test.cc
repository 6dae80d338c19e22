#include "shell/desktop/url_patterns.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(OpenableUrls, OnlyWebMailAndTelephoneLinks) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com", true},
      {"http://", true},
      {"https://example.com/path?q=1#frag", true},
      {"https://user@example.com:8443/", true},
      {"mailto:head@school.example", true},
      {"mailto:", true},
      {"tel:+2348000000000", true},
      {"HTTPS://example.com", false},  // the page hands over parsed URLs: schemes in lower case
      {"Mailto:head@school.example", false},
      {"https:/example.com", false},
      {"http:example.com", false},
      {" https://example.com", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"app://localhost/index.html", false},
      {"sms:+2348000000000", false},
      {"telnet://example.com", false},
      {"mailtox:someone", false},
      {"", false},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(IsOpenableUrl(url), openable) << url;
}

TEST(OpenableUrls, GlobMatching) {
  EXPECT_TRUE(detail::GlobMatch("*", ""));
  EXPECT_TRUE(detail::GlobMatch("a*c", "abbbc"));
  EXPECT_TRUE(detail::GlobMatch("a*c", "ac"));
  EXPECT_FALSE(detail::GlobMatch("a*c", "abcd"));
  EXPECT_TRUE(detail::GlobMatch("a*b*c", "axxbyyc"));
  EXPECT_TRUE(detail::GlobMatch("*b*", "aaabaaa"));
  EXPECT_FALSE(detail::GlobMatch("abc", "abcd"));
  EXPECT_FALSE(detail::GlobMatch("abc", "ABC"));
  EXPECT_TRUE(detail::GlobMatch("", ""));
  EXPECT_FALSE(detail::GlobMatch("", "a"));
}

}  // namespace
}  // namespace kelvora
