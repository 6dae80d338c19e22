// The real kelvora-cloud-demo binary, started on a free loopback port and spoken to over HTTP
// and HTTPS exactly as the desktop program speaks to the cloud.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "calendar.h"
#include "demo_school.h"
#include "support/temp_folder.h"

// POSIX leaves it to the program to declare this. RunningCloud copies the entries into the
// environment of the server it starts.
extern char** environ;

namespace kelvora::cloud_demo {
namespace {

using nlohmann::json;

// One running server process. Its first line of output names the address it listens on.
class RunningCloud {
 public:
  // Starts the server with its output and error streams on pipes, then waits for the first line of
  // output. Once this returns with an address, a test can connect without sleeping or retrying. If
  // the start fails, pid_ is -1 and the line is empty, so port() gives 0.
  explicit RunningCloud(std::vector<std::string> args,
                        std::map<std::string, std::string> extra_environment = {}) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in this order, before the program starts: the write ends
    // become its output and error streams, and the read ends, which only the test uses, are
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);

    // The program's path goes in first because argv points into the strings of args, and a later
    // insertion would move them.
    args.insert(args.begin(), KELVORA_CLOUD_DEMO_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      // Drops demo settings, such as passwords, that the shell running the tests may have set. A
      // server sees only those that its test passes in extra_environment.
      if (!text.starts_with("KELVORA_DEMO_")) environment_text.push_back(text);
    }
    for (const auto& [name, value] : extra_environment)
      environment_text.push_back(name + "=" + value);
    // Pointers are taken only once the list is complete: while it grows, its strings may move and
    // leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Returns an error number instead of setting errno. The path is used as it stands, without a
    // search through PATH.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    // After this the test closes its own copies of the write ends. While they stayed open, a read
    // from a server that has ended would never see the end of the stream, and Wait would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
    // After a failed spawn the stored pid has no defined value, so it is set back to the mark for
    // "no process".
    if (spawned != 0) pid_ = -1;
    if (pid_ > 0) first_line_ = ReadLine(stdout_);
  }

  // Ends a server that the test did not stop itself, for example because an ASSERT left the test
  // early. After Stop or Wait pid_ is -1 and no signal is sent.
  ~RunningCloud() {
    if (pid_ > 0) Stop(SIGKILL);
    if (stdout_ >= 0) ::close(stdout_);
    if (stderr_ >= 0) ::close(stderr_);
  }

  const std::string& first_line() const { return first_line_; }

  std::string base_url() const {
    static constexpr std::string_view kPrefix = "listening on ";
    return first_line_.starts_with(kPrefix) ? first_line_.substr(kPrefix.size()) : "";
  }

  int port() const {
    const std::string url = base_url();
    // Searches for the colon from the end, because the scheme, and an IPv6 address, contain colons
    // too.
    return url.empty() ? 0 : std::stoi(url.substr(url.rfind(':') + 1));
  }

  // Sends the signal and returns the exit status (or -1 when it did not exit normally).
  int Stop(int signal = SIGTERM) {
    // The check matters: kill() with a pid of -1 would signal every process that the user is
    // allowed to signal.
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process has been reaped and its number may be given to another one, so the destructor
    // must not signal it.
    pid_ = -1;
    // A server killed by the signal gives -1. A test that expects 0 therefore shows that the
    // server caught the signal and shut down in an orderly way.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits for the process to end by itself and returns its exit status and error output.
  std::pair<int, std::string> Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::string text;
    char buffer[512];
    // Reads what the ended process left in the pipe, until the end of the stream.
    for (ssize_t n; (n = ::read(stderr_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

 private:
  // Reads up to the first newline, giving up after ten seconds.
  static std::string ReadLine(int fd) {
    // Reads byte by byte, so that nothing after the newline is consumed. Polling in steps of 100
    // ms lets the loop notice the deadline even when the server stays silent.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char c;
      // A process that ends without printing closes its stream, which wakes the poll and makes the
      // read return 0. A server that refuses to start thus yields an empty line at once, not after
      // ten seconds.
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string first_line_;
};

// The login request of one fixed device. Tests vary only the email and the password.
json LoginBody(std::string_view email, std::string_view password) {
  return {{"email", email},
          {"password", password},
          {"device_uuid", "9b2e5c2a-3f0e-4c61-8d1b-0f2a4b6c8d10"},
          {"device_name", "Bursary laptop"},
          {"platform", "windows"}};
}

// Never throws: a missing reply or a body that is not JSON becomes a discarded value, which then
// fails the comparison in the test.
json BodyOf(const httplib::Result& result) {
  return result ? json::parse(result->body, nullptr, false) : json(json::value_t::discarded);
}

std::string Today() { return FormatDate(DayOf(std::chrono::system_clock::now())); }

// A sync request with a single mutation, which marks learner stu-001 present today. The null
// entity_id and base_version 0 describe a record the client has no earlier version of. The
// additional braces around the mutation make it an array of one object.
json MarkToday(std::string key) {
  return {{"cursor", 0},
          {"mutations",
           {{{"idempotency_key", std::move(key)},
             {"entity", "attendance"},
             {"entity_id", nullptr},
             {"operation", "upsert"},
             {"base_version", 0},
             {"payload",
              {{"student_id", "stu-001"},
               {"class_id", "cls-jss1"},
               {"arm_id", "arm-jss1-a"},
               {"attendance_date", Today()},
               {"status", "present"},
               {"remarks", ""}}},
             {"client_timestamp", "2025-03-05T09:00:00+00:00"}}}}};
}

// The seeded records stop before the current day, so a match can only come from a mark that a test
// has synced.
bool HasTodaysMark(const json& workspace) {
  for (const json& record : workspace["attendance"]) {
    if (record["student_id"] == "stu-001" && record["attendance_date"] == Today()) return true;
  }
  return false;
}

// Follows a client through one server: open addresses, refused sign-ins, a real one, reading the
// workspace, syncing a mark and reading it back. The order matters, as later steps use the token
// and the state left by earlier ones.
TEST(CloudServerTest, ServesTheContractOverLoopbackHttp) {
  // Port 0 lets the system pick a free port, so servers of several tests can run side by side. The
  // chosen one is read from the first line of output.
  RunningCloud cloud({"--port", "0"});
  ASSERT_TRUE(cloud.first_line().starts_with("listening on http://127.0.0.1:"))
      << cloud.first_line();
  httplib::Client client("127.0.0.1", cloud.port());

  auto health = client.Get("/health");
  // A result without a reply has no response to read, so this is asserted before the status is
  // used. The other requests follow the same pattern.
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(BodyOf(health), json({{"ok", true}}));

  auto release = client.Get("/api/desktop/releases/latest");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->status, 200);
  EXPECT_EQ(BodyOf(release)["version"], kAppVersion);
  EXPECT_EQ(BodyOf(release)["channel"], kReleaseChannel);

  const json not_found = {{"ok", false}, {"message", "Not found."}};
  // Paths must match exactly: a parent path, an added segment and another letter case are all
  // unknown. Clients can parse these answers too, since they are JSON like the others.
  for (const char* path : {"/", "/api/mobile", "/api/mobile/sync/extra", "/HEALTH"}) {
    auto missing = client.Get(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404) << path;
    EXPECT_EQ(BodyOf(missing), not_found) << path;
    EXPECT_EQ(missing->get_header_value("Content-Type"), "application/json");
  }

  // A known email with a wrong password. The message does not tell which of the two was wrong.
  auto refused = client.Post("/api/mobile/auth/login", LoginBody(kAdminEmail, "guess").dump(),
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(BodyOf(refused), json({{"ok", false}, {"message", "Invalid email or password."}}));

  // A body that cannot be parsed is a bad request, 400, and is told apart from wrong credentials,
  // 401.
  auto garbled = client.Post("/api/mobile/auth/login", "<html>", "application/json");
  ASSERT_TRUE(garbled);
  EXPECT_EQ(garbled->status, 400);
  EXPECT_EQ(BodyOf(garbled)["ok"], false);

  // The email is written partly in capitals, as sign-in ignores its letter case.
  auto login =
      client.Post("/api/mobile/auth/login",
                  LoginBody("ADMIN@demo.kelvora.school", DemoPasswords::kDefaultAdmin).dump(),
                  "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const json signed_in = BodyOf(login);
  EXPECT_EQ(signed_in["ok"], true);
  // The login reply already contains the workspace, under the same member that
  // /api/mobile/bootstrap uses.
  EXPECT_EQ(signed_in["bootstrap"]["access"]["is_admin"], true);
  EXPECT_TRUE(ParseInstant(signed_in["offline_grant_expires_at"].get<std::string>()));
  const std::string token = signed_in["access_token"];

  const json expired = {{"ok", false},
                        {"message", "Your device session has expired. Sign in again."}};
  // A request without a token gets the same answer as one whose session has ended.
  auto anonymous = client.Get("/api/mobile/bootstrap");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(BodyOf(anonymous), expired);
  // The token is valid but sent under another scheme, so this fails if the server looks only at
  // the token.
  auto wrong_scheme = client.Get("/api/mobile/bootstrap", {{"Authorization", "Token " + token}});
  ASSERT_TRUE(wrong_scheme);
  EXPECT_EQ(wrong_scheme->status, 401);

  const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  auto bootstrap = client.Get("/api/mobile/bootstrap", bearer);
  ASSERT_TRUE(bootstrap);
  EXPECT_EQ(bootstrap->status, 200);
  const json workspace = BodyOf(bootstrap);
  EXPECT_EQ(workspace["ok"], true);
  EXPECT_EQ(workspace["bootstrap"]["user"]["id"], "usr-admin");
  EXPECT_EQ(workspace["bootstrap"]["students"].size(), 100u);
  // The starting point for the check after the sync: without it, a mark that was already there
  // would look like success.
  EXPECT_FALSE(HasTodaysMark(workspace["bootstrap"]));

  // The same body as the accepted sync below, but without a token. Had it been applied, the cursor
  // would not be 1 after the next request.
  auto unauthorised_sync =
      client.Post("/api/mobile/sync", MarkToday("k1").dump(), "application/json");
  ASSERT_TRUE(unauthorised_sync);
  EXPECT_EQ(unauthorised_sync->status, 401);

  auto sync = client.Post("/api/mobile/sync", bearer, MarkToday("k1").dump(), "application/json");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->status, 200);
  const json verdict = BodyOf(sync);
  EXPECT_EQ(verdict["message"], "1 accepted, 0 rejected, 0 need review.");
  EXPECT_EQ(verdict["accepted"][0]["idempotency_key"], "k1");
  // The cursor starts at 0 for a new server and has moved by the one accepted change.
  EXPECT_EQ(verdict["cursor"], 1);

  // The JSON is cut off after the colon. The token is valid, so the refusal concerns the body
  // alone.
  auto bad_sync = client.Post("/api/mobile/sync", bearer, "{\"mutations\":", "application/json");
  ASSERT_TRUE(bad_sync);
  EXPECT_EQ(bad_sync->status, 400);
  EXPECT_EQ(BodyOf(bad_sync),
            json({{"ok", false}, {"message", "The request body is not valid JSON."}}));

  // Reads the workspace anew, which shows that the sync changed the school and did not merely
  // report success.
  auto refreshed = client.Get("/api/mobile/bootstrap", bearer);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(HasTodaysMark(BodyOf(refreshed)["bootstrap"]));

  EXPECT_EQ(cloud.Stop(SIGINT), 0);
}

// The "Date" header a server would send `offset` from now, to the minute (the seconds are
// cut, as a test cannot know them).
std::string HttpDateToTheMinute(std::chrono::minutes offset) {
  const std::time_t when =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  // HTTP dates are given in GMT, so the time is broken down as UTC and not as local time.
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[40];
  // Gives for example "Fri, 07 Mar 2025 10:00", the first 22 characters of the header. The seconds
  // and " GMT" follow in the real one.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M", &tm);
  return text;
}

// 2880 minutes are two days. The unknown path is included because error answers must carry the
// moved clock too.
TEST(CloudServerTest, EveryAnswerIsDatedByItsClockMovedAsAsked) {
  RunningCloud cloud({"--port", "0", "--clock-offset-minutes", "2880"});
  httplib::Client client("127.0.0.1", cloud.port());
  for (const char* path : {"/health", "/no-such-path"}) {
    // Taken before the request and computed again after it, because the minute may turn in
    // between. The header has to match one of the two.
    const std::string before = HttpDateToTheMinute(std::chrono::minutes{2880});
    auto reply = client.Get(path);
    ASSERT_TRUE(reply);
    const std::string date = reply->get_header_value("Date");
    // The fixed form of an HTTP date, such as "Fri, 07 Mar 2025 10:00:00 GMT", is 29 characters
    // long.
    EXPECT_EQ(date.size(), 29u) << date;
    EXPECT_TRUE(date.starts_with(before) ||
                date.starts_with(HttpDateToTheMinute(std::chrono::minutes{2880})))
        << date;
    EXPECT_TRUE(date.ends_with(" GMT")) << date;
  }
}

TEST(CloudServerTest, CompressesWhenAskedAndTagsTheWorkspace) {
  RunningCloud cloud({"--port", "0"});
  httplib::Client client("127.0.0.1", cloud.port());
  client.set_decompress(false);  // to see the bytes as sent, and send only our own headers
  auto login =
      client.Post("/api/mobile/auth/login",
                  LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin).dump(), "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string token = BodyOf(login)["access_token"];
  const std::string authorization = "Bearer " + token;

  // Asks for the workspace with the session's token added to the given headers, so that the calls
  // below differ only in the header they are about.
  auto get = [&](httplib::Headers headers) {
    headers.emplace("Authorization", authorization);
    return client.Get("/api/mobile/bootstrap", headers);
  };
  auto plain = get({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(BodyOf(plain)["ok"], true);
  const std::string tag = plain->get_header_value("ETag");
  // The W/ marks a weak tag: it stands for the same content, not for the same bytes. That allows
  // the plain and the gzipped reply to share it.
  EXPECT_TRUE(tag.starts_with("W/\"") && tag.ends_with("\"")) << tag;

  auto gzipped = get({{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(gzipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_TRUE(gzipped->body.starts_with("\x1f\x8b")) << "not a gzip stream";
  // Compression must cut the size to less than a third: for 300000 plain bytes, fewer than 100000
  // may be sent.
  EXPECT_LT(gzipped->body.size() * 3, plain->body.size());
  EXPECT_EQ(gzipped->get_header_value("ETag"), tag);  // the same workspace, moments later

  // If-None-Match: the tag, in a list, weak or strong, or "*" keep the copy; others do not.
  const std::string opaque = tag.substr(2);
  // All four are std::string, since a braced list in a loop needs a single element type.
  for (const std::string& asked : {tag, "\"x\", " + tag, opaque, std::string("*")}) {
    auto same = get({{"If-None-Match", asked}});
    ASSERT_TRUE(same) << asked;
    EXPECT_EQ(same->status, 304) << asked;
    // A 304 has no body but repeats the tag, and the client goes on using the copy it holds.
    EXPECT_TRUE(same->body.empty()) << asked;
    EXPECT_EQ(same->get_header_value("ETag"), tag) << asked;
  }
  auto other = get({{"If-None-Match", "W/\"0123\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);

  // A refusal carries no tag.
  auto refused = client.Get("/api/mobile/bootstrap", {{"If-None-Match", tag}});
  // The tag is the current one, but the request has no token. The session is checked first, so the
  // answer is 401 and not 304.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_FALSE(refused->has_header("ETag"));

  // A change to the school changes the tag.
  auto sync = client.Post("/api/mobile/sync", {{"Authorization", authorization}},
                          MarkToday("k1").dump(), "application/json");
  ASSERT_TRUE(sync);
  ASSERT_EQ(sync->status, 200) << sync->body;
  // Sends the tag from before the sync. It no longer matches, so the full workspace comes back
  // under a new tag.
  auto changed = get({{"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), tag);
  EXPECT_TRUE(HasTodaysMark(BodyOf(changed)["bootstrap"]));

  EXPECT_EQ(cloud.Stop(SIGINT), 0);
}

// A plain cloud: no tag, never a 304, nothing compressed (not even by httplib's own choice,
// which a client that accepts Brotli would otherwise get).
TEST(CloudServerTest, PlainCloudSendsNoTagAndNoCompression) {
  RunningCloud cloud({"--port", "0", "--no-etag", "--no-compression"});
  httplib::Client client("127.0.0.1", cloud.port());
  // Leaves the body as it was sent, so that a compressed one would not be unpacked unnoticed and
  // would fail to parse below.
  client.set_decompress(false);
  auto login =
      client.Post("/api/mobile/auth/login",
                  LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin).dump(), "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  EXPECT_FALSE(login->has_header("Content-Encoding"));
  const std::string authorization = "Bearer " + BodyOf(login)["access_token"].get<std::string>();

  // A "*" matches any tag, so a cloud with tags answers it with 304, as the test above shows. Here
  // it has to be ignored and the workspace sent in full.
  for (const char* asked : {"*", "W/\"0123\""}) {
    auto workspace = client.Get("/api/mobile/bootstrap", {{"Authorization", authorization},
                                                          {"Accept-Encoding", "gzip, br"},
                                                          {"If-None-Match", asked}});
    ASSERT_TRUE(workspace) << asked;
    EXPECT_EQ(workspace->status, 200) << asked;
    EXPECT_FALSE(workspace->has_header("ETag")) << asked;
    EXPECT_FALSE(workspace->has_header("Content-Encoding")) << asked;
    EXPECT_EQ(BodyOf(workspace)["ok"], true) << asked;
  }
  // The short health reply is checked as well, so the switch is seen to work beyond the workspace.
  auto health = client.Get("/health", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(health);
  EXPECT_EQ(BodyOf(health), json({{"ok", true}}));
  EXPECT_EQ(cloud.Stop(SIGINT), 0);
}

// With --change-workspace-every the school changes by itself: the tag a client holds goes
// stale and the cursor moves on, without any sync.
TEST(CloudServerTest, ChangingSchoolChangesTheWorkspaceOnItsOwn) {
  RunningCloud cloud({"--port", "0", "--change-workspace-every", "1"});
  httplib::Client client("127.0.0.1", cloud.port());
  auto login =
      client.Post("/api/mobile/auth/login",
                  LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin).dump(), "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string authorization = "Bearer " + BodyOf(login)["access_token"].get<std::string>();
  auto first = client.Get("/api/mobile/bootstrap", {{"Authorization", authorization}});
  ASSERT_TRUE(first);
  const std::string tag = first->get_header_value("ETag");
  const json cursor = BodyOf(first)["bootstrap"]["cursor"];

  // Two and a half intervals, so that at least one change has happened even if the first comes
  // late.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto later = client.Get("/api/mobile/bootstrap",
                          {{"Authorization", authorization}, {"If-None-Match", tag}});
  // The old tag is sent along, so a school that had not changed would answer 304 and fail here.
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_NE(later->get_header_value("ETag"), tag);
  EXPECT_GT(BodyOf(later)["bootstrap"]["cursor"], cursor);
  EXPECT_EQ(cloud.Stop(SIGTERM), 0);  // the changer stops with the server
}

// Runs two servers one after the other on the same state file. The second must know the session
// and the mark that only the first was given.
TEST(CloudServerTest, RestartWithStateFileKeepsSessionAndData) {
  const testing::TempFolder folder;
  const std::filesystem::path& directory = folder.path();
  const std::string state = (directory / "cloud.json").string();
  // Passed to both servers, so that the account has the same password before and after the
  // restart.
  const std::map<std::string, std::string> environment = {
      {"KELVORA_DEMO_TEACHER_ONE_PASSWORD", "from the environment"}};

  // Declared outside the block because the token must outlive the first server. The block ends
  // that server before the second one opens the state file.
  std::string token;
  {
    RunningCloud cloud({"--port", "0", "--state", state, "--grant-hours", "0"}, environment);
    ASSERT_NE(cloud.port(), 0) << cloud.first_line();
    httplib::Client client("127.0.0.1", cloud.port());
    // The variable replaces the default password and does not add a second one, so the default
    // must now be refused.
    auto old_password = client.Post(
        "/api/mobile/auth/login",
        LoginBody(kTeacherOneEmail, DemoPasswords::kDefaultTeacherOne).dump(), "application/json");
    ASSERT_TRUE(old_password);
    EXPECT_EQ(old_password->status, 401);
    auto login =
        client.Post("/api/mobile/auth/login",
                    LoginBody(kTeacherOneEmail, "from the environment").dump(), "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const json signed_in = BodyOf(login);
    token = signed_in["access_token"];
    // A grant of zero hours has ended by the time the device reads it.
    const auto grant = ParseInstant(signed_in["offline_grant_expires_at"].get<std::string>());
    ASSERT_TRUE(grant);
    EXPECT_LE(*grant, std::chrono::system_clock::now());

    auto sync = client.Post("/api/mobile/sync", {{"Authorization", "Bearer " + token}},
                            MarkToday("k-restart").dump(), "application/json");
    ASSERT_TRUE(sync);
    ASSERT_EQ(BodyOf(sync)["accepted"].size(), 1u) << sync->body;
    EXPECT_EQ(cloud.Stop(SIGTERM), 0);
  }

  RunningCloud cloud({"--port", "0", "--state", state}, environment);
  ASSERT_NE(cloud.port(), 0) << cloud.first_line();
  httplib::Client client("127.0.0.1", cloud.port());
  // No new sign-in: the token issued by the first server is shown to the second. It is accepted
  // although the offline grant had already ended, so the grant does not limit the session itself.
  auto bootstrap = client.Get("/api/mobile/bootstrap", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(bootstrap);
  ASSERT_EQ(bootstrap->status, 200) << bootstrap->body;
  const json workspace = BodyOf(bootstrap)["bootstrap"];
  EXPECT_TRUE(HasTodaysMark(workspace));
  // The cursor goes on from the saved value and does not start again at 0.
  EXPECT_EQ(workspace["cursor"], 1);
  EXPECT_EQ(cloud.Stop(), 0);
}

// A self-signed certificate for 127.0.0.1, written as PEM files for --cert and --key.
void WriteCertificate(const std::string& cert_path, const std::string& key_path) {
  // The OpenSSL objects are owned by smart pointers with their free functions, so they are
  // released even when an ASSERT leaves this function early.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Versions are counted from zero, so 2 means X.509 version 3, the one that allows the extension
  // added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago to an hour from now, which is enough for a test and leaves room for
  // small differences in time.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  // This name belongs to the certificate and must not be freed here. The entry is added before the
  // name is copied to the issuer, and having both the same is what makes the certificate
  // self-signed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The client connects by address, and its check of the server looks for that address among the
  // alternative names, so it is entered as an IP and not as a DNS name.
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  ASSERT_NE(san, nullptr);
  // The certificate takes a copy of the extension, so the original is freed right after.
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields set above. The result is the
  // signature's length, or 0 on failure.
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  FILE* cert_file = std::fopen(cert_path.c_str(), "w");
  ASSERT_NE(cert_file, nullptr);
  PEM_write_X509(cert_file, cert.get());
  std::fclose(cert_file);
  FILE* key_file = std::fopen(key_path.c_str(), "w");
  ASSERT_NE(key_file, nullptr);
  // Without a cipher the key is written unencrypted, so the server can load it without a
  // passphrase.
  PEM_write_PrivateKey(key_file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(key_file);
}

TEST(CloudServerTest, ServesHttpsWithTheGivenCertificate) {
  const testing::TempFolder folder;
  const std::filesystem::path& directory = folder.path();
  const std::string cert = (directory / "cert.pem").string();
  const std::string key = (directory / "key.pem").string();
  WriteCertificate(cert, key);

  RunningCloud cloud({"--port", "0", "--cert", cert, "--key", key});
  ASSERT_TRUE(cloud.first_line().starts_with("listening on https://127.0.0.1:"))
      << cloud.first_line();
  httplib::SSLClient client("127.0.0.1", cloud.port());
  // A self-signed certificate is its own issuer, so naming it as the trusted authority lets
  // verification stay on and succeed.
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  auto login = client.Post("/api/mobile/auth/login",
                           LoginBody(kTeacherTwoEmail, DemoPasswords::kDefaultTeacherTwo).dump(),
                           "application/json");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 200);
  // Teacher two has two classes, so the reply over HTTPS carries the right account's workspace.
  EXPECT_EQ(BodyOf(login)["bootstrap"]["academic"]["classes"].size(), 2u);

  // Plain HTTP on the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", cloud.port());
  // Keeps the test from waiting long if the server stays silent. Either no reply or one other than
  // 200 is accepted.
  plain.set_read_timeout(2, 0);
  auto plain_health = plain.Get("/health");
  EXPECT_TRUE(!plain_health || plain_health->status != 200);

  EXPECT_EQ(cloud.Stop(), 0);
}

// Exit code 2 stands for a command line that is refused, and 1 for one that parses but cannot be
// carried out, here because the certificate files do not exist.
TEST(CloudServerTest, RefusesToStartOnBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  for (const Case& c :
       {Case{{"--host", "0.0.0.0"}, 2, "not a loopback address"},
        Case{{"--port", "abc"}, 2, "--port needs a whole number"},
        Case{{"--port", "0", "--cert", "/nonexistent/cert.pem", "--key", "/nonexistent/key.pem"},
             1,
             "cannot use the certificate"}}) {
    SCOPED_TRACE(c.message);
    RunningCloud cloud(c.args);
    // Nothing may be printed on standard output, where a caller expects the address. The reason
    // goes to the error stream, which Wait collects.
    EXPECT_EQ(cloud.first_line(), "");
    const auto [code, error] = cloud.Wait();
    EXPECT_EQ(code, c.exit_code);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kelvora::cloud_demo
