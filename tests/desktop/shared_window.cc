#include "shared_window.h"

#include <gtest/gtest-spi.h>

namespace kelvora::testing {

int RunWithPage(DesktopHooks hooks, std::function<void(GtkWindow*, WebKitWebView*)> drive) {
  struct Drive {
    std::function<void(GtkWindow*, WebKitWebView*)> drive;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool started = false;
  } state{std::move(drive)};
  hooks.on_page_loaded = [&state](GtkWindow* window, WebKitWebView* view) {
    if (state.started) return;
    state.started = true;
    state.window = window;
    state.view = view;
    g_idle_add_once(
        [](gpointer data) {
          auto* s = static_cast<Drive*>(data);
          s->drive(s->window, s->view);
          gtk_window_close(s->window);
        },
        &state);
  };
  // A page that never loads must not hang the run.
  const guint watchdog = g_timeout_add_seconds(
      180,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the window did not finish in time";
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = g_list_model_get_n_items(windows); i > 0; --i) {
          auto* window = GTK_WINDOW(g_list_model_get_item(windows, i - 1));
          gtk_window_close(window);
          g_object_unref(window);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
  const int status = RunDesktop(hooks);
  g_source_remove(watchdog);
  EXPECT_TRUE(state.started) << "the page never finished loading";
  return status;
}

namespace detail {

SharedWindowFindings RunChecksInOneWindow(
    DesktopHooks hooks, const std::function<void(GtkWindow*, WebKitWebView*)>& on_loaded,
    const std::vector<NamedCheck>& checks) {
  SharedWindowFindings findings;
  findings.exit_status = RunWithPage(std::move(hooks), [&](GtkWindow* window, WebKitWebView* view) {
    on_loaded(window, view);
    for (const NamedCheck& check : checks) {
      ::testing::TestPartResultArray recorded;
      {
        // Only this thread's: the checks run on the main thread, and so do their failures.
        const ::testing::ScopedFakeTestPartResultReporter recorder(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &recorded);
        check.check();
      }
      std::vector<::testing::TestPartResult>& found = findings.by_behaviour[check.name];
      for (int i = 0; i < recorded.size(); ++i) found.push_back(recorded.GetTestPartResult(i));
    }
  });
  return findings;
}

bool SelectedInThisSuite(const std::string& test_name) {
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  for (int i = 0; suite != nullptr && i < suite->total_test_count(); ++i) {
    const ::testing::TestInfo* test = suite->GetTestInfo(i);
    if (test->name() == test_name) return test->should_run();
  }
  return false;
}

void ReportFindings(const SharedWindowFindings& findings, const std::string& behaviour) {
  const auto found = findings.by_behaviour.find(behaviour);
  if (found == findings.by_behaviour.end()) {
    FAIL() << "not checked: the window closed before this behaviour's turn (see the failures of "
              "the suite's set-up)";
  }
  const ::testing::TestPartResult* skip = nullptr;
  for (const ::testing::TestPartResult& result : found->second) {
    if (result.skipped()) skip = &result;
    if (!result.failed()) continue;
    ADD_FAILURE_AT(result.file_name() != nullptr ? result.file_name() : "unknown file",
                   result.line_number())
        << result.message();
  }
  if (skip != nullptr) GTEST_SKIP() << skip->message();
}

void ExpectCleanExit(const SharedWindowFindings& findings) { EXPECT_EQ(findings.exit_status, 0); }

}  // namespace detail
}  // namespace kelvora::testing
