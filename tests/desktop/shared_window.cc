#include "shared_window.h"

#include <gtest/gtest-spi.h>

#include <chrono>
#include <cstdio>
#include <exception>

namespace kelvora::testing {

namespace {

// Whether `window` is still one of the program's windows (the watchdog closes them all when
// a check hangs). Compares pointers only: a closed window may be gone.
bool StillOpen(GtkWindow* window) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    gpointer item = g_list_model_get_item(windows, i);
    g_object_unref(item);
    if (item == window) return true;
  }
  return false;
}

}  // namespace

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
          if (StillOpen(s->window)) gtk_window_close(s->window);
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
  const auto start = std::chrono::steady_clock::now();
  SharedWindowFindings findings;
  findings.exit_status = RunWithPage(std::move(hooks), [&](GtkWindow* window, WebKitWebView* view) {
    on_loaded(window, view);
    for (const NamedCheck& check : checks) {
      if (!StillOpen(window)) break;
      ::testing::TestPartResultArray recorded;
      {
        // This thread's failures only: the checks run on the main thread.
        const ::testing::ScopedFakeTestPartResultReporter recorder(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &recorded);
        // As gtest does for a test body: an exception fails this check, not the whole run.
        try {
          check.check();
        } catch (const std::exception& error) {
          ADD_FAILURE() << "C++ exception with description \"" << error.what()
                        << "\" thrown in the check";
        } catch (...) {
          ADD_FAILURE() << "unknown C++ exception thrown in the check";
        }
      }
      std::vector<::testing::TestPartResult>& found = findings.by_behaviour[check.name];
      for (int i = 0; i < recorded.size(); ++i) found.push_back(recorded.GetTestPartResult(i));
    }
  });
  // gtest counts no set-up time in the suite's own, which would read as 0 ms.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("[ window   ] %zu checks in one window (%lld ms)\n", checks.size(),
              static_cast<long long>(took.count()));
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
    FAIL() << "not checked: the window had closed before this behaviour's turn (the "
              "watchdog closes it when a check hangs)";
  }
  const ::testing::TestPartResult* skip = nullptr;
  for (const ::testing::TestPartResult& result : found->second) {
    if (result.skipped()) skip = &result;
    if (!result.failed()) continue;
    // The macro behind ADD_FAILURE_AT and FAIL: reports the failure as it was recorded, with
    // its kind and message, and nothing added.
    GTEST_MESSAGE_AT_(result.file_name() != nullptr ? result.file_name() : "unknown file",
                      result.line_number(), result.message(), result.type());
  }
  if (skip != nullptr) GTEST_SKIP() << skip->message();
}

}  // namespace detail
}  // namespace kelvora::testing
