// The register on paper and as a file, in the real window, offline: Ctrl+P opens the panel,
// Print goes through GTK's print dialog to a PDF whose text is read back (pdftotext), and the
// month is exported through GTK's save dialog to a CSV file whose rows are checked. Both
// dialogs are answered from the keyboard. The class holds marks from the cloud and marks
// waiting on this computer, and learners whose names a spreadsheet would misread.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cached_school.h"
#include "page_driver.h"
#include "page_steps.h"
#include "program_run.h"
#include "support/temp_folder.h"
#include "system_dialog_steps.h"

namespace kelvora::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string DateText(const std::tm& day) {
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

// The register's day: today, or the Friday before it at a weekend, so the week and the month
// that hold it both have school days with marks.
struct RegisterDay {
  std::string date;
  std::string monday;  // of its week
  int weekday;         // 1 Monday .. 5 Friday
  int school_days_in_month;
};

RegisterDay ChooseRegisterDay() {
  std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  day.tm_hour = 12;
  while (day.tm_wday == 0 || day.tm_wday == 6) {
    day.tm_mday -= 1;
    std::mktime(&day);
  }
  RegisterDay chosen{DateText(day), "", day.tm_wday, 0};
  std::tm monday = day;
  monday.tm_mday -= day.tm_wday - 1;
  std::mktime(&monday);
  chosen.monday = DateText(monday);
  std::tm walk = day;
  walk.tm_mday = 1;
  std::mktime(&walk);
  const int month = walk.tm_mon;
  while (walk.tm_mon == month) {
    if (walk.tm_wday != 0 && walk.tm_wday != 6) ++chosen.school_days_in_month;
    walk.tm_mday += 1;
    std::mktime(&walk);
  }
  return chosen;
}

const std::array<std::array<const char*, 2>, 4> kNames = {
    {{"Chinedu", "Obi"}, {"Ruth", "Okafor, Jr"}, {"=SUM(1+1)", "Bello"}, {"Grace", "Nwosu"}}};

// Four learners; the first two hold marks from the cloud on the register's day.
json ClassDocument(const std::string& day) {
  json students = json::array();
  for (std::size_t n = 0; n < kNames.size(); ++n) {
    students.push_back({{"id", "stu" + std::to_string(n)},
                        {"first_name", kNames[n][0]},
                        {"last_name", kNames[n][1]},
                        {"admission_no", "KV/" + std::to_string(100 + n)},
                        {"current_class_id", "cls0"},
                        {"current_arm_id", "arm0"}});
  }
  json attendance = json::array();
  for (const auto& [n, status] : {std::pair{0, "present"}, std::pair{1, "absent"}}) {
    attendance.push_back({{"id", "att" + std::to_string(n)},
                          {"student_id", "stu" + std::to_string(n)},
                          {"class_id", "cls0"},
                          {"arm_id", "arm0"},
                          {"term_id", "t1"},
                          {"attendance_date", day},
                          {"status", status},
                          {"remarks", ""}});
  }
  return OneClassSchool(std::move(students), std::move(attendance), "2000-01-03");
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of a PDF as pdftotext lays it out, or nothing when it cannot be read.
std::optional<std::string> PdfText(const fs::path& pdf) {
  const fs::path text_file = pdf.string() + ".txt";
  const std::string command =
      "pdftotext -layout '" + pdf.string() + "' '" + text_file.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return ReadFile(text_file);
}

std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = text.find(end, at);
    lines.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + end.size();
  }
  return lines;
}

TEST(Paper, PrintToPdfAndExportCsvFromTheKeyboard) {
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) {
    FAIL() << "pdftotext (poppler-utils) is needed to read the printed register";
  }
  const RegisterDay day = ChooseRegisterDay();
  kelvora::testing::TempFolder folder;
  ASSERT_TRUE(CacheSchoolOffline(folder.path(), ClassDocument(day.date).dump()));
  // Both dialogs open in the home folder: the test session's own, thrown away after it.
  const fs::path home = g_get_home_dir();

  ProgramSettings settings{folder.path(), "http://127.0.0.1:9"};
  const int status = RunProgram(settings, [&](WebKitWebView* view) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    Page page(view);
    ASSERT_TRUE(page.WaitUntil("the frame", "!!document.querySelector('.app-shell')"));
    ASSERT_TRUE(page.Click("open the register", "nav .nav-label", "Attendance"));
    ASSERT_TRUE(page.WaitUntil("the register", "!!document.querySelector('.register-tools')"));
    ASSERT_TRUE(page.Type("the register's day", ".calendar-date input", day.date));
    ASSERT_TRUE(
        page.WaitUntil("the day chosen",
                       "document.querySelector('.calendar-date input').value === " + Js(day.date)));
    // Two marks wait on this computer, made from the keyboard: E for the first learner without
    // a mark, and P over the cloud's A for the learner found by name.
    ASSERT_TRUE(page.WaitUntil("the first learner without a mark",
                               "window.__e2e.text('.learner-card h3') === '=SUM(1+1) Bello'"));
    page.Evaluate("document.activeElement?.blur(), true");
    if (!kelvora::testing::PressKey(window, XK_e)) {
      if (kelvora::testing::XTestRequired()) FAIL() << "no XTest: real keys cannot be sent";
      GTEST_SKIP() << "no XTest: real keys cannot be sent";
    }
    ASSERT_TRUE(page.WaitUntil("one waiting",
                               "window.__e2e.text('.top-actions .primary') === 'Sync now (1)'"));
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_f, false));
    ASSERT_TRUE(page.WaitUntil("the search",
                               "document.activeElement?.getAttribute('role') === 'combobox'"));
    ASSERT_TRUE(TypeKeys(window, "okafor"));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Return));
    ASSERT_TRUE(page.WaitUntil("the learner found",
                               "window.__e2e.text('.learner-card h3') === 'Ruth Okafor, Jr'"));
    page.Evaluate("document.activeElement?.blur(), true");
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_p));
    ASSERT_TRUE(page.WaitUntil("two waiting",
                               "window.__e2e.text('.top-actions .primary') === 'Sync now (2)'"));
    page.Evaluate("document.activeElement?.blur(), true");

    // Ctrl+P opens the panel whole, its first choice (the week) focused.
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_p, false));
    ASSERT_TRUE(page.WaitUntil(
        "the panel", "document.activeElement?.matches('.paper-panel input[value=week]:checked')"));
    EXPECT_EQ(page.Evaluate("document.querySelector('.paper-panel').getAttribute('aria-labelledby')"
                            " && document.getElementById('paper-title').textContent"),
              "Print or export the register");
    EXPECT_EQ(page.Text("#paper-summary")
                  .value_or("")
                  .rfind("4 learners · 5 school days · 2 "
                         "waiting marks starred",
                         0),
              0u)
        << page.Text("#paper-summary").value_or("");

    // Print: Tab to Print…, Enter; the print dialog is answered to a PDF in the home folder.
    std::string screen_while_printing;
    std::string printer_seen;
    // No printer is chosen at first on a computer without a default one: Tab to the list of
    // printers, Down to "Print to File" (the only one here), then Alt+P for Print.
    DialogAnswer print_answer(
        "GtkPrintUnixDialog", [](GtkWindow*) { return true; },
        [&](GtkWindow* dialog) {
          kelvora::testing::SpinFor(std::chrono::milliseconds(1000));  // the printers listed
          if (!kelvora::testing::PressKey(dialog, XK_Tab) ||
              !kelvora::testing::PressKey(dialog, XK_Down)) {
            return false;
          }
          printer_seen = SelectedPrinter(dialog);
          if (printer_seen != "Print to File") return false;
          screen_while_printing =
              page.Evaluate(
                      "getComputedStyle(document.querySelector('.paper-sheet')).display + "
                      "' ' + !!document.querySelector('.app-shell').offsetParent")
                  .get<std::string>();
          return kelvora::testing::PressKeyWithAlt(dialog, XK_p);
        });
    page.ForgetNotices();
    for (int tab = 0; tab < 3; ++tab) ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Tab));
    ASSERT_TRUE(
        page.WaitUntil("Print… focused", "document.activeElement?.textContent === 'Print…'"));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Return));
    ASSERT_TRUE(print_answer.WaitAnswered(kPatience))
        << print_answer.account() << " (printer chosen: '" << printer_seen << "')";
    const std::string week_title = "The register of Year 1 for the week of ";
    ASSERT_TRUE(page.WaitUntil("printed", "window.__e2e.notices.some((n) => n.startsWith(" +
                                              Js(week_title) +
                                              ") && n.endsWith('was sent to the printer.'))"))
        << page.Describe();
    EXPECT_EQ(screen_while_printing, "none true");
    EXPECT_FALSE(page.Evaluate("!!document.querySelector('.paper-sheet')").get<bool>());

    const fs::path pdf = home / ("Register Year 1 week " + day.monday + ".pdf");
    ASSERT_TRUE(kelvora::testing::SpinUntil(
        [&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, std::chrono::seconds(30)))
        << pdf;
    const auto text = PdfText(pdf);
    ASSERT_TRUE(text.has_value()) << "pdftotext could not read " << pdf;
    for (const std::string expected :
         {"Kelvora Hill School", "Attendance register", "Class Year 1 · All arms · Week of",
          "Chinedu Obi", "Ruth Okafor, Jr", "=SUM(1+1) Bello", "Grace Nwosu", "KV/100",
          "P Present · A Absent · E Excused", "* waiting to sync", "by Ada Teacher"}) {
      EXPECT_NE(text->find(expected), std::string::npos) << expected << " in\n" << *text;
    }
    // On the learners' rows: the cloud's P for Chinedu, the waiting P* that replaced Ruth's A
    // and the waiting E* for the third learner.
    for (const auto& [learner, mark] :
         {std::pair{"Chinedu Obi", " P "}, std::pair{"Ruth Okafor, Jr", " P*"},
          std::pair{"Bello", " E*"}}) {
      const std::size_t row = text->find(learner);
      ASSERT_NE(row, std::string::npos) << learner;
      const std::string line = text->substr(row, text->find('\n', row) - row) + " ";
      EXPECT_NE(line.find(mark), std::string::npos) << learner << ": " << line;
    }

    // Export the month: Ctrl+P, Down to the month, Tab twice to Export CSV…, Enter; the save
    // dialog gets a file name typed over its suggestion.
    ASSERT_TRUE(kelvora::testing::TypeWithControl(window, XK_p, false));
    ASSERT_TRUE(page.WaitUntil("the panel again",
                               "document.activeElement?.matches('.paper-panel input:checked')"));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Down));
    ASSERT_TRUE(page.WaitUntil("the month chosen",
                               "document.activeElement?.matches('input[value=month]:checked')"));
    DialogAnswer save_answer(
        "GtkFileChooserDialog", [](GtkWindow*) { return true; },
        [](GtkWindow* dialog) {
          kelvora::testing::SpinFor(std::chrono::milliseconds(500));
          return kelvora::testing::TypeWithControl(dialog, XK_a, false) &&
                 TypeKeys(dialog, "year1-month.csv") &&
                 kelvora::testing::PressKey(dialog, XK_Return);
        });
    page.ForgetNotices();
    for (int tab = 0; tab < 2; ++tab) ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Tab));
    ASSERT_TRUE(page.WaitUntil("Export CSV… focused",
                               "document.activeElement?.textContent === 'Export CSV…'"));
    ASSERT_TRUE(kelvora::testing::PressKey(window, XK_Return));
    ASSERT_TRUE(save_answer.WaitAnswered(kPatience)) << save_answer.account();
    const fs::path csv = home / "year1-month.csv";
    ASSERT_TRUE(
        page.WaitUntil("exported",
                       "window.__e2e.notices.some((n) => n.startsWith('The register of Year 1 for "
                       "') && n.endsWith('was exported to year1-month.csv.'))"))
        << page.Describe();

    const std::vector<std::string> rows = Lines(ReadFile(csv), "\r\n");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(),
              "school,class,arm,admission_number,learner,date,weekday,status,state,exported_at,"
              "exported_by");
    // A header and one row per learner and school day, each ended by CRLF.
    EXPECT_EQ(rows.size(), 1 + kNames.size() * day.school_days_in_month);
    EXPECT_TRUE(ReadFile(csv).ends_with(",Ada Teacher\r\n"));
    auto row_of = [&](const std::string& learner_cell) {
      for (const std::string& row : rows) {
        if (row.find(learner_cell + "," + day.date + ",") != std::string::npos) return row;
      }
      return std::string("(no row)");
    };
    const std::string prefix = "Kelvora Hill School,Year 1,A,";
    EXPECT_EQ(row_of("Chinedu Obi").rfind(prefix + "KV/100,Chinedu Obi," + day.date, 0), 0u);
    EXPECT_NE(row_of("Chinedu Obi").find(",present,cloud,"), std::string::npos);
    EXPECT_NE(row_of("\"Ruth Okafor, Jr\"").find(",present,waiting,"), std::string::npos);
    EXPECT_NE(row_of("'=SUM(1+1) Bello").find(",excused,waiting,"), std::string::npos);
    EXPECT_NE(row_of("Grace Nwosu").find(",,,"), std::string::npos) << row_of("Grace Nwosu");
    EXPECT_TRUE(row_of("Grace Nwosu").ends_with(",Ada Teacher"));
    // No temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator(home)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelvora::e2e
