// kelvora-cli: runs one host command against this computer's vault, with exactly the code
// the desktop program runs, for support staff and for tests.
//
// Exit status: 0 success (the result as compact JSON on stdout); 1 the command was refused
// (the message as a JSON string on stdout); 2 the vault could not be opened ("local database"
// and the reason on stderr); 64 the command line itself is wrong.
//
// No secret is taken from the command line, which every account on the computer can read in
// the process list: ARGS_JSON may come on standard input ("-"), the sign-in password is asked
// for on the terminal without echo (or read as the first line of standard input), and a
// password found in ARGS_JSON given on the command line is refused before anything is sent.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "cloud_url.h"
#include "shell/arguments.h"
#include "shell/command_table.h"
#include "shell/result_convention.h"
#include "vault/libsecret_store.h"
#include "vault/vault.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitVault = 2;
constexpr int kExitUsage = 64;

void PrintHelp() {
  std::string commands;
  for (const auto& command : kelvora::AllCommands()) {
    commands += "  ";
    commands += command.name;
    switch (command.kind) {
      case kelvora::CommandKind::kLocal:
        commands += "  (local)\n";
        break;
      case kelvora::CommandKind::kNetwork:
        commands += "  (network)\n";
        break;
      case kelvora::CommandKind::kDialog:
        commands += "  (needs the program's window)\n";
        break;
    }
  }
  std::cout
      << "Usage: kelvora-cli [--data-dir DIR] [--cloud URL] [--ca-file PEM] COMMAND "
         "[ARGS_JSON | -]\n"
         "\n"
         "Runs one Kelvora Desktop host command against this computer's vault, with the same\n"
         "code the desktop program runs.\n"
         "\n"
         "  --data-dir DIR  open the vault in DIR instead of the application-data folder\n"
         "                  (the vault key still comes from the credential store); DIR is\n"
         "                  made owner-only (0700), like the application-data folder\n"
         "  --cloud URL     the cloud service's base URL (default: "
      << kelvora::kBuiltInCloudUrl
      << ");\n"
         "                  a stored sign-in is sent only to the cloud that issued it\n"
         "  --ca-file PEM   trust the certificates in PEM instead of the built-in roots\n"
         "  ARGS_JSON       the command's arguments as a JSON object (default: {});\n"
         "                  - reads them from standard input instead\n"
         "\n"
         "Signing in (desktop_login): leave \"password\" out of \"input\" and it is asked for\n"
         "on the terminal without echo, or read as the first line of standard input when\n"
         "that is not a terminal. A password in ARGS_JSON on the command line is refused,\n"
         "since other accounts can read the command line; pass it on standard input with -.\n"
         "\n"
         "Commands:\n"
      << commands
      << "\n"
         "Examples:\n"
         "  kelvora-cli desktop_status\n"
         "  kelvora-cli desktop_login "
         "'{\"input\":{\"email\":\"me@school.org\",\"device_name\":\"PC\"}}'\n"
         "  kelvora-cli queue_offline_change '{\"entityType\":\"attendance\",\"entityId\":null,\n"
         "      \"action\":\"upsert\",\"baseVersion\":0,\"payload\":{\"student_id\":\"s1\"}}'\n"
         "\n"
         "Output and exit status:\n"
         "  0  success: the result as compact JSON on stdout\n"
         "  1  refused: the message as a JSON string on stdout (handler failure, argument\n"
         "     error or unknown command)\n"
         "  2  the vault could not be opened: \"local database\" and the reason on stderr\n"
         " 64  the command line is wrong\n";
}

int UsageError(const std::string& message) {
  std::cerr << "kelvora-cli: " << message << "\nTry 'kelvora-cli --help'.\n";
  return kExitUsage;
}

// Whether a JSON value holds a member named "password" at any depth.
bool HoldsPassword(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "password" || HoldsPassword(member)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (HoldsPassword(item)) return true;
    }
  }
  return false;
}

// Standard input to its end.
std::string ReadAllInput() {
  std::ostringstream text;
  text << std::cin.rdbuf();
  return text.str();
}

// Turns off echo on a terminal for as long as it lives.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// The sign-in password: asked for on the terminal without echo when standard input is one,
// else the first line of standard input (without its line break). std::nullopt when there is
// none to read.
std::optional<std::string> ReadPassword(bool stdin_used) {
  std::string password;
  if (::isatty(STDIN_FILENO)) {
    std::cerr << "Password: " << std::flush;
    {
      const NoEcho quiet(STDIN_FILENO);
      if (!std::getline(std::cin, password)) return std::nullopt;
    }
    std::cerr << "\n";
  } else {
    if (stdin_used || !std::getline(std::cin, password)) return std::nullopt;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> data_dir, ca_file;
  std::string cloud_url(kelvora::kBuiltInCloudUrl);
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--data-dir" || arg == "--cloud" || arg == "--ca-file") {
      auto given = value();
      if (!given) return UsageError(arg + " needs a value");
      if (arg == "--data-dir") data_dir = *given;
      if (arg == "--cloud") cloud_url = *given;
      if (arg == "--ca-file") ca_file = *given;
    } else if (arg.starts_with("--")) {
      return UsageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    return UsageError(positional.empty() ? "no command given" : "too many arguments");
  }
  while (!cloud_url.empty() && cloud_url.back() == '/') cloud_url.pop_back();
  const std::string& command = positional[0];

  // The arguments are read and checked before the vault is opened or anything is sent.
  const bool args_from_stdin = positional.size() == 2 && positional[1] == "-";
  std::optional<kelvora::Result<nlohmann::json>> args;
  if (positional.size() == 2) {
    args = kelvora::ParseCallJson(args_from_stdin ? ReadAllInput() : positional[1]);
    if (*args && !args_from_stdin && HoldsPassword(**args)) {
      return UsageError(
          "a password on the command line can be read by every account on this computer; "
          "leave it out to be asked for it, or pass ARGS_JSON on standard input with -");
    }
  }
  if (command == "desktop_login" && args && *args && (*args)->is_object()) {
    auto input = (*args)->find("input");
    if (input != (*args)->end() && input->is_object() && !input->contains("password")) {
      auto password = ReadPassword(args_from_stdin);
      if (!password) return UsageError("no password given for desktop_login");
      (*input)["password"] = std::move(*password);
    }
  }

  kelvora::ServiceSettings service{cloud_url, ""};
  if (ca_file) {
    auto pem = ReadFile(*ca_file);
    if (!pem) return UsageError("cannot read the certificate file " + *ca_file);
    service.trusted_roots_pem = *pem;
  }

  kelvora::LibsecretStore secrets;
  auto folder =
      data_dir ? kelvora::Result<std::filesystem::path>(*data_dir) : kelvora::DefaultVaultFolder();
  auto db = folder ? kelvora::OpenVault(*folder, secrets)
                   : kelvora::Result<kelvora::Database>(std::unexpected(folder.error()));
  if (!db) {
    std::cerr << "local database: " << db.error() << "\n";
    return kExitVault;
  }
  kelvora::VaultHandle vault(std::move(*db));
  kelvora::CommandContext context{&vault, &secrets, service};

  kelvora::CommandResult result;
  if (args) {
    if (!*args) {
      result = kelvora::Fail("invalid args for command `" + command + "`: " + args->error());
    } else if (!(*args)->is_object()) {
      result = kelvora::Fail("invalid args for command `" + command +
                             "`: ARGS_JSON must be a JSON object");
    } else {
      result = kelvora::RunCommand(command, context, **args);
    }
  } else {
    result = kelvora::RunCommand(command, context, nlohmann::json::object());
  }

  const kelvora::Reply reply = kelvora::MakeReply(result);
  std::cout << reply.json << "\n";
  return reply.ok ? 0 : kExitRefused;
}
