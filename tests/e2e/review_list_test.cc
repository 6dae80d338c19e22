// Settling the cloud's verdicts in the Sync Centre, end to end: the real program in a real
// window under Xvfb against the reference cloud, which is told to reject every mark "absent"
// and to hold every mark "excused" for review.
//
//   sign in as the teacher with one class; mark one learner Absent and the next Excused;
//   Sync now: one rejected, one in conflict; the Sync Centre lists both with the cloud's
//   reasons; "Record again" on the rejected one opens the register on that learner, who is
//   marked Present and synchronised; "Discard" on the conflict, after its question, leaves
//   nothing to review.
//
// A screenshot of the review list goes to the build's test artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud_for_test.h"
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

const fs::path kArtifacts = KELVORA_E2E_ARTIFACTS_DIR;

constexpr std::string_view kRejectedReason =
    "The school does not accept changes with status \"absent\".";
constexpr std::string_view kQuestionedReason =
    "A colleague asked to review changes with status \"excused\" before they are kept.";

std::string MarkedNotice(const std::string& learner, std::string_view status) {
  return learner + " marked " + std::string{status} +
         ". Saved locally as desktop- and queued safely.";
}

// The one row of a review group (class "review", "rejected" or "waiting") as text, or null.
std::string GroupRowText(std::string_view group) {
  return "(() => { const rows = document.querySelectorAll('.review-group." + std::string{group} +
         " .review-row'); return rows.length === 1 ? rows[0].textContent : null; })()";
}

TEST(ReviewList, RejectedAndConflictingMarksAreRecordedAgainOrDiscarded) {
  const testing::TempFolder folder;  // the vault and the cloud's state
  fs::create_directories(kArtifacts);
  auto started = StartCloudForTest(
      folder.path(), {"--reject-if", "status=absent", "--question-if", "status=excused"});
  ASSERT_TRUE(started) << started.error();
  auto& [cloud, program, state_file] = *started;
  const int status = RunProgram(program, [&](WebKitWebView* view) {
    Page page(view);
    ASSERT_TRUE(page.SignIn(demo::kTeacherOneEmail, demo::DemoPasswords::kDefaultTeacherOne));

    // One learner Absent (the cloud will reject it), the next Excused (it will question it).
    ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(
        page.WaitUntil("see the register", "window.__e2e.text('.learner-card h3') !== null"));
    const std::string rejected = page.Text(".learner-card h3").value_or("");
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("mark the first learner Absent", ".attendance-options button.absent",
                           "Absent A"));
    ASSERT_TRUE(page.WaitForNotices("see the Absent mark saved", {MarkedNotice(rejected, "absent"),
                                                                  std::string{kSynchronized}}));
    ASSERT_TRUE(page.WaitUntil(
        "see the next learner current",
        "![null, " + Js(rejected) + "].includes(window.__e2e.text('.learner-card h3'))"));
    const std::string questioned = page.Text(".learner-card h3").value_or("");
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("mark the second learner Excused", ".attendance-options button.excused",
                           "Excused E"));
    ASSERT_TRUE(
        page.WaitForNotices("see the Excused mark saved",
                            {MarkedNotice(questioned, "excused"), std::string{kSynchronized}}));

    // The cloud's verdicts: one rejected, one held for review.
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("press Sync now", ".top-actions button.primary", "Sync now (2)"));
    ASSERT_TRUE(page.WaitForNotices(
        "see one mark rejected and one questioned",
        {"0 accepted, 1 rejected, 1 needs review.", std::string{kSynchronized}}));

    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.WaitUntil(
        "see both marks in the review list with the cloud's reasons",
        MetricIs("Requires review", "1") + " && " + MetricIs("Rejected", "1") + " && " +
            MetricIs("Waiting to sync", "0") + " && " + GroupRowText("rejected") + "?.includes(" +
            Js(rejected) + ") && " + GroupRowText("rejected") + "?.includes(" +
            Js(kRejectedReason) + ") && " + GroupRowText("rejected") +
            "?.includes('This computer: Absent') && " + GroupRowText("review") + "?.includes(" +
            Js(questioned) + ") && " + GroupRowText("review") + "?.includes(" +
            Js(kQuestionedReason) + ") && " + GroupRowText("review") +
            "?.includes('Kelvora Cloud: No record')"));
    page.Evaluate("document.querySelector('.review').scrollIntoView({block: 'start'}), true");
    ASSERT_TRUE(page.Screenshot("photograph the review list", kArtifacts / "review-list.png"));

    // Record again: the register opens on the rejected learner, who is marked Present.
    ASSERT_TRUE(page.Click("press Record again on the rejected mark",
                           ".review-group.rejected button", "Record again"));
    ASSERT_TRUE(page.WaitUntil("see the register on the rejected learner",
                               "window.__e2e.text('.learner-card h3') === " + Js(rejected)));
    page.ForgetNotices();
    ASSERT_TRUE(
        page.Click("mark the learner Present", ".attendance-options button.present", "Present P"));
    ASSERT_TRUE(
        page.WaitForNotices("see the mark recorded again",
                            {MarkedNotice(rejected, "present"), std::string{kSynchronized}}));
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("press Sync now again", ".top-actions button.primary", "Sync now (1)"));
    ASSERT_TRUE(page.WaitForNotices(
        "see the mark accepted",
        {"1 accepted, 0 rejected, 0 need review.", std::string{kSynchronized}}));

    // Discard the questioned mark, after its question.
    ASSERT_TRUE(page.Click("open the Sync Centre again", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.WaitUntil("see only the questioned mark left",
                               MetricIs("Rejected", "0") + " && " +
                                   MetricIs("Requires review", "1") + " && " +
                                   GroupRowText("review") + " !== null && " +
                                   "document.querySelector('.review-group.rejected') === null"));
    ASSERT_TRUE(page.Click("press Discard on the questioned mark", ".review-group.review button",
                           "Discard"));
    ASSERT_TRUE(page.WaitUntil("see the discard question",
                               "window.__e2e.text('[role=alertdialog] h2') === "
                               "'Discard this change? It will not reach Kelvora Cloud.'"));
    ASSERT_TRUE(page.DialogHeldStill("see the discard question hold still"));
    // The check itself sees a question that changes once shown: a word added to its text.
    page.Evaluate("document.querySelector('[role=alertdialog] p').append(' More.'), true");
    EXPECT_FALSE(page.DialogHeldStill("see the changed question found out"));
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("confirm the discard", "[role=alertdialog] button", "Discard"));
    ASSERT_TRUE(page.WaitForNotices(
        "see the change discarded",
        {"The change was discarded from this computer.", std::string{kSynchronized}}));
    ASSERT_TRUE(page.WaitUntil("see nothing left to settle",
                               MetricIs("Requires review", "0") + " && " +
                                   MetricIs("Rejected", "0") +
                                   " && window.__e2e.text('.review-empty') === "
                                   "'Every change on this computer has reached Kelvora Cloud.'"));
  });
  EXPECT_EQ(status, 0) << "the program run ended with status " << status;
  const auto stopped = cloud.Stop();
  EXPECT_TRUE(stopped) << "step \"stop the reference cloud\": " << stopped.error();
}

}  // namespace
}  // namespace kelvora::e2e
