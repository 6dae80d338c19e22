// Taking the page out of the program: CSV text, the file written whole or not at all, the
// suggested file names, and the two commands with a stand-in for the window's dialogs.
#include "shell/page_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/command_table.h"
#include "shell/csv_text.h"
#include "shell/file_output.h"
#include "support/temp_folder.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows a table from a command's JSON arguments to a CSV file on disk, first testing cell
// quoting, file naming and file replacement by themselves and then the print_page and
// save_csv_file commands as a whole. The command tests put an AnsweringDialogs in the
// CommandContext; it records the names it is offered and returns answers set beforehand, so no
// window is needed. Arguments are checked before a dialog is asked, and the file is written only
// after the dialog has given a path. The file tests list the folder afterwards to show that
// nothing else was left in it.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists every entry, so a leftover temporary file shows up in the comparison. The names are sorted
// because directory_iterator promises no order.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CsvText, CellsAreQuotedAndFormulasNeutralised) {
  // Two rules combine here. A cell starting with =, +, -, @, a tab or a carriage return gets an
  // apostrophe in front, so that a spreadsheet takes it as text; a cell holding a comma, a quote
  // or a line break is then wrapped in quotes. "\r=1" needs both, and its apostrophe lands inside
  // the quotes. Only the first character counts for the first rule, so "a=b" stays as it is.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"Ada", "Ada"},
      {"", ""},
      {"Okafor, Ada", "\"Okafor, Ada\""},
      {"Ada \"Dee\" Obi", "\"Ada \"\"Dee\"\" Obi\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"=1+2", "'=1+2"},
      {"+2348012345678", "'+2348012345678"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tindented", "'\tindented"},
      {"\r=1", "\"'\r=1\""},
      {"Chịnụa Ọ́kọ́", "Chịnụa Ọ́kọ́"},
      {"a=b", "a=b"},
      {"2026-12-14", "2026-12-14"},
      {"'quoted", "'quoted"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvCell(c.text), c.written) << c.text;
}

TEST(CsvText, RowsEndInCrLf) {
  // The last row ends in CR LF as well, and its empty second cell still keeps the comma before it.
  // A table without rows gives empty text, not a lone line end.
  EXPECT_EQ(CsvText({{"date", "learner"}, {"2026-12-14", "Obi, Ada"}, {"2026-12-15", ""}}),
            "date,learner\r\n2026-12-14,\"Obi, Ada\"\r\n2026-12-15,\r\n");
  EXPECT_EQ(CsvText({}), "");
}

TEST(SuggestedFileName, IsOneFileNameEndingInItsExtension) {
  // Slashes, backslashes and control characters become "-", while dots and spaces at the start are
  // dropped. So "../../etc/passwd" loses its first two dots and becomes "-..-etc-passwd.csv", with
  // no separator left to lead into another folder. A name with nothing left falls back to
  // "register", and an extension already there is not added twice. The limit of 120 bytes leaves
  // out the extension.
  const struct {
    std::string suggestion;
    std::string name;
  } cases[] = {
      {"Register JSS 1 A 2026-12-14", "Register JSS 1 A 2026-12-14.csv"},
      {"register.csv", "register.csv"},
      {"../../etc/passwd", "-..-etc-passwd.csv"},
      {"/tmp/x", "-tmp-x.csv"},
      {"a\\b", "a-b.csv"},
      {"line\nbreak\x01", "line-break-.csv"},
      {"...hidden", "hidden.csv"},
      {"", "register.csv"},
      {"..", "register.csv"},
      {"  . ", "register.csv"},
      {std::string(200, 'x'), std::string(120, 'x') + ".csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SuggestedFileName(c.suggestion, ".csv"), c.name) << c.suggestion;
  }
  // Never cut inside a UTF-8 character: 119 bytes of "x" and then a two-byte letter.
  const std::string long_name = std::string(119, 'x') + "é" + "tail";
  // The letter would end at byte 121, one past the limit, so it is dropped whole and the name
  // stops at 119 bytes. The "tail" after it does not move up to fill the gap.
  EXPECT_EQ(SuggestedFileName(long_name, ".csv"), std::string(119, 'x') + ".csv");
  // With an empty extension the name stays bare.
  EXPECT_EQ(SuggestedFileName("Register", ""), "Register");
}

TEST(ReplaceFileAtomically, WritesTheWholeTextAndReplacesAnOldFile) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "register.csv";
  ASSERT_TRUE(ReplaceFileAtomically(file, "first\r\n").has_value());
  EXPECT_EQ(ReadFile(file), "first\r\n");
  ASSERT_TRUE(ReplaceFileAtomically(file, "second\r\n").has_value());
  EXPECT_EQ(ReadFile(file), "second\r\n");
  // The second write must replace the first and leave no temporary file beside it.
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"register.csv"});
}

TEST(ReplaceFileAtomically, AFolderThatCannotTakeTheFileGetsNothing) {
  testing::TempFolder folder;
  fs::create_directory(folder.path() / "register.csv");  // the chosen name is a folder
  // The stream is a temporary object, so the file is closed and on disk by the end of this
  // statement. It serves below as a parent that is not a folder.
  std::ofstream(folder.path() / "plain-file") << "x";
  const struct {
    fs::path file;
    const char* reason;
  } cases[] = {
      {folder.path() / "missing" / "register.csv", "No such file or directory"},
      {folder.path() / "plain-file" / "register.csv", "Not a directory"},
      // The temporary file is written and then cannot replace a folder: it must go.
      {folder.path() / "register.csv", "Is a directory"},
  };
  for (const auto& c : cases) {
    auto written = ReplaceFileAtomically(c.file, "date,learner\r\n");
    ASSERT_FALSE(written.has_value()) << c.file;
    EXPECT_NE(written.error().find("could not be saved in " + c.file.parent_path().string()),
              std::string::npos)
        << written.error();
    EXPECT_NE(written.error().find(c.reason), std::string::npos) << written.error();
    EXPECT_NE(written.error().find("Nothing was written there."), std::string::npos);
  }
  // Only the two entries made at the start may remain after all three failures, and the folder
  // named register.csv must not have received the temporary file either.
  EXPECT_EQ(NamesIn(folder.path()), (std::vector<std::string>{"plain-file", "register.csv"}));
  EXPECT_TRUE(fs::is_empty(folder.path() / "register.csv"));
}

TEST(ReplaceFileAtomically, AWriteThatFailsHalfwayLeavesTheOldFileAndNoTemporary) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "register.csv";
  ASSERT_TRUE(ReplaceFileAtomically(file, "old register\r\n").has_value());
  // A file size limit makes the write fail after its first bytes, as a full disk would; in a
  // child process, so the limit binds nothing else.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going past the size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error that the function can report.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes leave room for the start of the 4096-byte text but not for the rest.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto written = ReplaceFileAtomically(file, std::string(4096, 'x'));
    const bool refused =
        !written.has_value() && written.error().find("File too large") != std::string::npos;
    // A failed expectation in the child would not reach the parent's test run, so the outcome
    // travels in the exit code. _exit skips the exit handlers and the output buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child exited by itself, so a child killed by a signal
  // must stop the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was not refused with the system's reason";
  EXPECT_EQ(ReadFile(file), "old register\r\n");
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"register.csv"});
}

TEST(ReplaceFileAtomically, RefusesAPathThatIsNotAFullFilePath) {
  // A bare name would depend on the process's current folder, so it is refused.
  EXPECT_FALSE(ReplaceFileAtomically("register.csv", "x").has_value());
}

// The window's dialogs, answered as a test says.
class AnsweringDialogs final : public SystemDialogs {
 public:
  Result<bool> PrintPage(const std::string& file_name) override {
    printed.push_back(file_name);
    return print_answer;
  }
  Result<std::optional<fs::path>> ChooseFileToSave(const std::string&,
                                                   const std::string& file_name) override {
    offered.push_back(file_name);
    return save_answer;
  }

  Result<bool> print_answer = true;
  // A success holding an empty optional stands for a person who closed the dialog without
  // choosing. That is the default, so a test that wants a file must set a path.
  Result<std::optional<fs::path>> save_answer = std::optional<fs::path>();
  // Both lists grow by one entry per call, so an empty list proves that the dialog was never
  // asked.
  std::vector<std::string> printed;
  std::vector<std::string> offered;
};

json Table() {
  // The second row holds a formula without commas or double quotes, so in the file it gains only
  // the apostrophe.
  return json::array({json::array({"date", "learner", "mark"}),
                      json::array({"2026-12-14", "=cmd|' /C calc'!A0", "present"})});
}

TEST(PageOutputCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeAnyDialog) {
  AnsweringDialogs dialogs;
  CommandContext context;
  context.dialogs = &dialogs;
  // Rows are counted from 1 and the heading row is included, so a fault in the second array is
  // reported as row 2. The first row sets the number of cells the others must have. In the last
  // case the string is built with its length, 3, because a plain literal would end at the NUL and
  // the row would pass.
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"print_page", json::object(),
       "invalid args `title` for command `print_page`: missing required key title"},
      {"print_page",
       {{"title", 7}},
       "invalid args `title` for command `print_page`: expected a string, found an integer"},
      {"save_csv_file",
       {{"rows", Table()}},
       "invalid args `fileName` for command `save_csv_file`: missing required key fileName"},
      {"save_csv_file",
       {{"fileName", nullptr}, {"rows", Table()}},
       "invalid args `fileName` for command `save_csv_file`: expected a string, found null"},
      {"save_csv_file",
       {{"fileName", "r.csv"}},
       "invalid args `rows` for command `save_csv_file`: missing required key rows"},
      {"save_csv_file",
       {{"fileName", "r.csv"}, {"rows", "date,learner"}},
       "invalid args `rows` for command `save_csv_file`: expected a non-empty list of rows, "
       "found a string"},
      {"save_csv_file",
       {{"fileName", "r.csv"}, {"rows", json::array()}},
       "invalid args `rows` for command `save_csv_file`: expected a non-empty list of rows, "
       "found an empty array"},
      {"save_csv_file",
       {{"fileName", "r.csv"}, {"rows", json::array({json::object()})}},
       "invalid args `rows` for command `save_csv_file`: row 1 expected a list of strings, "
       "found an object"},
      {"save_csv_file",
       {{"fileName", "r.csv"},
        {"rows", json::array({json::array({"a", "b"}), json::array({1, "x"})})}},
       "invalid args `rows` for command `save_csv_file`: row 2 expected a list of strings, found "
       "a cell that is an integer"},
      {"save_csv_file",
       {{"fileName", "r.csv"},
        {"rows", json::array({json::array({"a", "b"}), json::array({"x"})})}},
       "invalid args `rows` for command `save_csv_file`: row 2 has 1 cells, expected 2"},
      {"save_csv_file",
       {{"fileName", "r.csv"},
        {"rows", json::array({json::array({"a"}), json::array({std::string("x\0y", 3)})})}},
       "Row 2 of the table holds a NUL character, which a CSV file cannot carry."},
  };
  for (const auto& c : cases) {
    auto result = RunCommand(c.command, context, c.args);
    ASSERT_FALSE(result.has_value()) << c.args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  // One dialogs object serves every case, so checking it once here covers them all.
  EXPECT_TRUE(dialogs.printed.empty());
  EXPECT_TRUE(dialogs.offered.empty());
}

TEST(PageOutputCommands, ATableTooLargeIsRefusedBeforeAnyDialog) {
  AnsweringDialogs dialogs;
  CommandContext context;
  context.dialogs = &dialogs;
  json rows = json::array();
  // The loop includes kMaxCsvRows itself and so makes 250001 rows, one more than is allowed.
  for (std::size_t i = 0; i <= kMaxCsvRows; ++i) rows.push_back(json::array({"x"}));
  auto result = RunCommand("save_csv_file", context, {{"fileName", "r"}, {"rows", rows}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The table has 250001 rows; at most 250000 can be saved at once.");
  EXPECT_TRUE(dialogs.offered.empty());
}

TEST(PageOutputCommands, WithoutAWindowTheyAreRefused) {
  CommandContext context;  // the support tool's: no dialogs
  // Both calls carry valid arguments, so the missing dialogs are the only reason left to refuse
  // them.
  for (const auto& [command, args] :
       {std::pair<const char*, json>{"print_page", {{"title", "Register"}}},
        std::pair<const char*, json>{"save_csv_file", {{"fileName", "r"}, {"rows", Table()}}}}) {
    auto result = RunCommand(command, context, args);
    ASSERT_FALSE(result.has_value()) << command;
    EXPECT_EQ(result.error(), kNoDialogs);
  }
}

// Takes only a successful answer that holds a JSON value, not ready-made text. The ordered type
// keeps members in the order they were added, so the tests can compare whole strings.
std::string Dump(const CommandResult& result) {
  return std::get<nlohmann::ordered_json>(*result).dump();
}

TEST(PageOutputCommands, PrintSaysWhetherThePageWasPrinted) {
  AnsweringDialogs dialogs;
  CommandContext context;
  context.dialogs = &dialogs;
  auto printed = RunCommand("print_page", context, {{"title", "Register JSS 1/A"}});
  ASSERT_TRUE(printed.has_value()) << printed.error();
  EXPECT_EQ(Dump(printed), R"({"printed":true})");
  // The title goes through the file name rules, which turn the slash into "-", but gets no
  // extension.
  EXPECT_EQ(dialogs.printed, std::vector<std::string>{"Register JSS 1-A"});

  // False is a successful answer meaning that nothing was printed, whereas an error set by Fail
  // makes the command fail with the same text.
  dialogs.print_answer = false;
  EXPECT_EQ(Dump(RunCommand("print_page", context, {{"title", "Register"}})),
            R"({"printed":false})");
  dialogs.print_answer = Fail("The page could not be printed: no paper");
  auto failed = RunCommand("print_page", context, {{"title", "Register"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "The page could not be printed: no paper");
}

TEST(PageOutputCommands, SaveWritesTheCsvWhereThePersonChose) {
  testing::TempFolder folder;
  AnsweringDialogs dialogs;
  CommandContext context;
  context.dialogs = &dialogs;
  const json args = {{"fileName", "Register JSS 1"}, {"rows", Table()}};

  // save_answer is still empty here, so the person cancels. The dialog was offered the name with
  // .csv added, yet no file is made.
  auto cancelled = RunCommand("save_csv_file", context, args);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ(Dump(cancelled), R"({"saved":false})");
  EXPECT_EQ(dialogs.offered, std::vector<std::string>{"Register JSS 1.csv"});
  EXPECT_TRUE(fs::is_empty(folder.path()));

  dialogs.save_answer = std::optional<fs::path>(folder.path() / "jss1.csv");
  auto saved = RunCommand("save_csv_file", context, args);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The answer carries the name the person chose, not the suggested one, and leaves out the
  // folder.
  EXPECT_EQ(Dump(saved), R"({"saved":true,"fileName":"jss1.csv"})");
  EXPECT_EQ(ReadFile(folder.path() / "jss1.csv"),
            "date,learner,mark\r\n2026-12-14,'=cmd|' /C calc'!A0,present\r\n");

  // The folder "gone" does not exist and must not be created by the save. The file saved before
  // stays the only entry.
  dialogs.save_answer = std::optional<fs::path>(folder.path() / "gone" / "jss1.csv");
  auto refused = RunCommand("save_csv_file", context, args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("could not be saved in"), std::string::npos);
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"jss1.csv"});
}

}  // namespace
}  // namespace kelvora
