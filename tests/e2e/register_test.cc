// The register's additions in the real window, offline, from the keyboard: the rest Present
// on a class with two Excused learners (they stay Excused) and one Ctrl+Z that takes the whole
// batch back; a mark in the grid and the grid's refusal of a day it cannot mark; a recorded
// learner found by name, the mark put right and the correction undone; a search that finds
// nobody. The queue is read back through the host after each step.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "cached_school.h"
#include "page_driver.h"
#include "page_steps.h"
#include "program_run.h"
#include "support/temp_folder.h"

namespace kelvora::e2e {
namespace {

using nlohmann::json;

constexpr std::string_view kOffline =
    "Offline Mode. Your saved work will synchronize when the service returns.";

struct Today {
  std::string date;
  int weekday;  // 0 Sunday
};

Today LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return {text, local.tm_wday};
}

// Six learners in one class; the second and third are Excused in the cloud for today. The
// term begins today, so the school days before it in this week cannot be marked.
json ClassDocument(const std::string& today) {
  const char* names[][2] = {{"Chinedu", "Obi"}, {"Ruth", "Adeyemi"}, {"Musa", "Bello"},
                            {"Grace", "Nwosu"}, {"Tunde", "Bakare"}, {"Ifeoma", "Okoro"}};
  json students = json::array();
  for (int n = 0; n < 6; ++n) {
    students.push_back({{"id", "stu" + std::to_string(n)},
                        {"first_name", names[n][0]},
                        {"last_name", names[n][1]},
                        {"admission_no", "KV/" + std::to_string(100 + n)},
                        {"current_class_id", "cls0"},
                        {"current_arm_id", "arm0"},
                        {"class_name", "Year 1"},
                        {"arm_name", "A"}});
  }
  json attendance = json::array();
  for (int n : {1, 2}) {
    attendance.push_back({{"id", "att" + std::to_string(n)},
                          {"student_id", "stu" + std::to_string(n)},
                          {"class_id", "cls0"},
                          {"arm_id", "arm0"},
                          {"term_id", "t1"},
                          {"attendance_date", today},
                          {"status", "excused"},
                          {"remarks", ""}});
  }
  return OneClassSchool(std::move(students), std::move(attendance), today);
}

// The waiting attendance changes: each learner id with the status waiting for it.
json Waiting(WebKitWebView* view) {
  return kelvora::testing::RunInPage(view, R"(
    const answer = await window.kelvora.invoke('local_workspace', {});
    return Object.fromEntries(answer.attendance.filter((entry) => entry.local_pending)
        .map((entry) => [entry.student_id, entry.status]));)");
}

bool TypeText(GtkWindow* window, std::string_view text) {
  for (const char c : text) {
    if (!kelvora::testing::PressKey(window, static_cast<unsigned long>(c))) return false;
  }
  return true;
}

TEST(Register, RestPresentUndoGridAndCorrectionFromTheKeyboard) {
  const Today today = LocalToday();
  if (today.weekday == 0 || today.weekday == 6) {
    GTEST_SKIP() << "the grid's register day must be a school day";
  }
  kelvora::testing::TempFolder folder;
  ASSERT_TRUE(CacheSchoolOffline(folder.path(), ClassDocument(today.date).dump()));

  ProgramSettings settings{folder.path(), "http://127.0.0.1:9"};
  const int status = RunProgram(settings, [&](WebKitWebView* view) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    Page page(view);
    ASSERT_TRUE(page.WaitUntil("the frame", "!!document.querySelector('.app-shell')"));
    ASSERT_TRUE(page.Click("open the register", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(
        page.WaitUntil("the first learner", "!!document.querySelector('.learner-card h3')"));
    page.Evaluate("document.activeElement?.blur(), true");

    // Shift+P asks, Tab and Enter answer: four learners Present, the two Excused untouched.
    page.ForgetNotices();
    if (!kelvora::testing::PressKeyWithShift(window, XK_p)) {
      if (kelvora::testing::XTestRequired()) FAIL() << "no XTest: real keys cannot be sent";
      GTEST_SKIP() << "no XTest: real keys cannot be sent";
    }
    ASSERT_TRUE(page.WaitUntil(
        "the question", "document.querySelector('[role=alertdialog]')?.textContent.includes(" +
                            Js("Mark 4 learners Present? Marks already set stay as they are.") +
                            ")"));
    ASSERT_TRUE(page.DialogHeldStill("the question holds still"));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Tab));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Return));
    ASSERT_TRUE(page.WaitForNotices(
        "the rest marked Present",
        {"4 learners marked present for " + today.date + ". Saved locally and queued safely.",
         std::string{kOffline}}));
    EXPECT_EQ(
        Waiting(view),
        json({{"stu0", "present"}, {"stu3", "present"}, {"stu4", "present"}, {"stu5", "present"}}));
    ASSERT_TRUE(page.WaitUntil("four waiting",
                               "window.__e2e.text('.top-actions .primary') === "
                               "'Sync now (4)'"));

    // One Ctrl+Z: the whole batch leaves the queue and the count is back.
    page.ForgetNotices();
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_z, false));
    ASSERT_TRUE(
        page.WaitForNotices("the batch undone", {"Undone: 4 marks for " + today.date + "."}));
    EXPECT_EQ(Waiting(view), json::object());
    ASSERT_TRUE(page.WaitUntil("nothing waiting",
                               "window.__e2e.text('.top-actions .primary') === 'Sync now'"));

    // The grid: A marks the first learner's cell for today and moves down.
    ASSERT_TRUE(page.Click("choose the grid", ".register-layouts button", "Grid"));
    ASSERT_TRUE(page.Click("enter the grid", "[role=gridcell][tabindex='0']"));
    page.ForgetNotices();
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_a));
    ASSERT_TRUE(
        page.WaitUntil("the cell marked",
                       "document.querySelector(\"[role=gridcell][data-row='0'].is-waiting\")"
                       "?.getAttribute('aria-label').includes('absent, waiting to sync')"));
    EXPECT_EQ(Waiting(view), json({{"stu0", "absent"}}));
    // A day the date field would refuse is refused here too, and nothing is queued.
    if (today.weekday < 5) {
      ASSERT_TRUE(kelvora::testing::PressKey(window, XK_End));
      ASSERT_TRUE(kelvora::testing::PressKey(window, XK_p));
      ASSERT_TRUE(page.WaitUntil("a future day refused",
                                 "document.querySelector('.register-grid-frame [role=alert]')"
                                 "?.textContent.includes('is in the future and cannot be "
                                 "marked yet.')"));
    }
    if (today.weekday > 1) {
      ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Home));
      ASSERT_TRUE(kelvora::testing::PressKey(window, XK_p));
      ASSERT_TRUE(page.WaitUntil("a day before the term refused",
                                 "document.querySelector('.register-grid-frame [role=alert]')"
                                 "?.textContent.includes('is outside the term and cannot be "
                                 "marked.')"));
    }
    EXPECT_EQ(Waiting(view), json({{"stu0", "absent"}}));

    // Back in the cards: Ctrl+F finds a recorded learner by name; A puts the mark right.
    ASSERT_TRUE(page.Click("choose the cards", ".register-layouts button", "Cards"));
    page.Evaluate("document.activeElement?.blur(), true");
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_f, false));
    ASSERT_TRUE(page.WaitUntil("the search",
                               "document.activeElement?.getAttribute('role') === "
                               "'combobox'"));
    ASSERT_TRUE(TypeText(window, "adey"));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Return));
    ASSERT_TRUE(page.WaitUntil("the recorded learner current",
                               "window.__e2e.text('.learner-card h3') === 'Ruth Adeyemi' && "
                               "window.__e2e.text('.register-in-force')?.includes('excused "
                               "(saved in Kelvora Cloud)')"));
    page.Evaluate("document.activeElement?.blur(), true");
    page.ForgetNotices();
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_a));
    ASSERT_TRUE(page.WaitForNotices(
        "the mark put right",
        {"Ruth Adeyemi marked absent for " + today.date +
             ", replacing excused (saved in Kelvora Cloud). Saved locally as desktop- and "
             "queued safely.",
         std::string{kOffline}}));
    EXPECT_EQ(Waiting(view), json({{"stu0", "absent"}, {"stu1", "absent"}}));

    // Ctrl+Z takes the correction back; the cloud's Excused is in force again.
    page.ForgetNotices();
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_z, false));
    ASSERT_TRUE(page.WaitForNotices("the correction undone",
                                    {"Undone: Absent for Ruth Adeyemi on " + today.date + "."}));
    EXPECT_EQ(Waiting(view), json({{"stu0", "absent"}}));

    // A search that matches nobody says so.
    page.Evaluate("document.activeElement?.blur(), true");
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_f, false));
    ASSERT_TRUE(page.WaitUntil("the search again",
                               "document.activeElement?.getAttribute('role') === 'combobox'"));
    ASSERT_TRUE(TypeText(window, "zz"));
    ASSERT_TRUE(page.WaitUntil("nobody found", "window.__e2e.text('.learner-search-none') === " +
                                                   Js("No learner in this class matches \"zz\".")));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Escape));
    ASSERT_TRUE(page.WaitUntil("the search closed", "!document.querySelector('.learner-search')"));
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelvora::e2e
