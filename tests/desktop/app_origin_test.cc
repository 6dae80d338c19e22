#include "shell/assets/app_origin.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(AppOrigin, OnlyTheApplicationsOwnPages) {
  EXPECT_TRUE(IsOwnPage("app://localhost/index.html"));
  EXPECT_TRUE(IsOwnPage("app://localhost/"));
  EXPECT_TRUE(IsOwnPage("app://localhost"));
  EXPECT_FALSE(IsOwnPage("app://localhost.evil.example/index.html"));
  EXPECT_FALSE(IsOwnPage("app://localhostx/"));
  EXPECT_FALSE(IsOwnPage("https://example.com/"));
  EXPECT_FALSE(IsOwnPage("about:blank"));
  EXPECT_FALSE(IsOwnPage(""));
}

TEST(AppOrigin, TheHostCallAddressExactly) {
  EXPECT_EQ(HostCallUrl(), "app://localhost/host/call");
  EXPECT_TRUE(IsHostCallUrl("app://localhost/host/call"));
  EXPECT_TRUE(IsHostCallUrl("app://localhost/host/call?probe=1"));
  EXPECT_TRUE(IsHostCallUrl("app://localhost/host/call#x"));
  for (const char* other : {"app://localhost/host/call/", "app://localhost/host/calls",
                            "app://localhost/host/", "app://localhost/Host/call",
                            "app://localhost/host%2Fcall", "app://localhost.evil/host/call",
                            "https://localhost/host/call", "app://localhost/index.html", ""}) {
    EXPECT_FALSE(IsHostCallUrl(other)) << other;
  }
}

}  // namespace
}  // namespace kelvora
