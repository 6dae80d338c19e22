// Date and instant text, and the command line: the parts a wrong byte in would break every
// client (dates) or silently expose the demo cloud to the network (hosts).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calendar.h"
#include "options.h"

namespace kelvora::cloud_demo {
namespace {

using namespace std::chrono;

// The refused dates cover both rules: the calendar, where 29 February exists in 2024 but not in
// 2025, and the exact form of ten characters. "+025-03-04" has the right length and dashes in the
// right places, so a length check or a number parser that takes a sign would let it through.
TEST(CalendarTest, ReadsOnlyRealDatesInTheExactForm) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2025-03-04", true},   {"2024-02-29", true},  {"2025-02-29", false}, {"2025-02-30", false},
      {"2025-13-01", false},  {"2025-3-4", false},   {"20250304", false},   {" 2025-03-04", false},
      {"2025-03-04 ", false}, {"2025-03-0a", false}, {"", false},           {"+025-03-04", false}};
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    const auto day = ParseDate(text);
    ASSERT_EQ(day.has_value(), valid);
    if (valid) {
      // A date that was accepted must also print back to the same text, so parsing and formatting
      // agree on zero padding.
      EXPECT_EQ(FormatDate(*day), text);
    }
  }
}

TEST(CalendarTest, InstantsAreUtcWholeSecondsWithNumericOffset) {
  // The extra 900 ms shows that fractions are cut, not rounded: the text ends in :07, not :08, and
  // parsing it gives the instant floored to whole seconds.
  const Instant instant = sys_days{2025y / March / 4} + 9h + 5min + 7s + 900ms;
  EXPECT_EQ(FormatInstant(instant), "2025-03-04T09:05:07+00:00");
  EXPECT_EQ(ParseInstant("2025-03-04T09:05:07+00:00"), floor<seconds>(instant));
  // Z is accepted when reading, though writing uses +00:00.
  EXPECT_EQ(ParseInstant("2025-03-04T09:05:07Z"), floor<seconds>(instant));
  // An offset other than zero is refused, not converted to UTC. Hour 24 is refused too, not
  // carried into the next day.
  EXPECT_FALSE(ParseInstant("2025-03-04T09:05:07+01:00"));
  EXPECT_FALSE(ParseInstant("2025-03-04T24:00:00+00:00"));
  EXPECT_EQ(FormatInstant(sys_days{1999y / December / 31} + 23h + 59min + 59s),
            "1999-12-31T23:59:59+00:00");
}

class OptionsTest : public ::testing::Test {
 protected:
  Result<ServerOptions> Parse(std::vector<std::string_view> args) {
    // The lookup answers from environment_, so variables set on the machine running the tests play
    // no part. A null pointer means unset, while a variable set to "" gives a pointer to an empty
    // string; the password test depends on that difference.
    return ParseOptions(args, [this](const char* name) -> const char* {
      const auto it = environment_.find(name);
      return it == environment_.end() ? nullptr : it->second.c_str();
    });
  }
  std::map<std::string, std::string> environment_;
};

TEST_F(OptionsTest, DefaultsServeLoopbackHttpWithThreeDayGrant) {
  auto options = Parse({});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, kDefaultPort);
  EXPECT_EQ(options->grant_hours, 72);
  EXPECT_EQ(options->passwords.admin, DemoPasswords::kDefaultAdmin);
  // The port is passed separately from the options, and the address printed uses it in place of
  // options->port. With neither certificate nor key the scheme is http.
  EXPECT_EQ(BaseUrl(*options, 4321), "http://127.0.0.1:4321");
}

TEST_F(OptionsTest, AcceptsBothSpellingsAndNegativeGrants) {
  // The value -5 starts with a dash, yet it must be taken as the value of --grant-hours and not as
  // another option.
  auto options = Parse({"--port=0", "--grant-hours", "-5", "--cert", "c.pem", "--key=k.pem",
                        "--state", "/tmp/s.json", "--host", "::1"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->grant_hours, -5);
  EXPECT_EQ(options->state_file, "/tmp/s.json");
  // An IPv6 host needs brackets in a URL, or its colons would run into the one before the port.
  // The certificate and key together switch the scheme to https.
  EXPECT_EQ(BaseUrl(*options, 443), "https://[::1]:443");
}

// Each message is compared whole. 65536 is one past the largest port, and 80x has a valid number
// followed by a stray letter. In --question-if==x the first equals sign ends the option name,
// which leaves "=x", a rule with an empty member.
TEST_F(OptionsTest, RefusesBadValuesWithAMessage) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--port", "65536"}, "--port needs a whole number from 0 to 65535, not \"65536\"."},
      {{"--port", "80x"}, "--port needs a whole number from 0 to 65535, not \"80x\"."},
      {{"--port"}, "--port needs a value."},
      {{"--grant-hours", "1.5"},
       "--grant-hours needs a whole number from -87600 to 87600, not \"1.5\"."},
      {{"--cert", "c.pem"}, "--cert and --key go together: give both to serve HTTPS, or neither."},
      {{"--state", ""}, "--state must not be empty."},
      {{"--allow-remote=yes"}, "--allow-remote takes no value."},
      {{"--reject-if", "status"},
       "--reject-if needs MEMBER=VALUE (for example status=late), not \"status\"."},
      {{"--question-if==x"},
       "--question-if needs MEMBER=VALUE (for example status=late), not \"=x\"."},
      {{"--reject-if"}, "--reject-if needs a value."},
      {{"--verbose"}, "Unknown option \"--verbose\". See --help."}};
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    auto options = Parse(args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), message);
  }
}

// Both options feed one list in command-line order. In --reject-if=status=late the first equals
// sign ends the option name and the second splits member from value. An empty value, as in
// remarks=, is allowed.
TEST_F(OptionsTest, VerdictRulesKeepTheirOrderAndKind) {
  auto options = Parse({"--question-if", "student_id=stu-002", "--reject-if=status=late",
                        "--reject-if", "remarks="});
  ASSERT_TRUE(options) << options.error();
  ASSERT_EQ(options->verdict_rules.size(), 3u);
  EXPECT_EQ(options->verdict_rules[0].kind, VerdictRule::Kind::kQuestion);
  EXPECT_EQ(options->verdict_rules[0].member, "student_id");
  EXPECT_EQ(options->verdict_rules[0].value, "stu-002");
  EXPECT_EQ(options->verdict_rules[1].kind, VerdictRule::Kind::kReject);
  EXPECT_EQ(options->verdict_rules[1].member, "status");
  EXPECT_EQ(options->verdict_rules[1].value, "late");
  EXPECT_EQ(options->verdict_rules[2].value, "");
  EXPECT_NE(HelpText().find("--reject-if MEMBER=VALUE"), std::string::npos);
}

TEST_F(OptionsTest, ListensBeyondLoopbackOnlyWhenAllowed) {
  for (std::string_view host : {"127.0.0.1", "127.8.9.10", "localhost", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (std::string_view host : {"0.0.0.0", "10.1.2.3", "128.0.0.1", "::", "example.org", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
  auto refused = Parse({"--host", "0.0.0.0"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Refusing to listen on 0.0.0.0: it is not a loopback address. Add --allow-remote to "
            "serve other computers.");
  EXPECT_TRUE(Parse({"--host", "0.0.0.0", "--allow-remote"}));
}

// The three accounts show the order of precedence: admin has both an option and a variable and the
// option wins, teacher two has only a variable, and teacher one falls back to the default.
TEST_F(OptionsTest, PasswordsComeFromEnvironmentAndCommandLineWins) {
  environment_[std::string{kAdminPasswordVariable}] = "from-env";
  environment_[std::string{kTeacherTwoPasswordVariable}] = "two-from-env";
  auto options = Parse({"--admin-password", "from-option"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->passwords.admin, "from-option");
  EXPECT_EQ(options->passwords.teacher_one, DemoPasswords::kDefaultTeacherOne);
  EXPECT_EQ(options->passwords.teacher_two, "two-from-env");

  // A variable that is set but empty is an error, not a reason to use the default password.
  environment_[std::string{kTeacherOnePasswordVariable}] = "";
  auto empty = Parse({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "KELVORA_DEMO_TEACHER_ONE_PASSWORD must not be empty.");
}

TEST_F(OptionsTest, HelpNamesEveryAccountWithItsDefaultPassword) {
  const std::string help = HelpText();
  for (std::string_view text : {kAdminEmail, DemoPasswords::kDefaultAdmin, kTeacherOneEmail,
                                DemoPasswords::kDefaultTeacherOne, kTeacherTwoEmail,
                                DemoPasswords::kDefaultTeacherTwo, kAdminPasswordVariable}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kelvora::cloud_demo
