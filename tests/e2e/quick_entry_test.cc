// Quick entry in the real window on a large school, offline: the program starts on a vault
// that already holds a school of 2,000 learners (one class of 50 for this teacher) with 60
// school days of attendance, and the teacher marks the register at a teacher's pace and
// then faster than the page can draw. Every mark must reach the queue for the learner that
// was next, in order. The time from each click to the next learner on screen is printed
// (it is measured in the page, from the click to the frame that shows the new learner); the
// benchmarks judge it, this test does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

// A school of `learners` in classes of 50; the teacher's only class is the first. The
// attendance covers `days` school days before today for every learner.
json SchoolDocument(int learners, int days) {
  json classes = json::array(), arms = json::array(), students = json::array();
  json attendance = json::array();
  const int class_count = (learners + 49) / 50;
  for (int c = 0; c < class_count; ++c) {
    arms.push_back({{"id", "arm" + std::to_string(c)},
                    {"name", "A"},
                    {"class_id", "cls" + std::to_string(c)}});
  }
  classes.push_back({{"id", "cls0"}, {"name", "Year 1"}});
  for (int n = 0; n < learners; ++n) {
    const std::string class_id = "cls" + std::to_string(n / 50);
    students.push_back({{"id", "stu" + std::to_string(n)},
                        {"first_name", "Learner"},
                        {"last_name", "Number " + std::to_string(n)},
                        {"admission_no", "KV/" + std::to_string(10000 + n)},
                        {"current_class_id", class_id},
                        {"current_arm_id", "arm" + std::to_string(n / 50)},
                        {"class_name", "Year " + std::to_string(n / 50 + 1)},
                        {"arm_name", "A"}});
  }
  for (int day = 1; day <= days; ++day) {
    char date[32];
    std::snprintf(date, sizeof date, "2020-%02d-%02d", 1 + (day - 1) / 28, 1 + (day - 1) % 28);
    for (int n = 0; n < learners; ++n) {
      attendance.push_back({{"id", "att" + std::to_string(day) + "-" + std::to_string(n)},
                            {"student_id", "stu" + std::to_string(n)},
                            {"class_id", "cls" + std::to_string(n / 50)},
                            {"arm_id", "arm" + std::to_string(n / 50)},
                            {"term_id", "t1"},
                            {"attendance_date", date},
                            {"status", n % 5 == 0 ? "absent" : "present"},
                            {"remarks", ""}});
    }
  }
  return {{"school", {{"id", "sch1"}, {"name", "Kelvora Hill School"}}},
          {"user",
           {{"id", "u1"}, {"school_id", "sch1"}, {"name", "Ada Teacher"}, {"roles", {"teacher"}}}},
          {"access", {{"is_admin", false}}},
          {"academic",
           {{"classes", classes},
            {"arms", arms},
            {"subjects", json::array()},
            {"terms", {{{"id", "t1"}, {"name", "First term"}, {"starts_on", "2020-01-01"}}}},
            {"active_term_id", "t1"}}},
          {"students", students},
          {"attendance", attendance},
          {"scores", json::array()}};
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

TEST(QuickEntry, MarksReachTheQueueInOrderAtAnyPace) {
  const int learners = EnvInt("KELVORA_QUICK_LEARNERS", 2000);
  const int days = EnvInt("KELVORA_QUICK_DAYS", 60);
  kelvora::testing::TempFolder folder;
  {
    const std::string text = SchoolDocument(learners, days).dump();
    std::printf("document: %zu bytes\n", text.size());
    ASSERT_TRUE(CacheSchoolOffline(folder.path(), text));
  }

  ProgramSettings settings{folder.path(), "http://127.0.0.1:9"};
  const int status = RunProgram(settings, [&](WebKitWebView* view) {
    Page page(view);
    ASSERT_TRUE(page.WaitUntil("the register's frame", "!!document.querySelector('.app-shell')"));
    ASSERT_TRUE(page.Click("open the register", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(
        page.WaitUntil("the first learner", "!!document.querySelector('.learner-card h3')"));

    // At a teacher's pace: one click, wait for the next learner, a short pause.
    const json paced = kelvora::testing::RunInPage(view, R"(
      const name = () => document.querySelector('.learner-card h3')?.textContent;
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const times = [];
      for (let i = 0; i < 12; i += 1) {
        const before = name();
        const present = document.querySelector('.attendance-options button.present');
        const start = performance.now();
        present.click();
        while (name() === before) await frame();
        await frame();
        times.push(performance.now() - start);
        await new Promise((resolve) => setTimeout(resolve, 400));
      }
      return times;)");
    std::printf("click to next learner at a teacher's pace (ms): %s\n", paced.dump().c_str());

    // Ten clicks in two seconds, each on whatever card is shown.
    const json fast = kelvora::testing::RunInPage(view, R"(
      const seen = [];
      for (let i = 0; i < 10; i += 1) {
        seen.push(document.querySelector('.learner-card h3')?.textContent);
        document.querySelector('.attendance-options button.absent').click();
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      return seen;)");
    std::printf("cards shown at the ten quick clicks: %s\n", fast.dump().c_str());

    ASSERT_TRUE(page.WaitUntil("the register moved past all 22",
                               "document.querySelector('.learner-card h3')?.textContent === "
                               "'Learner Number 22'"));
    const json queued = kelvora::testing::RunInPage(view, R"(
      const answer = await window.kelvora.invoke('local_workspace', {});
      return answer.attendance.filter((entry) => entry.local_pending)
          .map((entry) => [entry.student_id, entry.status]);)");
    json expected = json::array();
    for (int n = 0; n < 22; ++n) {
      expected.push_back({"stu" + std::to_string(n), n < 12 ? "present" : "absent"});
    }
    EXPECT_EQ(queued, expected);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelvora::e2e
