// Where the main window may go, and what survives a crash of its web process.
#include "shell/desktop/navigation_policy.h"

#include <gtest/gtest.h>

#include "shell/desktop/crash_recovery.h"

namespace kelvora {
namespace {

TEST(NavigationPolicy, OnlyOwnPagesAreFollowedAndOnlyClickedWebLinksGoToTheSystem) {
  using enum NavigationVerdict;
  struct Case {
    const char* uri;
    bool link_clicked;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"app://localhost/index.html", false, kFollow},
      {"app://localhost/", true, kFollow},
      {"app://localhost", false, kFollow},
      {"https://example.com/help", true, kHandToSystem},
      {"http://example.com/help", true, kHandToSystem},
      {"https://example.com/help", false, kIgnore},  // location.assign, a redirect, a form
      {"app://localhost.evil.example/index.html", false, kIgnore},
      {"app://localhostevil/", true, kIgnore},
      {"mailto:head@school.example", true, kIgnore},  // the link script's, when it takes it
      {"javascript:alert(1)", true, kIgnore},
      {"data:text/html,<p>x</p>", true, kIgnore},
      {"file:///etc/passwd", true, kIgnore},
      {"about:blank", false, kIgnore},
      {"HTTPS://example.com/", true, kIgnore},
      {"", false, kIgnore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideNavigation(c.uri, c.link_clicked), c.verdict)
        << c.uri << (c.link_clicked ? " (clicked)" : "");
  }
}

TEST(CrashRecovery, ReloadsOnceAndEndsOnASecondCrashWithinAMinute) {
  using namespace std::chrono_literals;
  const CrashRecovery::Clock::time_point start{};
  {
    CrashRecovery recovery;
    EXPECT_TRUE(recovery.ReloadAfterCrashAt(start + 10s));
    EXPECT_FALSE(recovery.ReloadAfterCrashAt(start + 69s));
  }
  {
    CrashRecovery recovery;
    EXPECT_TRUE(recovery.ReloadAfterCrashAt(start + 10s));
    EXPECT_TRUE(recovery.ReloadAfterCrashAt(start + 70s));  // a minute later: a new first crash
    EXPECT_FALSE(recovery.ReloadAfterCrashAt(start + 71s));
  }
}

}  // namespace
}  // namespace kelvora
