// The command line of kelvora-cloud-demo, with the environment variables that may stand in for
// the demo passwords. Parsing is pure (the environment comes in as a function) so that tests
// can drive it; main.cc is its only other user.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "demo_school.h"
#include "vault/result.h"
#include "verdict_rules.h"

namespace kelvora::cloud_demo {

inline constexpr int kDefaultPort = 8787;
inline constexpr std::string_view kAdminPasswordVariable = "KELVORA_DEMO_ADMIN_PASSWORD";
inline constexpr std::string_view kTeacherOnePasswordVariable = "KELVORA_DEMO_TEACHER_ONE_PASSWORD";
inline constexpr std::string_view kTeacherTwoPasswordVariable = "KELVORA_DEMO_TEACHER_TWO_PASSWORD";

struct ServerOptions {
  bool show_help = false;
  std::string host = "127.0.0.1";
  int port = kDefaultPort;  // 0 lets the system pick a free port
  bool allow_remote = false;
  int grant_hours = 72;
  std::string cert_file;  // both set: serve HTTPS
  std::string key_file;
  std::string state_file;  // empty: keep nothing between runs
  DemoPasswords passwords;
  SchoolSize school_size;
  bool log_requests = false;  // one line per answered request on standard output
  bool entity_tags = true;    // tag the workspace and answer 304 to a client that holds it
  bool compression = true;    // gzip JSON replies for a client that accepts it
  int change_workspace_every_seconds = 0;  // 0: the school changes only through sync
  std::vector<VerdictRule> verdict_rules;  // --reject-if and --question-if, in the given order
  int clock_offset_minutes = 0;            // added to the clock that the "Date" header shows
};

// `args` excludes the program name. `environment` returns a variable's value or nullptr.
// Options on the command line win over the environment.
Result<ServerOptions> ParseOptions(std::span<const std::string_view> args,
                                   const std::function<const char*(const char*)>& environment);

std::string HelpText();

// 127.0.0.0/8, ::1 and "localhost": addresses only this computer can reach.
bool IsLoopbackHost(std::string_view host);

// "http://127.0.0.1:8787", with IPv6 literals in brackets.
std::string BaseUrl(const ServerOptions& options, int port);

}  // namespace kelvora::cloud_demo
