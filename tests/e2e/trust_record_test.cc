// Trusting the record, end to end: the real program in a real window under Xvfb against the
// reference cloud.
//
//   LongSync     1,200 changes wait (queued through the page's own bridge as the administrator,
//                100 learners on 12 days); one press of Sync now in the Sync Centre sends them
//                all, showing "Sending N of 1,200 changes" on the way, and ends with the
//                summary and nothing waiting.
//   ClockOff     the cloud's clock is two days ahead of this computer's: the frame warns, the
//                register shows the cloud's date beside its own, and the first mark for today
//                asks first; the mark is kept once confirmed; with the cloud gone the warning
//                stays.
//   History      a mark recorded, replaced, rejected by the cloud and recorded again: the
//                History panel, opened from the review list, tells that story newest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "demo_school.h"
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

std::string MetricIs(std::string_view label, std::string_view value) {
  return "window.__e2e.metric(" + Js(label) + ") === " + Js(value);
}

void SignIn(Page& page, std::string_view email, std::string_view password) {
  ASSERT_TRUE(page.WaitUntil("see the sign-in screen",
                             "window.__e2e.text('.auth-card h2') === 'Authorize this computer'"));
  ASSERT_TRUE(page.Type("type the school email", "input[name=email]", email));
  ASSERT_TRUE(page.Type("type the password", "input[name=password]", password));
  page.ForgetNotices();
  ASSERT_TRUE(
      page.Click("submit the sign-in form", "form button[type=submit]", "Securely sign in"));
  ASSERT_TRUE(page.WaitForNotices("sign in", {std::string{kAuthorizing}, std::string{kReady}}));
}

// Queues `days` marks for each of the first `learners` learners through the page's bridge,
// as the register would, each on a day before today; sets window.__queued when done.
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
      for (const learner of students) {
        await window.kelvora.invoke('queue_offline_change', {
          entityType: 'attendance', entityId: null, action: 'upsert', baseVersion: 0,
          payload: { student_id: learner.id, class_id: learner.current_class_id,
                     arm_id: learner.current_arm_id ?? null, term_id: term,
                     attendance_date: date, status: 'present', remarks: '' },
        });
        window.__queued.count += 1;
      }
    }
    window.__queued.done = true;
  })().catch((reason) => { window.__queued.error = String(reason); });
  return true;
})()
)js";

// Keeps every text the sync progress line shows, in window.__progress.
constexpr const char* kWatchProgress = R"js(
(() => {
  window.__progress = [];
  const look = () => {
    for (const line of document.querySelectorAll('.sync-progress span')) {
      const text = line.textContent;
      if (window.__progress.at(-1) !== text) window.__progress.push(text);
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
  auto started = ReferenceCloud::Start(kCloudBinary, folder.path() / "cloud-state.json", 0,
                                       folder.path() / "cloud");
  ASSERT_TRUE(started) << "step \"start the reference cloud\": " << started.error();
  ReferenceCloud cloud = std::move(*started);

  const ProgramSettings program{.data_folder = folder.path() / "vault",
                                .cloud_url = cloud.base_url()};
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    SignIn(page, demo::kAdminEmail, demo::DemoPasswords::kDefaultAdmin);
    if (HasFatalFailure()) return;

    page.Evaluate(Replaced(Replaced(kQueueMany, "LEARNERS", "100"), "DAYS", "12"));
    ASSERT_TRUE(page.WaitUntil("queue 1,200 changes",
                               "window.__queued.error === null && window.__queued.done && "
                               "window.__queued.count === 1200",
                               std::chrono::seconds(300)))
        << page.Evaluate("window.__queued").dump();
    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.Click("refresh to count the waiting changes", ".top-actions button",
                           "Refresh cloud data"));
    ASSERT_TRUE(page.WaitUntil("see 1,200 changes waiting", MetricIs("Waiting to sync", "1200")));

    page.Evaluate(kWatchProgress);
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
  auto started = ReferenceCloud::Start(kCloudBinary, folder.path() / "cloud-state.json", 0,
                                       folder.path() / "cloud", {"--clock-offset-minutes", "2880"});
  ASSERT_TRUE(started) << "step \"start the reference cloud\": " << started.error();
  ReferenceCloud cloud = std::move(*started);

  const ProgramSettings program{.data_folder = folder.path() / "vault",
                                .cloud_url = cloud.base_url()};
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    SignIn(page, demo::kTeacherOneEmail, demo::DemoPasswords::kDefaultTeacherOne);
    if (HasFatalFailure()) return;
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
  auto started = ReferenceCloud::Start(kCloudBinary, folder.path() / "cloud-state.json", 0,
                                       folder.path() / "cloud", {"--reject-if", "status=absent"});
  ASSERT_TRUE(started) << "step \"start the reference cloud\": " << started.error();
  ReferenceCloud cloud = std::move(*started);

  const ProgramSettings program{.data_folder = folder.path() / "vault",
                                .cloud_url = cloud.base_url()};
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    SignIn(page, demo::kTeacherOneEmail, demo::DemoPasswords::kDefaultTeacherOne);
    if (HasFatalFailure()) return;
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
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("press Sync now", ".top-actions button.primary", "Sync now (1)"));
    ASSERT_TRUE(page.WaitForNotices(
        "see the mark rejected",
        {"0 accepted, 1 rejected, 0 need review.", std::string{kSynchronized}}));
    record_again("rejected");
    if (HasFatalFailure()) return;
    mark("record the learner Present again", "present", "Present P");
    if (HasFatalFailure()) return;

    // The cloud goes away: the history is read from this computer alone.
    ASSERT_TRUE(cloud.Stop());
    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.Click("open the mark's history", GroupRow("waiting") + " button", "History"));
    ASSERT_TRUE(page.WaitUntil(
        "see the story newest first",
        "(() => { const rows = [...document.querySelectorAll('.history-entry')].map((row) => "
        "row.textContent); return rows.length === 3 && rows[0].startsWith('Present, recorded by') "
        "&& rows[0].includes('The latest change on this computer') && rows[0].includes('Not sent') "
        "&& rows[1].startsWith('Absent, recorded by') && rows[1].includes('Replaced by a later "
        "change') && rows[1].includes('rejected (The school does not accept changes with status "
        "\\\"absent\\\".)') && rows[2].startsWith('Present, recorded by') && "
        "rows[2].includes('Replaced by a later change'); })()"));
    ASSERT_TRUE(page.Click("close the history", "[role=dialog] button", "Close"));
  });
  EXPECT_EQ(status, 0) << "the program run ended with status " << status;
}

}  // namespace
}  // namespace kelvora::e2e
