// Running the program in a real window from a test, and checking many behaviours of one
// page in a single window while each still passes or fails as a test of its own name.
// Main thread only, like RunDesktop.
//
// A window takes seconds to start, so the behaviours of one page share it: the suite's
// SetUpTestSuite runs the program once and, when the page has loaded, runs each behaviour's
// check in the order of its table. A check is written like a test body; its failures are
// recorded apart (a fatal one ends that check only), and each test of the suite then
// reports its own behaviour's failures at the lines where they were made. A filter that
// selects some of the tests runs only their checks, in table order.
//
//   struct MyPage {                 // what the checks share; made once per suite run
//     GtkWindow* window = nullptr;  // set once the page has loaded
//     WebKitWebView* view = nullptr;
//     DesktopHooks Hooks();         // how the program runs for this page
//   };
//   void ShowsItsTitle(MyPage& page) { EXPECT_STREQ(...); }
//   constexpr testing::PageBehaviour<MyPage> kMyPageBehaviours[] = {
//       {"ShowsItsTitle", &ShowsItsTitle}, ...};
//   const bool registered = testing::RegisterSharedWindowSuite("MyPageWindow", kMyPageBehaviours);
//
// Besides one test per behaviour, the suite has ExitsWithStatus0WhenTheWindowCloses.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "shell/desktop/desktop_app.h"

namespace kelvora::testing {

// Runs the program with `hooks`; `drive` runs once, outside any signal handler, after the
// first page load, and the window is closed when it returns. Gives the exit status.
int RunWithPage(DesktopHooks hooks, std::function<void(GtkWindow*, WebKitWebView*)> drive);

// One behaviour of a page: a name that says what must hold, and the check that shows it.
template <class Page>
struct PageBehaviour {
  const char* name;
  void (*check)(Page& page);
};

namespace detail {

// What one run of a shared window found.
struct SharedWindowFindings {
  // The failures of each behaviour that was checked, by name; one that passed has none.
  std::map<std::string, std::vector<::testing::TestPartResult>> by_behaviour;
  int exit_status = -1;
};

struct NamedCheck {
  std::string name;
  std::function<void()> check;
};

// Runs the program once with `hooks`; `on_loaded` receives the window and view once the
// page has loaded, then `checks` run in order while the window stays open.
SharedWindowFindings RunChecksInOneWindow(
    DesktopHooks hooks, const std::function<void(GtkWindow*, WebKitWebView*)>& on_loaded,
    const std::vector<NamedCheck>& checks);

// Whether the running suite's test of this name is selected to run.
bool SelectedInThisSuite(const std::string& test_name);

// Reports, under the running test, the failures `behaviour` recorded, or a failure of its
// own when it was never checked.
void ReportFindings(const SharedWindowFindings& findings, const std::string& behaviour);

// The fixture of a shared-window suite: SetUpTestSuite runs the window and the checks of
// the selected tests; each test reports what its check found.
template <class Page>
class SharedWindowSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    page_ = std::make_unique<Page>();
    std::vector<NamedCheck> checks;
    for (const PageBehaviour<Page>& behaviour : behaviours_) {
      if (!SelectedInThisSuite(behaviour.name)) continue;
      checks.push_back({behaviour.name, [check = behaviour.check] { check(*page_); }});
    }
    findings_ = RunChecksInOneWindow(
        page_->Hooks(),
        [](GtkWindow* window, WebKitWebView* view) {
          page_->window = window;
          page_->view = view;
        },
        checks);
  }
  static void TearDownTestSuite() { page_.reset(); }

  // The suite's table, set when it is registered.
  static inline std::span<const PageBehaviour<Page>> behaviours_;

 protected:
  static inline std::unique_ptr<Page> page_;
  static inline SharedWindowFindings findings_;
};

template <class Page>
class BehaviourTest : public SharedWindowSuite<Page> {
 public:
  explicit BehaviourTest(std::string behaviour) : behaviour_(std::move(behaviour)) {}
  void TestBody() override { ReportFindings(this->findings_, behaviour_); }

 private:
  std::string behaviour_;
};

template <class Page>
class ExitStatusTest : public SharedWindowSuite<Page> {
 public:
  void TestBody() override { EXPECT_EQ(this->findings_.exit_status, 0); }
};

}  // namespace detail

// Registers the suite `suite`: one test per behaviour, in table order, then
// ExitsWithStatus0WhenTheWindowCloses. Call during static initialisation, before the tests
// run, once per Page type; `behaviours` must outlive the run.
template <class Page, std::size_t N>
bool RegisterSharedWindowSuite(const char* suite, const PageBehaviour<Page> (&behaviours)[N],
                               std::source_location at = std::source_location::current()) {
  using Suite = detail::SharedWindowSuite<Page>;
  Suite::behaviours_ = behaviours;
  for (const PageBehaviour<Page>& behaviour : behaviours) {
    ::testing::RegisterTest(
        suite, behaviour.name, nullptr, nullptr, at.file_name(), at.line(),
        [name = behaviour.name]() -> Suite* { return new detail::BehaviourTest<Page>(name); });
  }
  ::testing::RegisterTest(suite, "ExitsWithStatus0WhenTheWindowCloses", nullptr, nullptr,
                          at.file_name(), at.line(),
                          []() -> Suite* { return new detail::ExitStatusTest<Page>(); });
  return true;
}

}  // namespace kelvora::testing
