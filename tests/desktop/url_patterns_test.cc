/*
 * Checks which links may leave the page for the system, and in what form. IsOpenableUrl gives a
 * yes or no from how the link begins, while OpenableForm returns the text to hand over, or nullopt
 * to refuse, and is the stricter of the two: a bare "mailto:" passes the first and fails the
 * second. GlobMatch, the wildcard comparison, is tested on its own. The tables pair each link with
 * its expected answer, and a mismatch prints the link and lets the remaining rows run.
 */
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

// What reaches the system for each link: web links as they are, mail and telephone links cut
// down to an address or a number, or refused.
TEST(OpenableUrls, MailAndTelephoneLinksAreCutDownToAnAddressOrANumber) {
  // A mail link loses everything from the "?", so "mailto:?to=..." has no address left and is
  // refused; each address needs a dot in its domain, and a trailing comma leaves an empty one. A
  // telephone link is cut at ";" and loses spaces, brackets, dots and hyphens: "+234 (800)
  // 000-00.00" becomes "+2348000000000". Two digits are too few and 21 too many, and a "+" may
  // only lead. Percent escapes are refused, not decoded.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://example.com/path?q=1#frag", "https://example.com/path?q=1#frag"},
      {"http://example.com", "http://example.com"},
      {"mailto:head@school.example", "mailto:head@school.example"},
      {"mailto:head@school.example?attach=/home/t/.ssh/id_rsa", "mailto:head@school.example"},
      {"mailto:head@school.example?subject=x&body=y&bcc=spy@evil.example",
       "mailto:head@school.example"},
      {"mailto:a.b+c_d-e@school.example,office@school.example",
       "mailto:a.b+c_d-e@school.example,office@school.example"},
      {"mailto:", std::nullopt},
      {"mailto:?to=head@school.example", std::nullopt},
      {"mailto:head", std::nullopt},
      {"mailto:@school.example", std::nullopt},
      {"mailto:head@", std::nullopt},
      {"mailto:head@school", std::nullopt},
      {"mailto:head@school.example,", std::nullopt},
      {"mailto:head%40school.example", std::nullopt},
      {"mailto:\"a b\"@school.example", std::nullopt},
      {"mailto:head@school.example\n", std::nullopt},
      {"tel:+2348000000000", "tel:+2348000000000"},
      {"tel:+234 (800) 000-00.00", "tel:+2348000000000"},
      {"tel:0800123;ext=99", "tel:0800123"},
      {"tel:+234;phone-context=example.com", "tel:+234"},
      {"tel:12", std::nullopt},
      {"tel:", std::nullopt},
      {"tel:*21*123#", std::nullopt},
      {"tel:1+2345", std::nullopt},
      {"tel:123456789012345678901", std::nullopt},
      {"tel:%2B2348000", std::nullopt},
      {"ftp://example.com", std::nullopt},
  };
  for (const auto& [url, form] : cases) EXPECT_EQ(OpenableForm(url), form) << url;
}

TEST(OpenableUrls, GlobMatching) {
  EXPECT_TRUE(detail::GlobMatch("*", ""));
  // A star stands for any run of characters, even an empty one, so "a*c" also matches "ac".
  EXPECT_TRUE(detail::GlobMatch("a*c", "abbbc"));
  EXPECT_TRUE(detail::GlobMatch("a*c", "ac"));
  // The pattern must cover the whole text: here the "d" is left over after "c".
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
