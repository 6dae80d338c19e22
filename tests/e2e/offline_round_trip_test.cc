// A teacher's day with Kelvora Desktop, end to end: the real program in a real window under
// Xvfb, the interface built into it, the session's keyring, an encrypted vault on disk and
// the reference cloud over loopback HTTP. The day is two starts of the program that share
// one folder (offline_round_trip_test.sh runs this binary twice in one test session):
//
//   first run   sign in as the teacher with one class; the dashboard; the register takes
//               the class by itself; one learner marked Present while online moves the
//               register on; the cloud goes away; a second learner marked offline.
//   second run  the program starts with the cloud still away: both marks are there and
//               waiting; the cloud comes back on the same port and state; Sync now
//               delivers both; a draft score; sign out past the question about the waiting
//               score.
//
// The shared folder holds the cloud's state file and port, the vault, the cloud's output and
// what the first run leaves for the second (first-run.json). Screenshots of the sign-in
// screen, the dashboard, the register and the sync centre go to the build's test artifacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "demo_school.h"
#include "page_steps.h"
#include "program_run.h"
#include "reference_cloud.h"

namespace kelvora::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace demo = kelvora::cloud_demo;

const fs::path kArtifacts = KELVORA_E2E_ARTIFACTS_DIR;
const fs::path kCloudBinary = KELVORA_CLOUD_DEMO_BINARY;

// Notices of the interface that only this day waits for.
constexpr std::string_view kSignInOnce = "Sign in online once to prepare this computer.";
constexpr std::string_view kOffline =
    "Offline Mode. Your saved work will synchronize when the service returns.";

std::string MarkedNotice(const std::string& learner, std::string_view status) {
  // Every operation id the host forms begins with "desktop-"; the notice shows eight characters.
  return learner + " marked " + std::string{status} +
         ". Saved locally as desktop- and queued safely.";
}

std::string RegisterLine(int remaining, int total, const std::string& date) {
  return std::to_string(remaining) + " of " + std::to_string(total) + " learners remain for " +
         date + ". A choice is saved locally and advances once.";
}

// The register as the page shows it: the current learner, its head line and its footer.
std::string RegisterShows(const std::string& learner, int remaining, int total,
                          const std::string& date) {
  return "window.__e2e.text('.learner-card h3') === " + Js(learner) +
         " && window.__e2e.text('.quick-head p:not(.eyebrow)') === " +
         Js(RegisterLine(remaining, total, date)) +
         " && window.__e2e.text('.quick-footer span:last-child') === " +
         Js(std::to_string(total - remaining) + " already recorded for " + date);
}

std::string HeaderSyncButtonReads(std::string_view text) {
  return "window.__e2e.text('.top-actions button.primary') === " + Js(text);
}

// The teacher whose day this is, as the reference cloud's demo school knows her.
struct Teacher {
  std::string email{demo::kTeacherOneEmail};
  std::string password{demo::DemoPasswords::kDefaultTeacherOne};
  std::string first_name;
  std::string school_name;
  std::string class_name;
  int learners = 0;
};

Teacher TeacherOne() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const demo::DemoSchool school = demo::DemoSchool::Generate(today, {});
  const demo::Account& account = *school.FindAccountByEmail(demo::kTeacherOneEmail);
  Teacher teacher;
  teacher.first_name = account.name.substr(0, account.name.find(' '));
  teacher.school_name = school.name;
  teacher.class_name = school.FindClass(account.class_ids.at(0))->name;
  teacher.learners = static_cast<int>(std::ranges::count_if(
      school.students, [&](const auto& s) { return s.class_id == account.class_ids.at(0); }));
  return teacher;
}

// What the first run leaves for the second.
struct FirstRunFacts {
  int port = 0;
  std::string date;
  int waiting = 0;  // learners still to be marked for the date before the first mark
  std::string marked_present;
  std::string marked_absent;
  std::string next_learner;
};

void to_json(json& out, const FirstRunFacts& facts) {
  out = {{"port", facts.port},
         {"date", facts.date},
         {"waiting", facts.waiting},
         {"marked_present", facts.marked_present},
         {"marked_absent", facts.marked_absent},
         {"next_learner", facts.next_learner}};
}

void from_json(const json& in, FirstRunFacts& facts) {
  in.at("port").get_to(facts.port);
  in.at("date").get_to(facts.date);
  in.at("waiting").get_to(facts.waiting);
  in.at("marked_present").get_to(facts.marked_present);
  in.at("marked_absent").get_to(facts.marked_absent);
  in.at("next_learner").get_to(facts.next_learner);
}

class OfflineRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("KELVORA_E2E_FOLDER");
    ASSERT_TRUE(folder != nullptr && fs::is_directory(folder))
        << "KELVORA_E2E_FOLDER must name the folder that both runs share; run these tests "
           "through tests/e2e/offline_round_trip_test.sh";
    shared_ = folder;
    fs::create_directories(kArtifacts);
  }

  ProgramSettings Program(int port) const {
    return {.data_folder = shared_ / "vault",
            .cloud_url = "http://127.0.0.1:" + std::to_string(port)};
  }
  fs::path StateFile() const { return shared_ / "cloud-state.json"; }
  fs::path FactsFile() const { return shared_ / "first-run.json"; }

  fs::path shared_;
  const Teacher teacher_ = TeacherOne();
};

TEST_F(OfflineRoundTrip, FirstRunSignsInAndMarksOnlineThenOffline) {
  auto started = ReferenceCloud::Start(kCloudBinary, StateFile(), 0, shared_ / "cloud-first");
  ASSERT_TRUE(started) << "step \"start the reference cloud\": " << started.error();
  ReferenceCloud cloud = std::move(*started);
  FirstRunFacts facts;
  facts.port = cloud.port();

  const int status = RunProgram(Program(cloud.port()), [&](WebKitWebView* view) {
    Page page(view);

    // A computer that was never signed in: the sign-in screen, once the load sequence has
    // found neither a cached workspace nor a session.
    ASSERT_TRUE(page.WaitUntil("see the sign-in screen",
                               "window.__e2e.text('.auth-card h2') === 'Authorize this computer'"
                               " && window.__e2e.text('.auth-card .notice') === " +
                                   Js(kSignInOnce)));
    ASSERT_EQ(page.Evaluate("document.querySelector('input[name=device_name]').value"),
              "School Office PC");
    ASSERT_TRUE(page.Type("type the school email", "input[name=email]", teacher_.email));
    ASSERT_TRUE(page.Type("type the password", "input[name=password]", teacher_.password));
    ASSERT_TRUE(page.Screenshot("photograph the sign-in screen", kArtifacts / "sign-in.png"));

    page.ForgetNotices();
    ASSERT_TRUE(
        page.Click("submit the sign-in form", "form button[type=submit]", "Securely sign in"));
    ASSERT_TRUE(page.WaitForNotices("sign in as the teacher",
                                    {std::string{kAuthorizing}, std::string{kReady}}));

    // The dashboard, online, with the teacher's only class chosen for her.
    ASSERT_TRUE(page.WaitUntil(
        "see the dashboard with the only class chosen",
        "window.__e2e.text('.welcome h2') === " + Js("Welcome back, " + teacher_.first_name + ".") +
            " && window.__e2e.text('.top-bar h1') === " + Js(teacher_.school_name) +
            " && window.__e2e.text('.top-bar .eyebrow') === 'CONNECTED WORKSPACE'" +
            " && window.__e2e.text('.side-footer div') === 'Online'" +
            " && document.querySelector('.focus-bar select').selectedOptions[0].textContent === " +
            Js(teacher_.class_name) + " && " +
            MetricIs("Learners in focus", std::to_string(teacher_.learners)) + " && " +
            MetricIs("Authorised classes", "1") + " && " + MetricIs("Pending changes", "0")));
    ASSERT_TRUE(page.Screenshot("photograph the dashboard", kArtifacts / "dashboard.png"));

    // The register for today, at the first learner still to be marked.
    ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(
        page.WaitUntil("see the register", "window.__e2e.text('.learner-card h3') !== null"));
    const json date = page.Evaluate("document.querySelector('.calendar-date input')?.value");
    ASSERT_TRUE(date.is_string()) << "the register shows no school date";
    facts.date = date.get<std::string>();
    facts.marked_present = page.Text(".learner-card h3").value_or("");
    // The register's line begins with the number of learners still to be marked.
    facts.waiting = std::atoi(page.Text(".quick-head p:not(.eyebrow)").value_or("0").c_str());
    ASSERT_GE(facts.waiting, 3) << "the register needs three learners waiting for this day";
    ASSERT_TRUE(page.WaitUntil(
        "see the register's line and footer agree",
        RegisterShows(facts.marked_present, facts.waiting, teacher_.learners, facts.date)));

    // Online: the mark is queued, the register moves on and stays on once the refreshed
    // workspace from the cloud has arrived.
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("mark the first learner Present", ".attendance-options button.present",
                           "Present P"));
    ASSERT_TRUE(page.WaitForNotices(
        "see the mark saved and the workspace refreshed",
        {MarkedNotice(facts.marked_present, "present"), std::string{kSynchronized}}));
    ASSERT_TRUE(page.WaitUntil("see the next learner current",
                               "![null, " + Js(facts.marked_present) +
                                   "].includes(window.__e2e.text('.learner-card h3'))"));
    facts.marked_absent = page.Text(".learner-card h3").value_or("");
    ASSERT_TRUE(page.WaitUntil(
        "see one learner recorded and one change waiting",
        RegisterShows(facts.marked_absent, facts.waiting - 1, teacher_.learners, facts.date) +
            " && " + HeaderSyncButtonReads("Sync now (1)")));
    ASSERT_TRUE(page.Screenshot("photograph the register", kArtifacts / "register.png"));

    // The cloud goes away; the next mark is kept on this computer.
    const auto stopped = cloud.Stop();
    ASSERT_TRUE(stopped) << "step \"stop the reference cloud\": " << stopped.error();
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("mark the second learner Absent while offline",
                           ".attendance-options button.absent", "Absent A"));
    ASSERT_TRUE(
        page.WaitForNotices("see the offline mark saved and the offline notice",
                            {MarkedNotice(facts.marked_absent, "absent"), std::string{kOffline}}));
    ASSERT_TRUE(page.WaitUntil("see a third learner current",
                               "![null, " + Js(facts.marked_present) + ", " +
                                   Js(facts.marked_absent) +
                                   "].includes(window.__e2e.text('.learner-card h3'))"));
    facts.next_learner = page.Text(".learner-card h3").value_or("");
    ASSERT_TRUE(page.WaitUntil(
        "see two learners recorded, two changes waiting, offline",
        RegisterShows(facts.next_learner, facts.waiting - 2, teacher_.learners, facts.date) +
            " && " + HeaderSyncButtonReads("Sync now (2)") +
            " && window.__e2e.text('.top-bar .eyebrow') === 'OFFLINE WORKSPACE'" +
            " && window.__e2e.text('.side-footer div') === 'Offline Mode'"));
  });
  EXPECT_EQ(status, 0) << "the first program run ended with status " << status;
  if (!HasFatalFailure()) std::ofstream(FactsFile()) << json(facts).dump(2);
}

TEST_F(OfflineRoundTrip, SecondRunKeepsTheMarksSyncsThemAndSignsOut) {
  std::ifstream facts_file(FactsFile());
  ASSERT_TRUE(facts_file) << "the first run left no " << FactsFile() << "; it must run first";
  const FirstRunFacts facts = json::parse(facts_file).get<FirstRunFacts>();
  std::optional<ReferenceCloud> cloud;  // stopped on every way out of this test

  const int status = RunProgram(Program(facts.port), [&](WebKitWebView* view) {
    Page page(view);

    // Started again with the cloud still away: the cached workspace and both waiting marks.
    ASSERT_TRUE(page.WaitUntil(
        "see the frame offline after the restart",
        "window.__e2e.text('.top-bar .notice') === " + Js(kOffline) +
            " && window.__e2e.text('.top-bar .eyebrow') === 'OFFLINE WORKSPACE' && " +
            HeaderSyncButtonReads("Sync now (2)")));
    ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(page.WaitUntil(
        "see both marks kept: neither learner offered again, both counted",
        RegisterShows(facts.next_learner, facts.waiting - 2, teacher_.learners, facts.date)));

    ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
    ASSERT_TRUE(page.WaitUntil(
        "see both marks waiting to sync",
        MetricIs("Connection", "Offline Mode") + " && " + MetricIs("Waiting to sync", "2") +
            " && " + MetricIs("Requires review", "0") + " && " + MetricIs("Rejected", "0") +
            " && window.__e2e.text('.device-info dd:nth-of-type(2)')?.startsWith('Valid until ')"));

    // The cloud returns with the same port and state; Sync now delivers both marks.
    auto restarted =
        ReferenceCloud::Start(kCloudBinary, StateFile(), facts.port, shared_ / "cloud-second");
    ASSERT_TRUE(restarted) << "step \"bring the reference cloud back\": " << restarted.error();
    cloud.emplace(std::move(*restarted));
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("press Sync now in the Sync Centre", "section.workspace button.primary",
                           "Sync now"));
    ASSERT_TRUE(page.WaitForNotices(
        "see the cloud accept both marks and the workspace refreshed",
        {"2 accepted, 0 rejected, 0 need review.", std::string{kSynchronized}}));
    ASSERT_TRUE(page.WaitUntil(
        "see nothing waiting to sync",
        MetricIs("Connection", "Online") + " && " + MetricIs("Waiting to sync", "0") + " && " +
            MetricIs("Requires review", "0") + " && " + MetricIs("Rejected", "0") + " && " +
            HeaderSyncButtonReads("Sync now")));
    ASSERT_TRUE(page.Screenshot("photograph the sync centre", kArtifacts / "sync-centre.png"));

    // Nothing waits any more, so what the register counts now comes from the cloud itself.
    ASSERT_TRUE(page.Click("open Attendance again", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(page.WaitUntil(
        "see the cloud's copy holding both marks",
        RegisterShows(facts.next_learner, facts.waiting - 2, teacher_.learners, facts.date)));

    // A draft score for the first learner of the class, saved locally and waiting.
    ASSERT_TRUE(page.Click("open Draft scores", "nav .nav-label", "Draft scores"));
    ASSERT_TRUE(
        page.WaitUntil("see the draft-score entry at the first learner, Mathematics, CA 1",
                       "window.__e2e.text('.score-card h3') !== null"
                       " && window.__e2e.text('.quick-head p:not(.eyebrow)')?.startsWith(" +
                           Js("1 of " + std::to_string(teacher_.learners) + ".") + ")" +
                           " && [...document.querySelectorAll('.score-quick-form select')]"
                           ".map((field) => field.selectedOptions[0]?.textContent).join(' | ')"
                           " === 'Mathematics | CA 1 (max 20)'"));
    const std::string scored = page.Text(".score-card h3").value_or("");
    ASSERT_TRUE(page.Type("type a score", ".score-quick-form input[type=number]", "12.5"));
    page.ForgetNotices();
    ASSERT_TRUE(page.Click("save the score", ".score-quick-form button[type=submit]",
                           "Save and next learner"));
    ASSERT_TRUE(page.WaitForNotices(
        "see the draft score saved",
        {"Draft score saved for " + scored + " as desktop-. Server rules apply when synchronized.",
         std::string{kSynchronized}}));
    ASSERT_TRUE(page.WaitUntil(
        "see the next learner for scores and the score waiting",
        "window.__e2e.text('.quick-head p:not(.eyebrow)')?.startsWith(" +
            Js("2 of " + std::to_string(teacher_.learners) + ".") + ")" + " && ![null, " +
            Js(scored) + "].includes(window.__e2e.text('.score-card h3'))" +
            " && document.querySelector('.score-quick-form input[type=number]').value === ''" +
            " && " + HeaderSyncButtonReads("Sync now (1)")));

    // Signing out would discard the waiting score, so the program asks first.
    ASSERT_TRUE(page.Click("press the avatar to sign out", ".top-actions .avatar"));
    ASSERT_TRUE(page.WaitUntil("see the sign-out question",
                               "window.__e2e.text('[role=alertdialog] h2') === "
                               "'Sign out and discard 1 change?'"));
    ASSERT_TRUE(page.DialogHeldStill("see the sign-out question hold still"));
    ASSERT_TRUE(page.Click("keep working", "[role=alertdialog] button", "Keep working"));
    ASSERT_TRUE(page.WaitUntil("see the question gone and the frame still there",
                               "window.__e2e.text('[role=alertdialog]') === null"
                               " && window.__e2e.text('.score-card h3') !== null"));
    ASSERT_TRUE(page.Click("press the avatar again", ".top-actions .avatar"));
    // The question opens once its list of unsent changes is read.
    ASSERT_TRUE(page.WaitUntil("see the sign-out question again",
                               "window.__e2e.text('[role=alertdialog] h2') === "
                               "'Sign out and discard 1 change?'"));
    ASSERT_TRUE(page.DialogHeldStill("see the sign-out question hold still again"));
    ASSERT_TRUE(page.Click("sign out and discard the score", "[role=alertdialog] button",
                           "Sign out and discard"));
    ASSERT_TRUE(page.WaitUntil("see the sign-in screen after signing out",
                               "window.__e2e.text('.auth-card h2') === 'Authorize this computer'"
                               " && window.__e2e.text('.app-shell') === null"
                               " && window.__e2e.text('.auth-card .notice') === " +
                                   Js(kSignInOnce)));
  });
  EXPECT_EQ(status, 0) << "the second program run ended with status " << status;
  if (cloud) {
    const auto stopped = cloud->Stop();
    EXPECT_TRUE(stopped) << "step \"stop the reference cloud\": " << stopped.error();
  }
}

}  // namespace
}  // namespace kelvora::e2e
