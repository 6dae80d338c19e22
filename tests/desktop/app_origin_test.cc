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

}  // namespace
}  // namespace kelvora
