/*
 * Turns the environment and the command line into ServerOptions, and builds the help text and the
 * server's base URL. ParseOptions takes passwords from the environment first and then walks the
 * arguments from left to right, so a later value replaces an earlier one. Checks that involve
 * several options wait until the walk is over, because --host may come before the --allow-remote
 * that permits it. Problems are returned as text for the caller to show.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kelvora::cloud_demo {
namespace {

// Both limits are inclusive. std::from_chars skips no blanks and takes no plus sign, so " 5" and
// "+5" fail, while "-5" is read and then held against `low`.
Result<int> WholeNumber(std::string_view option, std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The `end` test catches trailing text: "80x" yields 80 but stops at the x. The `error` test is
  // needed because a failed or overflowing read leaves `value` at 0, which may itself be in range.
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return Fail(std::string{option} + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not \"" + std::string{text} + "\".");
  }
  return value;
}

// The message names where the password came from and does not repeat the text.
Result<std::string> Password(std::string_view source, std::string_view text) {
  if (text.empty()) return Fail(std::string{source} + " must not be empty.");
  return std::string{text};
}

}  // namespace

// Stops at the first problem. Repeating an option replaces its value, except for --reject-if and
// --question-if, which accumulate.
Result<ServerOptions> ParseOptions(std::span<const std::string_view> args,
                                   const std::function<const char*(const char*)>& environment) {
  ServerOptions options;
  // Pairs each variable with the address of the field it fills, so the assignment below writes
  // straight into `options`.
  for (auto [variable, field] :
       {std::pair{kAdminPasswordVariable, &options.passwords.admin},
        std::pair{kTeacherOnePasswordVariable, &options.passwords.teacher_one},
        std::pair{kTeacherTwoPasswordVariable, &options.passwords.teacher_two}}) {
    // An unset variable leaves the default password. One that is set but empty is an error, even
    // if the command line would have replaced it. The std::string supplies the terminating null
    // that a string_view does not promise.
    if (const char* value = environment(std::string{variable}.c_str())) {
      auto password = Password(variable, value);
      if (!password) return Fail(password.error());
      *field = std::move(*password);
    }
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inline_value;
    // Splits at the first '=', so "--reject-if=status=late" becomes the name "--reject-if" with
    // the value "status=late". "--state=" gives an empty value, which differs from having none.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Call it at most once per option, because without an inline value it moves `i` on to the next
    // argument. That argument is taken whatever it looks like, which lets "--grant-hours -5" work
    // but also makes "--host --help" a host named "--help".
    auto value = [&]() -> Result<std::string_view> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return Fail(std::string{name} + " needs a value.");
      return args[++i];
    };
    // Refuses forms such as "--help=yes".
    auto flag = [&]() -> Result<void> {
      if (inline_value) return Fail(std::string{name} + " takes no value.");
      return {};
    };

    // Carries the outcome of the chosen branch to the one test after the chain. The branch for
    // plain text options returns its errors directly and leaves this as success.
    Result<void> done;
    if (name == "--help" || name == "-h") {
      // The option is set even if flag() fails, which does no harm: the test after the chain
      // returns the error instead of `options`.
      done = flag();
      options.show_help = true;
    } else if (name == "--allow-remote") {
      done = flag();
      options.allow_remote = true;
    } else if (name == "--port") {
      auto text = value();
      // A missing value becomes the error of `port`, so both kinds of failure leave through the
      // same path. The other numeric options follow this pattern.
      auto port = text ? WholeNumber(name, *text, 0, 65535) : Fail(text.error());
      if (port) options.port = *port;
      done = port ? Result<void>{} : Fail(port.error());
    } else if (name == "--grant-hours") {
      auto text = value();
      // Ten years either way; zero or less hands out a grant that has already ended.
      auto hours = text ? WholeNumber(name, *text, -87600, 87600) : Fail(text.error());
      // The limit of 87600 is 10 x 365 x 24 hours.
      if (hours) options.grant_hours = *hours;
      done = hours ? Result<void>{} : Fail(hours.error());
    } else if (name == "--learners" || name == "--days") {
      auto text = value();
      const bool learners = name == "--learners";
      // The missing value is dealt with first, since *text may be read only when there is one;
      // then each option gets its own upper limit.
      auto number = !text      ? Fail(text.error())
                    : learners ? WholeNumber(name, *text, 1, SchoolSize::kMaxLearners)
                               : WholeNumber(name, *text, 1, SchoolSize::kMaxAttendanceDays);
      // The conditional yields the chosen member itself, so one assignment serves both options.
      if (number)
        (learners ? options.school_size.learners : options.school_size.attendance_days) = *number;
      done = number ? Result<void>{} : Fail(number.error());
    } else if (name == "--clock-offset-minutes") {
      auto text = value();
      // Up to a year either way.
      auto minutes = text ? WholeNumber(name, *text, -525600, 525600) : Fail(text.error());
      if (minutes) options.clock_offset_minutes = *minutes;
      done = minutes ? Result<void>{} : Fail(minutes.error());
    } else if (name == "--log-requests") {
      done = flag();
      options.log_requests = true;
    } else if (name == "--no-etag") {
      done = flag();
      options.entity_tags = false;
    } else if (name == "--no-compression") {
      done = flag();
      options.compression = false;
    } else if (name == "--change-workspace-every") {
      auto text = value();
      // Zero is refused although the field uses it for "off"; leaving the option out is the way to
      // keep it off.
      auto seconds = text ? WholeNumber(name, *text, 1, 86400) : Fail(text.error());
      if (seconds) options.change_workspace_every_seconds = *seconds;
      done = seconds ? Result<void>{} : Fail(seconds.error());
    } else if (name == "--reject-if" || name == "--question-if") {
      auto text = value();
      auto rule = text ? ParseVerdictRule(name,
                                          name == "--reject-if" ? VerdictRule::Kind::kReject
                                                                : VerdictRule::Kind::kQuestion,
                                          *text)
                       : Fail(text.error());
      // Both options append to one list, which keeps their order on the command line. That order
      // matters because the first matching rule decides.
      if (rule) options.verdict_rules.push_back(std::move(*rule));
      done = rule ? Result<void>{} : Fail(rule.error());
    } else if (name == "--host" || name == "--cert" || name == "--key" || name == "--state" ||
               name == "--admin-password" || name == "--teacher-one-password" ||
               name == "--teacher-two-password") {
      auto text = value();
      if (!text) return Fail(text.error());
      // Empty text is refused because an empty cert_file, key_file or state_file stands for an
      // option that was not given.
      if (text->empty()) return Fail(std::string{name} + " must not be empty.");
      const std::string given{*text};
      if (name == "--host") options.host = given;
      if (name == "--cert") options.cert_file = given;
      if (name == "--key") options.key_file = given;
      if (name == "--state") options.state_file = given;
      if (name == "--admin-password") options.passwords.admin = given;
      if (name == "--teacher-one-password") options.passwords.teacher_one = given;
      if (name == "--teacher-two-password") options.passwords.teacher_two = given;
    } else {
      // Quotes the whole argument, with any "=value" part. `i` still points at it, since value()
      // has not been called for an unknown name.
      return Fail("Unknown option \"" + std::string{args[i]} + "\". See --help.");
    }
    if (!done) return Fail(done.error());
  }

  if (options.show_help) return options;
  // True when exactly one of the two is empty.
  if (options.cert_file.empty() != options.key_file.empty()) {
    return Fail("--cert and --key go together: give both to serve HTTPS, or neither.");
  }
  if (!options.allow_remote && !IsLoopbackHost(options.host)) {
    return Fail("Refusing to listen on " + options.host +
                ": it is not a loopback address. Add --allow-remote to serve other computers.");
  }
  return options;
}

// Judges the text alone and looks up no names, so a host name other than "localhost" counts as
// remote even if it resolves to this computer.
bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  // inet_pton needs a null-terminated string, which `host` may not be.
  const std::string text{host};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

// The port is passed separately because options.port may be 0, which is no port a client can
// connect to.
std::string BaseUrl(const ServerOptions& options, int port) {
  // A colon occurs in IPv6 literals but not in IPv4 addresses or host names. Without brackets,
  // "::1:8787" would not show where the port begins.
  const bool ipv6 = options.host.find(':') != std::string::npos;
  return std::string{options.cert_file.empty() ? "http" : "https"} + "://" +
         (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port);
}

// The account lines are built from constants, but the defaults and limits in the raw text, such as
// 8787, 72 and 10000, are typed out and must be changed by hand along with the code. A closing
// parenthesis directly followed by a double quote would end the literal.
std::string HelpText() {
  std::string text =
      R"(kelvora-cloud-demo: a loopback stand-in for Kelvora Cloud with a generated demo school.

It answers the service paths the desktop program calls (sign-in, workspace, sync, health,
latest release) for one generated school, and prints one line when it is ready:
  listening on http://127.0.0.1:PORT

Options:
  --port N               port to listen on (default 8787; 0 picks a free port)
  --host H               address to listen on (default 127.0.0.1; loopback only)
  --allow-remote         allow --host to name an address other computers can reach
  --grant-hours H        length of the offline grant issued at sign-in (default 72;
                         0 or less issues a grant that has already ended)
  --cert PEM --key PEM   serve HTTPS with this certificate chain and private key
  --state FILE           keep sessions, records and the cursor in FILE across restarts
                         (access tokens are stored only as SHA-256 digests)
  --learners N           learners in the school (default 100, up to 10000), spread over
                         the classes and arms as in the default school
  --days D               school days of attendance already recorded for every learner
                         (up to 400; default: the school days of the past week), the
                         latest day half recorded
  --clock-offset-minutes M
                         send a "Date" header M minutes ahead of this computer's clock
                         (negative: behind), as a cloud whose clock differs would
  --log-requests         print one line per answered request: "request METHOD PATH
                         STATUS BODY_BYTES" (the body as sent, after any compression),
                         and "changed RECORD_ID" for each change --change-workspace-every
                         makes
  --no-etag              send the workspace without an ETag and never answer 304, as a
                         cloud that keeps no entity tags
  --no-compression       send every reply uncompressed, whatever the client accepts
  --change-workspace-every S
                         every S seconds (1 to 86400), change one attendance record of a
                         past day as another device's sync would (the status flips between
                         present and absent, its version and the cursor grow by one), so
                         that the workspace keeps changing while a client works
  --reject-if MEMBER=VALUE
                         reject every synchronised change whose payload has MEMBER equal to
                         VALUE (for example status=late); may be given more than once
  --question-if MEMBER=VALUE
                         hold such changes for review as conflicts instead (for example
                         student_id=stu-002); the first matching rule decides
  --admin-password P, --teacher-one-password P, --teacher-two-password P
                         replace a demo password (also from the environment variables below)
  --help                 show this text

Demo accounts (default passwords; environment variable that replaces each):
)";
  // Lists the built-in default passwords, not those in force for this run.
  for (auto [email, password, role, variable] :
       {std::tuple{kAdminEmail, DemoPasswords::kDefaultAdmin, "administrator, every class",
                   kAdminPasswordVariable},
        std::tuple{kTeacherOneEmail, DemoPasswords::kDefaultTeacherOne, "teacher, JSS 1",
                   kTeacherOnePasswordVariable},
        std::tuple{kTeacherTwoEmail, DemoPasswords::kDefaultTeacherTwo, "teacher, JSS 2 and SS 1",
                   kTeacherTwoPasswordVariable}}) {
    text += "  " + std::string{email} + "  " + std::string{password} + "  (" + role + "; " +
            std::string{variable} + ")\n";
  }
  text += "\nStops cleanly on SIGINT or SIGTERM.\n";
  return text;
}

}  // namespace kelvora::cloud_demo
