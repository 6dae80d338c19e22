// Trusting the record, end to end: the real program in a real window under Xvfb against the
// reference cloud.
//
//   LongSync     1,200 changes wait (queued through the page's own bridge as the administrator,
//                100 learners on 12 days); one press of Sync now in the Sync Centre sends them
//                all, showing "Sending N of 1,200 changes" on the way in the Sync Centre and in
//                the frame, and ends with one summary and nothing waiting.
//   ClockOff     the cloud's clock is two days ahead of this computer's: the frame warns, the
//                register shows the cloud's date beside its own, and the first mark for today
//                asks first; the mark is kept once confirmed; with the cloud gone the warning
//                stays.
//   History      a mark recorded, replaced, rejected by the cloud and recorded again: the
//                History panel, opened from the review list, from the learner's card and from
//                the grid's cell (Enter), tells that story newest first.
//   AutoSync     with "Sync automatically when online" on, a mark is sent by itself once it has
//                waited its minute; a mark made before the cloud goes down is tried after its
//                minute and again after 1, 2 and 4 minutes, and goes once the cloud is back.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud_for_test.h"
#include "demo_school.h"
#include "page_driver.h"
#include "page_steps.h"
#include "program_run.h"
#include "reference_cloud.h"
#include "support/temp_folder.h"

namespace kelvora::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace demo = kelvora::cloud_demo;

const fs::path kCloudBinary = KELVORA_CLOUD_DEMO_BINARY;

// Queues `days` marks for each of the first `learners` learners through the page's bridge,
// one day per call as the register's batch would, each on a day before today; sets
// window.__queued when done.
constexpr const char* kQueueMany = R"js(
(() => {
  window.__queued = { count: 0, done: false, error: null };
  const pad = (n) => String(n).padStart(2, '0');
  (async () => {
    const doc = await window.kelvora.invoke('local_workspace', {});
    const students = doc.students.slice(0, LEARNERS);
    const term = doc.academic ? doc.academic.active_term_id : null;
    for (let day = 1; day <= DAYS; day += 1) {
      const when = new Date(Date.now() - day * 86400000);
      const date = `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
      // A day the school has already recorded is changed against its record's version, as
      // the register's correction does; the cloud accepts every change then.
      const changes = students.map((learner) => {
        const held = doc.attendance.find((entry) =>
          entry.student_id === learner.id && entry.attendance_date === date);
        return {
        entityType: 'attendance', entityId: held?.id ?? null, action: 'upsert',
        baseVersion: held?.version ?? 0,
        payload: { student_id: learner.id, class_id: learner.current_class_id,
                   arm_id: learner.current_arm_id ?? null, term_id: term,
                   attendance_date: date, status: 'present', remarks: '' },
        };
      });
      const queued = await window.kelvora.invoke('queue_offline_changes', { changes });
      window.__queued.count += queued.changes.length;
    }
    window.__queued.done = true;
  })().catch((reason) => { window.__queued.error = String(reason); });
  return true;
})()
)js";

// Keeps every text the sync progress lines show, in window.__progress (the Sync Centre's) and
// window.__frameProgress (the frame's: its notice while the notice line holds the run's bar).
constexpr const char* kWatchProgress = R"js(
(() => {
  window.__progress = [];
  window.__frameProgress = [];
  const keep = (list, element) => {
    const text = element?.textContent ?? null;
    if (text !== null && list.at(-1) !== text) list.push(text);
  };
  const look = () => {
    keep(window.__progress, document.querySelector('.sync-run-line .sync-progress-text'));
    if (document.querySelector('.notice-line [role=progressbar]')) {
      keep(window.__frameProgress, document.querySelector('.notice-line .notice'));
    }
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;
})()
)js";

std::string Replaced(std::string text, std::string_view name, std::string_view value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
  }
  return text;
}

TEST(TrustRecord, LongSyncFinishesInOneActionWithItsProgressShown) {
  const testing::TempFolder folder;
  auto started = StartCloudForTest(folder.path());
  ASSERT_TRUE(started) << started.error();
  auto& [cloud, program, state_file] = *started;
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    ASSERT_TRUE(page.SignIn(demo::kAdminEmail, demo::DemoPasswords::kDefaultAdmin));

    page.Evaluate(Replaced(Replaced(kQueueMany, "LEARNERS", "100"), "DAYS", "12"));
    ASSERT_TRUE(page.WaitUntil("queue 1,200 changes",
                               "window.__queued.error !== null || window.__queued.done",
                               std::chrono::seconds(300)));
    ASSERT_EQ(page.Evaluate("window.__queued"),
              json({{"count", 1200}, {"done", true}, {"error", nullptr}}));
    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.Click("refresh to count the waiting changes", ".top-actions button",
                           "Refresh cloud data"));
    ASSERT_TRUE(page.WaitUntil("see 1,200 changes waiting", MetricIs("Waiting to sync", "1200")));

    page.Evaluate(kWatchProgress);
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("press Sync now once", ".workspace button.primary", "Sync now"));
    ASSERT_TRUE(page.WaitUntil(
        "see every change sent and the summary",
        MetricIs("Waiting to sync", "0") +
            " && /^Last sync: 1,200 accepted, 0 rejected, 0 need review\\.$/.test("
            "window.__e2e.text('.sync-summary')) && document.querySelector('.sync-progress') === "
            "null",
        std::chrono::seconds(300)));
    const json progress = page.Evaluate("window.__progress");
    ASSERT_TRUE(progress.is_array());
    EXPECT_EQ(progress.front(), "Sending 0 of 1,200 changes") << progress.dump();
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Sending 500 of 1,200 changes"),
              progress.end())
        << progress.dump();
    // The frame shows the same progress in its notice line.
    const json frame_progress = page.Evaluate("window.__frameProgress");
    EXPECT_NE(
        std::find(frame_progress.begin(), frame_progress.end(), "Sending 1,000 of 1,200 changes"),
        frame_progress.end())
        << frame_progress.dump();
    EXPECT_TRUE(page.WaitUntil("see the last sync time in the frame",
                               "/^Last synced at \\d\\d:\\d\\d$/.test(window.__e2e.text("
                               "'.side-footer .last-synced'))"));
  });
  EXPECT_EQ(status, 0) << "the program run ended with status " << status;
  const auto stopped = cloud.Stop();
  EXPECT_TRUE(stopped) << "step \"stop the reference cloud\": " << stopped.error();
}

TEST(TrustRecord, AClockTwoDaysOffWarnsAndAsksBeforeToday) {
  const testing::TempFolder folder;
  auto started = StartCloudForTest(folder.path(), {"--clock-offset-minutes", "2880"});
  ASSERT_TRUE(started) << started.error();
  auto& [cloud, program, state_file] = *started;
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    ASSERT_TRUE(page.SignIn(demo::kTeacherOneEmail, demo::DemoPasswords::kDefaultTeacherOne));
    ASSERT_TRUE(page.WaitUntil(
        "see the clock warning",
        "window.__e2e.text('.clock-warning') === \"This computer's clock is 2 days off Kelvora "
        "Cloud's. Marks use the date shown here.\""));

    ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(
        page.WaitUntil("see the cloud's date beside the register's",
                       "/^Today here: \\d{4}-\\d\\d-\\d\\d\\. Kelvora Cloud: "
                       "\\d{4}-\\d\\d-\\d\\d$/.test(window.__e2e.text('.clock-cloud-date'))"));
    const std::string learner = page.Text(".learner-card h3").value_or("");
    ASSERT_FALSE(learner.empty());
    ASSERT_TRUE(
        page.Click("mark the learner Present", ".attendance-options button.present", "Present P"));
    ASSERT_TRUE(page.WaitUntil("be asked before recording for today",
                               "/^Record attendance for \\d{4}-\\d\\d-\\d\\d\\?$/.test("
                               "window.__e2e.text('[role=alertdialog] h2'))"));
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("confirm the date", "[role=alertdialog] button.danger"));
    ASSERT_TRUE(page.WaitUntil("see the mark kept and the register move on",
                               "document.querySelector('[role=alertdialog]') === null && "
                               "window.__e2e.text('.learner-card h3') !== " +
                                   Js(learner)));

    // The warning holds offline: the cloud goes away, and the program still says so.
    ASSERT_TRUE(cloud.Stop());
    ASSERT_TRUE(page.Click("refresh while offline", ".top-actions button", "Refresh cloud data"));
    ASSERT_TRUE(page.WaitUntil("still see the clock warning offline",
                               "window.__e2e.text('.top-bar .eyebrow') === 'OFFLINE WORKSPACE' && "
                               "window.__e2e.text('.clock-warning') !== null"));
  });
  EXPECT_EQ(status, 0) << "the program run ended with status " << status;
}

// The one row of a review group (class "rejected" or "waiting"), as a selector.
std::string GroupRow(std::string_view group) {
  return ".review-group." + std::string{group} + " .review-row";
}

TEST(TrustRecord, HistoryOfAMarkRecordedReplacedRejectedAndRecordedAgain) {
  const testing::TempFolder folder;
  auto started = StartCloudForTest(folder.path(), {"--reject-if", "status=absent"});
  ASSERT_TRUE(started) << started.error();
  auto& [cloud, program, state_file] = *started;
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    ASSERT_TRUE(page.SignIn(demo::kTeacherOneEmail, demo::DemoPasswords::kDefaultTeacherOne));
    ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(
        page.WaitUntil("see the register", "window.__e2e.text('.learner-card h3') !== null"));
    const std::string learner = page.Text(".learner-card h3").value_or("");
    const auto mark = [&](std::string_view step, std::string_view button, std::string_view label) {
      ASSERT_TRUE(page.Click(step, ".attendance-options button." + std::string{button}, label));
      ASSERT_TRUE(page.WaitUntil("see the register move on",
                                 "window.__e2e.text('.learner-card h3') !== " + Js(learner)));
    };
    const auto record_again = [&](std::string_view group) {
      ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
      ASSERT_TRUE(page.WaitUntil(
          "see the learner's row",
          "window.__e2e.text(" + Js(GroupRow(group)) + ")?.includes(" + Js(learner) + ")"));
      ASSERT_TRUE(page.Click("press Record again", GroupRow(group) + " button", "Record again"));
      ASSERT_TRUE(page.WaitUntil("see the register on the learner",
                                 "window.__e2e.text('.learner-card h3') === " + Js(learner)));
    };

    mark("mark the learner Present", "present", "Present P");
    record_again("waiting");
    if (HasFatalFailure()) return;
    mark("replace the mark with Absent", "absent", "Absent A");
    if (HasFatalFailure()) return;
    // The summary notice may give way to the load's at once; the review list keeps the verdict.
    ASSERT_TRUE(page.Click("press Sync now", ".top-actions button.primary", "Sync now (1)"));
    ASSERT_TRUE(page.WaitUntil("see nothing waiting",
                               "window.__e2e.text('.top-actions .primary') === 'Sync now'"));
    record_again("rejected");
    if (HasFatalFailure()) return;
    mark("record the learner Present again", "present", "Present P");
    if (HasFatalFailure()) return;

    // The cloud goes away: the history is read from this computer alone.
    ASSERT_TRUE(cloud.Stop());
    const auto see_story = [&](std::string_view step) {
      ASSERT_TRUE(page.WaitUntil(
          step,
          "(() => { const panel = document.querySelector('[role=dialog].history-panel'); "
          "if (!panel || !panel.contains(document.activeElement)) return false; "
          "const rows = [...panel.querySelectorAll('.history-entry')].map((row) => "
          "row.textContent); return rows.length === 3 && rows[0].startsWith('Present, recorded "
          "by') && rows[0].includes('The latest change on this computer') && "
          "rows[0].includes('Not sent to Kelvora Cloud') && rows[1].startsWith('Absent, recorded "
          "by') && rows[1].includes('Replaced by a later change') && rows[1].includes('rejected "
          "(The school does not accept changes with status \\\"absent\\\".)') && "
          "rows[2].startsWith('Present, recorded by') && rows[2].includes('Replaced by a later "
          "change') && rows[2].includes('Not sent to Kelvora Cloud'); })()"));
      // The panel opened complete: its close button does not move while it stays open.
      const json before = page.Evaluate(
          "document.querySelector('.history-panel .dialog-actions button').getBoundingClientRect()"
          ".top");
      testing::SpinFor(std::chrono::milliseconds(300));
      EXPECT_EQ(page.Evaluate("document.querySelector('.history-panel .dialog-actions button')"
                              ".getBoundingClientRect().top"),
                before);
      ASSERT_TRUE(page.Click("close the history", "[role=dialog] button", "Close"));
      ASSERT_TRUE(
          page.WaitUntil("see the history closed", "!document.querySelector('.history-panel')"));
    };

    // From the review list's row.
    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    // The review list is read once the Sync Centre shows.
    ASSERT_TRUE(page.WaitUntil(
        "see the waiting change in the list",
        "document.querySelector(" + Js(GroupRow("waiting") + " button") + ") !== null"));
    ASSERT_TRUE(page.Click("open the mark's history from the list", GroupRow("waiting") + " button",
                           "History"));
    see_story("see the story newest first, from the list");
    if (HasFatalFailure()) return;

    // From the learner's card, which Record again brings back.
    record_again("waiting");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page.Click("open the mark's history from the card", ".learner-card .history-open",
                           "History"));
    see_story("see the story newest first, from the card");
    if (HasFatalFailure()) return;

    // From the grid's cell: Enter on the cell that holds the waiting mark.
    ASSERT_TRUE(page.Click("choose the grid", ".register-layouts button", "Grid"));
    const std::string cell = "[role=gridcell][aria-label^=" + Js(learner + ", ") +
                             "][aria-label$='present, waiting to sync']";
    ASSERT_TRUE(
        page.WaitUntil("see the learner's cell", "!!document.querySelector(" + Js(cell) + ")"));
    ASSERT_TRUE(page.Click("choose the learner's cell", cell));
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    if (testing::PressKey(window, XK_Return)) {
      see_story("see the story newest first, from the grid's cell");
    } else {
      ASSERT_FALSE(testing::XTestRequired()) << "no XTest: real keys cannot be sent";
      ASSERT_TRUE(page.Click("open the cell's history", ".register-grid-history"));
      see_story("see the story newest first, from the grid's button");
    }
  });
  EXPECT_EQ(status, 0) << "the program run ended with status " << status;
}

// Keeps every line the automatic-sync note shows, in window.__autoNotes.
constexpr const char* kWatchAutoSyncNote = R"js(
(() => {
  window.__autoNotes = [];
  const look = () => {
    const text = document.querySelector('.auto-sync-note')?.textContent ?? '';
    if (text !== '' && window.__autoNotes.at(-1) !== text) window.__autoNotes.push(text);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;
})()
)js";

// The test's seam for the back-off's time scale: from now on a page timer of a minute or more
// waits a second per minute (so the retries after 1, 2, 4 and 8 minutes come after as many
// seconds). Nothing in the program changes; only this test's page is told so.
constexpr const char* kMinutesAsSeconds = R"js(
(() => {
  const real = window.setTimeout.bind(window);
  window.setTimeout = (handler, delay, ...rest) =>
    real(handler, typeof delay === 'number' && delay >= 60000 ? delay / 60 : delay, ...rest);
  return true;
})()
)js";

TEST(TrustRecord, AutomaticSyncSendsAMarkAfterItsMinuteAndBacksOffWhileTheCloudIsDown) {
  const testing::TempFolder folder;
  auto started = StartCloudForTest(folder.path());
  ASSERT_TRUE(started) << started.error();
  auto& [cloud, program, state_file] = *started;
  const int port = cloud.port();
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    ASSERT_TRUE(page.SignIn(demo::kTeacherOneEmail, demo::DemoPasswords::kDefaultTeacherOne));

    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.WaitUntil("see the setting off",
                               "document.querySelector('.auto-sync input[type=checkbox]')?.checked "
                               "=== false"));
    ASSERT_TRUE(page.Click("turn automatic sync on", ".auto-sync input[type=checkbox]"));
    ASSERT_TRUE(page.WaitUntil("see the setting on",
                               "document.querySelector('.auto-sync input').checked === true"));
    page.Evaluate(kWatchAutoSyncNote);

    const auto mark_next = [&](std::string_view step) {
      ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
      ASSERT_TRUE(
          page.WaitUntil("see the register", "window.__e2e.text('.learner-card h3') !== null"));
      const std::string learner = page.Text(".learner-card h3").value_or("");
      ASSERT_TRUE(page.Click(step, ".attendance-options button.present", "Present P"));
      ASSERT_TRUE(page.WaitUntil("see the register move on",
                                 "window.__e2e.text('.learner-card h3') !== " + Js(learner)));
      ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
      ASSERT_TRUE(page.WaitUntil(
          "see the mark waiting while online",
          MetricIs("Waiting to sync", "1") + " && " + MetricIs("Connection", "Online")));
    };

    // The first mark goes by itself once it has waited its minute, not before.
    const auto marked_at = std::chrono::steady_clock::now();
    mark_next("mark the first learner Present");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page.WaitUntil("see the mark sent by itself",
                               MetricIs("Waiting to sync", "0") +
                                   " && window.__e2e.text('.sync-summary') === 'Last sync: 1 "
                                   "accepted, 0 rejected, 0 need review.'",
                               std::chrono::seconds(240)));
    EXPECT_GE(std::chrono::steady_clock::now() - marked_at, std::chrono::seconds(59));

    // The next mark waits its minute while the cloud goes down; then each try fails, and the
    // next waits twice as long.
    mark_next("mark the second learner Present");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cloud.Stop());
    page.Evaluate(kMinutesAsSeconds);
    ASSERT_TRUE(
        page.WaitUntil("see the tries back off",
                       "window.__autoNotes.includes('Automatic sync will try again in 4 minutes.')",
                       std::chrono::seconds(240)))
        << page.Evaluate("window.__autoNotes").dump();
    EXPECT_EQ(page.Evaluate("window.__autoNotes.slice(0, 3)"),
              json({"Automatic sync will try again in 1 minute.",
                    "Automatic sync will try again in 2 minutes.",
                    "Automatic sync will try again in 4 minutes."}));
    EXPECT_EQ(page.Evaluate("window.__e2e.metric('Waiting to sync')"), "1");

    // The cloud comes back: the next try sends the mark, and the note is gone.
    auto restarted =
        ReferenceCloud::Start(kCloudBinary, state_file, port, folder.path() / "cloud-again");
    ASSERT_TRUE(restarted) << "step \"start the reference cloud again\": " << restarted.error();
    cloud = std::move(*restarted);
    ASSERT_TRUE(page.WaitUntil(
        "see the mark sent once the cloud is back",
        MetricIs("Waiting to sync", "0") + " && window.__e2e.text('.auto-sync-note') === ''",
        std::chrono::seconds(240)))
        << page.Evaluate("window.__autoNotes").dump();
  });
  EXPECT_EQ(status, 0) << "the program run ended with status " << status;
  const auto stopped = cloud.Stop();
  EXPECT_TRUE(stopped) << "step \"stop the reference cloud\": " << stopped.error();
}

}  // namespace
}  // namespace kelvora::e2e
