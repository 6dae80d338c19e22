// The command line of the demo cloud: a wrong reading here could silently expose it to the
// network (hosts).
#include "options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvora::cloud_demo {
namespace {

// Parses argument lists against a pretend environment. A test puts variables into environment_
// before calling Parse, and since each test has its own fixture, nothing set in one reaches
// another or depends on the shell that runs the tests.
class OptionsTest : public ::testing::Test {
 protected:
  Result<ServerOptions> Parse(std::vector<std::string_view> args) {
    // Answers like getenv: null for a variable that is not set, which differs from one set to
    // empty text. The pointer refers to the string in the map, so it holds while the map is left
    // unchanged.
    return ParseOptions(args, [this](const char* name) -> const char* {
      const auto it = environment_.find(name);
      return it == environment_.end() ? nullptr : it->second.c_str();
    });
  }
  std::map<std::string, std::string> environment_;
};

TEST_F(OptionsTest, DefaultsServeLoopbackHttpWithThreeDayGrant) {
  auto options = Parse({});
  // Stops here with the parser's message if parsing failed, since the lines below read the options
  // through the result.
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, kDefaultPort);
  EXPECT_EQ(options->grant_hours, 72);
  EXPECT_EQ(options->passwords.admin, DemoPasswords::kDefaultAdmin);
  // The port is passed separately from the options, because with --port 0 the real one is known
  // only once the server listens.
  EXPECT_EQ(BaseUrl(*options, 4321), "http://127.0.0.1:4321");
}

// A value may follow its option as the next argument or after an equals sign. The -5 must be taken
// as the value of --grant-hours although it starts with a dash.
TEST_F(OptionsTest, AcceptsBothSpellingsAndNegativeGrants) {
  auto options = Parse({"--port=0", "--grant-hours", "-5", "--cert", "c.pem", "--key=k.pem",
                        "--state", "/tmp/s.json", "--host", "::1"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->grant_hours, -5);
  EXPECT_EQ(options->state_file, "/tmp/s.json");
  // A certificate and key turn the scheme into https. An IPv6 address is put in brackets, so that
  // its colons are not confused with the one before the port.
  EXPECT_EQ(BaseUrl(*options, 443), "https://[::1]:443");
}

TEST_F(OptionsTest, RefusesBadValuesWithAMessage) {
  // Messages are compared in full, so a change of wording has to be made here too. 65536 is one
  // above the limit, and "80x" must not pass as 80. In --question-if==x the first equals sign ends
  // the option name, which leaves "=x", a rule whose member name is empty.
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
    // The error text can be read only from a failed result, so a case that is accepted by mistake
    // ends the test here.
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), message);
  }
}

// Both options feed one list in the order of the command line. In --reject-if=status=late the
// first equals sign ends the option and the second splits member from value. An empty value, as in
// "remarks=", is allowed, unlike an empty member.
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
  // Every address that starts with 127 is loopback, not just 127.0.0.1.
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

// The option wins over the variable, and the variable over the built-in default. Here admin has
// both and takes the option, teacher one has neither and keeps the default, and teacher two has
// only the variable.
TEST_F(OptionsTest, PasswordsComeFromEnvironmentAndCommandLineWins) {
  environment_[std::string{kAdminPasswordVariable}] = "from-env";
  environment_[std::string{kTeacherTwoPasswordVariable}] = "two-from-env";
  auto options = Parse({"--admin-password", "from-option"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->passwords.admin, "from-option");
  EXPECT_EQ(options->passwords.teacher_one, DemoPasswords::kDefaultTeacherOne);
  EXPECT_EQ(options->passwords.teacher_two, "two-from-env");

  // A variable that is set but empty is an error. It does not fall back to the default password.
  environment_[std::string{kTeacherOnePasswordVariable}] = "";
  auto empty = Parse({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "KELVORA_DEMO_TEACHER_ONE_PASSWORD must not be empty.");
}

TEST_F(OptionsTest, HelpNamesEveryAccountWithItsDefaultPassword) {
  const std::string help = HelpText();
  // The texts come from the constants the program uses, so changing an account or default without
  // the help showing it fails here.
  for (std::string_view text : {kAdminEmail, DemoPasswords::kDefaultAdmin, kTeacherOneEmail,
                                DemoPasswords::kDefaultTeacherOne, kTeacherTwoEmail,
                                DemoPasswords::kDefaultTeacherTwo, kAdminPasswordVariable}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

TEST_F(OptionsTest, SizeOfTheSchoolAndTheRequestLog) {
  auto defaults = Parse({});
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->school_size.learners, SchoolSize::kDefaultLearners);
  // Zero means that no number of days was asked for. It cannot be given on the command line, where
  // --days starts at 1.
  EXPECT_EQ(defaults->school_size.attendance_days, 0);
  EXPECT_FALSE(defaults->log_requests);

  auto sized = Parse({"--learners", "2000", "--days=200", "--log-requests"});
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ(sized->school_size.learners, 2000);
  EXPECT_EQ(sized->school_size.attendance_days, 200);
  EXPECT_TRUE(sized->log_requests);

  EXPECT_EQ(defaults->clock_offset_minutes, 0);
  // Minus 2880 minutes sets the clock back two days. The limit in the message below, 525600
  // minutes, is 365 days either way.
  auto skewed = Parse({"--clock-offset-minutes", "-2880"});
  ASSERT_TRUE(skewed) << skewed.error();
  EXPECT_EQ(skewed->clock_offset_minutes, -2880);

  // 0 and 10001 lie just outside the range for learners. The last case shows that a switch refuses
  // even a value that looks like "on".
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> refused = {
      {{"--clock-offset-minutes", "soon"},
       "--clock-offset-minutes needs a whole number from -525600 to 525600, not \"soon\"."},
      {{"--learners", "0"}, "--learners needs a whole number from 1 to 10000, not \"0\"."},
      {{"--learners", "10001"}, "--learners needs a whole number from 1 to 10000, not \"10001\"."},
      {{"--days", "-1"}, "--days needs a whole number from 1 to 400, not \"-1\"."},
      {{"--days"}, "--days needs a value."},
      {{"--log-requests=1"}, "--log-requests takes no value."}};
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(message);
    auto options = Parse(args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), message);
  }
}

// Entity tags and compression are on unless switched off, and the school stays still unless an
// interval is given. Zero means no changes and is refused as a value, so leaving the option out is
// the way to get it.
TEST_F(OptionsTest, PlainRepliesAndAChangingSchool) {
  auto defaults = Parse({});
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(defaults->entity_tags);
  EXPECT_TRUE(defaults->compression);
  EXPECT_EQ(defaults->change_workspace_every_seconds, 0);

  auto plain = Parse({"--no-etag", "--no-compression", "--change-workspace-every", "3"});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->entity_tags);
  EXPECT_FALSE(plain->compression);
  EXPECT_EQ(plain->change_workspace_every_seconds, 3);
  // The largest interval allowed, one day in seconds, given in the other spelling.
  auto inline_value = Parse({"--change-workspace-every=86400"});
  ASSERT_TRUE(inline_value) << inline_value.error();
  EXPECT_EQ(inline_value->change_workspace_every_seconds, 86400);

  // Intervals are whole seconds, so 2.5 is refused, not rounded.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> refused = {
      {{"--no-etag=yes"}, "--no-etag takes no value."},
      {{"--no-compression=1"}, "--no-compression takes no value."},
      {{"--change-workspace-every", "0"},
       "--change-workspace-every needs a whole number from 1 to 86400, not \"0\"."},
      {{"--change-workspace-every", "2.5"},
       "--change-workspace-every needs a whole number from 1 to 86400, not \"2.5\"."},
      {{"--change-workspace-every"}, "--change-workspace-every needs a value."}};
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(message);
    auto options = Parse(args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), message);
  }
  for (std::string_view option : {"--no-etag", "--no-compression", "--change-workspace-every S"}) {
    EXPECT_NE(HelpText().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kelvora::cloud_demo
