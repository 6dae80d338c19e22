// window_bench: what a user waits for in the real window. The desktop program runs in its
// real GTK/WebKit window under the test session's Xvfb display and keyring, driven from its
// page with the end-to-end tests' machinery (program_run.h, page_steps.h), against the
// reference cloud over loopback HTTP with a school of a chosen size (reference_cloud.h).
//
// One run prints:
//   - start-up: launch to a drawn sign-in screen, against a bare GTK 4 + WebKitGTK window
//     that loads one static page from a custom scheme (drawn as WebKit does by default, and
//     also drawn on the CPU as the program's view is); alternating runs, medians;
//   - per school (large, small, a full year): the time from a click on "Present" to the next
//     learner's name drawn in the page, for ten marks online; the workspace downloads and
//     the bytes the cloud sent for those ten marks (from the cloud's request log); the peak
//     resident memory of the program and of its web process.
//
// Every window runs in a child process of its own (this binary again, with --probe), so each
// start is a real process start and nothing of one run is left in the next. The parent only
// starts the clouds and the children and prints what they report.
//
//   window_bench [--runs N] [--marks N] [--year-days N]
//                [--no-year | --start-up-only | --only start-up|large|small|full-year]
// (inside scripts/with-test-session.sh; bench/window_bench.sh builds it and does that)
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "demo_school.h"
#include "page_driver.h"
#include "page_steps.h"
#include "program_run.h"
#include "reference_cloud.h"

extern char** environ;

namespace kelvora::bench {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace demo = kelvora::cloud_demo;

const fs::path kCloudBinary = KELVORA_CLOUD_DEMO_BINARY;
constexpr std::string_view kResultPrefix = "RESULT ";
constexpr double kNextLearnerTargetMs = 100;
constexpr double kLargeToSmallTarget = 1.5;
constexpr double kStartUpTarget = 1.2;

// Nanoseconds on the system-wide monotonic clock, comparable between processes.
std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void Report(const json& result) { std::cout << kResultPrefix << result.dump() << std::endl; }

// In the page: waits frame by frame until `condition` holds, then for one more frame, so
// what the condition saw has been drawn. Gives the milliseconds waited or an error after a
// minute.
std::string WaitDrawnBody(std::string_view condition) {
  return R"js(
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const started = performance.now();
    while (!()js" +
         std::string{condition} + R"js()) {
      if (performance.now() - started > 60000) return { error: 'not drawn within a minute' };
      await frame();
    }
    await frame();
    // performance.now() counts from the start of the page's navigation.
    return { ms: performance.now() - started, since_navigation_ms: performance.now() };)js";
}

// What a start-up probe reports: when the page was drawn, and when its navigation began.
json StartUpReport(const json& answer, std::int64_t drawn_at_ns) {
  return {
      {"drawn_at_ns", drawn_at_ns},
      {"navigation_at_ns",
       drawn_at_ns - static_cast<std::int64_t>(answer["since_navigation_ms"].get<double>() * 1e6)}};
}

// ---- Start-up probes (children) ----------------------------------------------------------

// The sign-in screen with its card and images in place.
constexpr std::string_view kSignInDrawn =
    "document.querySelector('.auth-card h2')?.textContent === 'Authorize this computer' && "
    "[...document.images].every((image) => image.complete)";

// The floor's page (below), and the same page as an asset set for the program, so that one
// probe can tell the program's own start-up from its interface's.
constexpr std::string_view kBarePage =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Bare</title></head>"
    "<body><h1>Bare window</h1><p>One static page from a custom scheme.</p></body></html>";
constexpr std::string_view kBarePageDrawn = "document.querySelector('h1')";

const AssetSet& BarePageAssets() {
  static const std::string compressed = [] {
    std::string out(BrotliEncoderMaxCompressedSize(kBarePage.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          kBarePage.size(), reinterpret_cast<const uint8_t*>(kBarePage.data()),
                          &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }();
  static const EmbeddedAsset page[] = {{"/index.html", compressed, kBarePage.size()}};
  static const AssetSet set{page, {}};
  return set;
}

// The program to its sign-in screen drawn, or with `bare_page` to the bare window's page.
int ProbeProgramStartUp(const fs::path& data_folder, bool bare_page) {
  std::optional<json> drawn;
  e2e::ProgramSettings settings;
  settings.data_folder = data_folder;
  settings.cloud_url = "http://127.0.0.1:9";  // never reached: no one is signed in
  if (bare_page) settings.assets = &BarePageAssets();
  const int status = e2e::RunProgram(settings, [&](WebKitWebView* view) {
    const json answer =
        testing::RunInPage(view, WaitDrawnBody(bare_page ? kBarePageDrawn : kSignInDrawn));
    if (answer.is_object() && answer.contains("ms")) drawn = StartUpReport(answer, MonotonicNs());
  });
  if (status != 0 || !drawn) {
    std::cerr << "the program's sign-in screen was not drawn (exit status " << status << ")\n";
    return 1;
  }
  Report(*drawn);
  return 0;
}

// The floor: a bare GTK 4 window with a WebKitGTK view and one static page from a custom
// scheme, nothing else. With `cpu_drawing`, the view paints without GPU compositing, as the
// program's does, which tells the program's own cost from the drawing mode's.

struct BareRun {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<json> drawn;
  bool started = false;
};

int ProbeBareStartUp(bool cpu_drawing) {
  gtk_init();
  BareRun run;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "bare",
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* body =
            g_memory_input_stream_new_from_data(kBarePage.data(), kBarePage.size(), nullptr);
        webkit_uri_scheme_request_finish(request, body, kBarePage.size(), "text/html");
        g_object_unref(body);
      },
      nullptr, nullptr);
  run.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(run.window, 1280, 820);
  run.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (cpu_drawing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(run.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_window_set_child(run.window, GTK_WIDGET(run.view));
  g_signal_connect(run.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<BareRun*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || self->started) return;
                     self->started = true;
                     g_idle_add_once(
                         [](gpointer data) {
                           auto* self = static_cast<BareRun*>(data);
                           const json answer =
                               testing::RunInPage(self->view, WaitDrawnBody(kBarePageDrawn));
                           if (answer.is_object() && answer.contains("ms")) {
                             self->drawn = StartUpReport(answer, MonotonicNs());
                           }
                           gtk_window_destroy(self->window);
                         },
                         data);
                   }),
                   &run);
  webkit_web_view_load_uri(run.view, "bare://page/index.html");
  gtk_window_present(run.window);
  testing::SpinUntil([&] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; },
                     120s);
  if (!run.drawn) {
    std::cerr << "the bare window's page was not drawn\n";
    return 1;
  }
  Report(*run.drawn);
  return 0;
}

// ---- The register (child) ----------------------------------------------------------------

// What the cloud's request log (--log-requests) says so far.
struct CloudTraffic {
  int requests = 0;
  int workspace_downloads = 0;  // workspace requests answered with a document
  std::int64_t body_bytes = 0;
};

CloudTraffic ReadTraffic(const fs::path& log) {
  CloudTraffic traffic;
  std::ifstream in(log);
  std::string word, method, path;
  int status = 0;
  std::int64_t bytes = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> word >> method >> path >> status >> bytes) || word != "request") continue;
    ++traffic.requests;
    traffic.body_bytes += bytes;
    if (path == "/api/mobile/bootstrap" && status == 200) ++traffic.workspace_downloads;
  }
  return traffic;
}

// Lets the program run until the cloud has had no request for `quiet`: the load sequences
// that the last actions started have then ended.
CloudTraffic WaitForQuietCloud(const fs::path& log, std::chrono::seconds quiet) {
  CloudTraffic last = ReadTraffic(log);
  auto unchanged_since = std::chrono::steady_clock::now();
  testing::SpinUntil(
      [&] {
        const CloudTraffic now = ReadTraffic(log);
        if (now.requests != last.requests) {
          last = now;
          unchanged_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - unchanged_since >= quiet;
      },
      10min);
  return last;
}

// Peak resident memory (VmHWM) of a process, in kB.
std::optional<long> PeakResidentKb(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return std::nullopt;
}

// The largest peak among this process's descendants whose name starts with `name`.
std::optional<long> PeakOfDescendants(std::string_view name) {
  std::vector<std::string> family = {std::to_string(::getpid())};
  std::optional<long> peak;
  for (std::size_t i = 0; i < family.size(); ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      const auto close = text.rfind(')');
      const auto open = text.find('(');
      if (close == std::string::npos || open == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state, parent;
      rest >> state >> parent;
      if (parent != family[i]) continue;
      family.push_back(pid);
      if (text.substr(open + 1, close - open - 1).starts_with(name)) {
        if (const auto kb = PeakResidentKb(pid)) peak = std::max(peak.value_or(0), *kb);
      }
    }
  }
  return peak;
}

constexpr std::string_view kCurrentLearner = "window.__e2e.text('.learner-card h3')";

// One mark: waits (untimed) until the Present button can be pressed, presses it and waits
// until another learner's name is drawn. The timing runs in the page, which keeps the result
// in window.__bench; the host only polls for it, so a slow mark needs no time-out of the
// script call. Gives {ms, from, to} or {error}.
json MarkAndTimeNextLearner(e2e::Page& page) {
  page.Evaluate(R"js((() => {
    window.__bench = { running: true };
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const present = () => [...document.querySelectorAll('.attendance-options button.present')]
      .find((button) => button.getClientRects().length > 0 && !button.disabled);
    const mark = async () => {
      const waitStarted = performance.now();
      while (!present()) {
        if (performance.now() - waitStarted > 600000) return { error: 'Present cannot be pressed' };
        await frame();
      }
      const from = window.__e2e.text('.learner-card h3');
      // When the page's own work ends: the next learner's name is in the document, before
      // WebKit has laid it out and drawn it.
      let inDocument = null;
      const observer = new MutationObserver(() => {
        if (inDocument === null && window.__e2e.text('.learner-card h3') !== from) {
          inDocument = performance.now();
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const clicked = performance.now();
      present().click();
      let to = null;
      while (to === null || to === from) {
        if (performance.now() - clicked > 600000) return { error: 'no next learner' };
        await frame();
        to = window.__e2e.text('.learner-card h3');
      }
      await frame();
      observer.disconnect();
      const ms = performance.now() - clicked;
      return { ms, in_document_ms: (inDocument ?? performance.now()) - clicked, from, to };
    };
    mark().then((result) => { window.__bench = result; },
                (error) => { window.__bench = { error: String(error) }; });
    return true;
  })())js");
  if (const auto done = page.WaitUntil("mark a learner and see the next one",
                                       "window.__bench.running !== true", 660s);
      !done) {
    return {{"error", done.message()}};
  }
  return page.Evaluate("window.__bench");
}

int ProbeRegister(const fs::path& data_folder, const std::string& cloud_url,
                  const fs::path& cloud_log, int marks) {
  json result;
  std::string failure;
  auto fail = [&](const std::string& why) {
    if (failure.empty()) failure = why;
  };
  e2e::ProgramSettings settings;
  settings.data_folder = data_folder;
  settings.cloud_url = cloud_url;
  settings.page_load_limit = 300s;
  const int status = e2e::RunProgram(settings, [&](WebKitWebView* view) {
    e2e::Page page(view);
    const std::chrono::seconds patience = 600s;  // a full year on a loaded machine
    auto step = [&](const ::testing::AssertionResult& done) {
      if (!done) fail(done.message());
      return static_cast<bool>(done);
    };
    if (!step(page.WaitUntil("see the sign-in screen",
                             "window.__e2e.text('.auth-card h2') === 'Authorize this computer'",
                             patience)) ||
        !step(page.Type("type the email", "input[name=email]", demo::kAdminEmail)) ||
        !step(page.Type("type the password", "input[name=password]",
                        demo::DemoPasswords::kDefaultAdmin)) ||
        !step(page.Click("sign in", "form button[type=submit]", "Securely sign in")) ||
        !step(page.WaitUntil("see the frame or a refusal",
                             "document.querySelector('.focus-bar select') || "
                             "!['Authorizing this Windows device...', "
                             "'Sign in online once to prepare this computer.', "
                             "'Preparing your secure workspace...'].includes("
                             "window.__e2e.text('.notice'))",
                             patience)) ||
        !step(page.WaitUntil("see the frame (the sign-in was refused instead)",
                             "document.querySelector('.focus-bar select')", 0s)) ||
        !step(page.Type("choose JSS 1", ".focus-bar label:first-of-type select", "cls-jss1")) ||
        !step(page.Click("open Attendance", "nav .nav-label", "Attendance")) ||
        !step(page.WaitUntil("see the register", std::string{kCurrentLearner} + " !== null",
                             patience))) {
      return;
    }
    // A load sequence online ends with the synchronised notice (after sign-in: the ready
    // one); waiting for it as well as for a quiet cloud keeps a slow page (a long parse
    // between two requests of one sequence) from being taken for an idle one. A notice that
    // never comes only makes the wait longer.
    auto settle = [&] {
      (void)page.WaitUntil("see the load sequence end",
                           "['Workspace is synchronized with Kelvora Cloud.', "
                           "'This computer is ready for Kelvora Desktop.']"
                           ".includes(window.__e2e.text('.notice'))",
                           patience);
      return WaitForQuietCloud(cloud_log, 3s);
    };
    const CloudTraffic before = settle();
    json clicks = json::array();
    for (int i = 0; i < marks; ++i) {
      const json mark = MarkAndTimeNextLearner(page);
      if (!mark.is_object() || !mark.contains("ms")) {
        fail("mark " + std::to_string(i + 1) + ": " + mark.dump() + "\n" + page.Describe());
        return;
      }
      clicks.push_back(mark);
    }
    const CloudTraffic after = settle();
    result["clicks_ms"] = json::array();
    result["in_document_ms"] = json::array();
    for (const json& click : clicks) {
      result["clicks_ms"].push_back(click["ms"]);
      result["in_document_ms"].push_back(click["in_document_ms"]);
    }
    result["workspace_downloads"] = after.workspace_downloads - before.workspace_downloads;
    result["cloud_requests"] = after.requests - before.requests;
    result["bytes_sent_by_cloud"] = after.body_bytes - before.body_bytes;
    result["program_peak_kb"] = PeakResidentKb("self").value_or(0);
    result["web_process_peak_kb"] = PeakOfDescendants("WebKitWebProces").value_or(0);
  });
  if (!failure.empty() || status != 0 || !result.contains("clicks_ms")) {
    std::cerr << "the register run failed (exit status " << status << "): " << failure << "\n";
    return 1;
  }
  Report(result);
  return 0;
}

// ---- The parent ----------------------------------------------------------------------------

struct Child {
  int status = -1;
  json result;
  std::int64_t launched_at_ns = 0;
};

Child RunChild(const std::vector<std::string>& args, const fs::path& output) {
  std::vector<std::string> argv_text = {fs::read_symlink("/proc/self/exe").string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Child child;
  pid_t pid = 0;
  child.launched_at_ns = MonotonicNs();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return child;
  int status = 0;
  ::waitpid(pid, &status, 0);
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(kResultPrefix)) {
      child.result = json::parse(line.substr(kResultPrefix.size()), nullptr, false);
    }
  }
  return child;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string Verdict(bool met) { return met ? "met" : "MISSED"; }

// Milliseconds from the launch to the page's navigation and to the page drawn.
struct StartUpRuns {
  std::vector<double> to_navigation_ms, to_drawn_ms;
};

struct StartUpFigures {
  StartUpRuns program, program_bare_page, bare, bare_cpu_drawing;
};

std::optional<StartUpFigures> MeasureStartUp(const fs::path& work, int runs) {
  const fs::path data = work / "start-up-vault";
  StartUpFigures figures;
  // The first start of each makes the vault and its key and fills the system's caches; it
  // is not counted.
  struct Kind {
    std::string probe;
    StartUpRuns StartUpFigures::*into;
    bool program;
  };
  const Kind kinds[] = {
      {"program-start-up", &StartUpFigures::program, true},
      {"bare-start-up", &StartUpFigures::bare, false},
      {"program-start-up-bare-page", &StartUpFigures::program_bare_page, true},
      {"bare-start-up-cpu-drawing", &StartUpFigures::bare_cpu_drawing, false},
  };
  for (int i = 0; i <= runs; ++i) {
    for (const Kind& kind : kinds) {
      std::vector<std::string> args = {"--probe", kind.probe};
      if (kind.program) args.insert(args.end(), {"--data", data.string()});
      const Child child = RunChild(args, work / "start-up.out");
      if (child.status != 0 || !child.result.contains("drawn_at_ns")) {
        std::cerr << args[1] << " did not draw its page (status " << child.status << ")\n";
        return std::nullopt;
      }
      auto since_launch = [&](const char* member) {
        return (child.result[member].get<std::int64_t>() - child.launched_at_ns) / 1e6;
      };
      if (i == 0) continue;
      StartUpRuns& into = figures.*kind.into;
      into.to_navigation_ms.push_back(since_launch("navigation_at_ns"));
      into.to_drawn_ms.push_back(since_launch("drawn_at_ns"));
    }
  }
  return figures;
}

struct School {
  std::string name;
  int learners;
  int days;
};

std::optional<json> MeasureSchool(const fs::path& work, const School& school, int marks) {
  const fs::path folder = work / school.name;
  fs::create_directories(folder);
  auto cloud =
      e2e::ReferenceCloud::Start(kCloudBinary, folder / "cloud-state.json", 0, folder / "cloud",
                                 {"--learners", std::to_string(school.learners), "--days",
                                  std::to_string(school.days), "--log-requests"});
  if (!cloud) {
    std::cerr << school.name << ": the reference cloud did not start: " << cloud.error() << "\n";
    return std::nullopt;
  }
  const Child child = RunChild(
      {"--probe", "register", "--data", (folder / "vault").string(), "--cloud", cloud->base_url(),
       "--cloud-log", (folder / "cloud.out").string(), "--marks", std::to_string(marks)},
      folder / "register.out");
  (void)cloud->Stop();
  if (child.status != 0 || !child.result.contains("clicks_ms")) {
    std::cerr << school.name << ": the register run failed (status " << child.status << "); see "
              << (folder / "register.out") << "\n";
    return std::nullopt;
  }
  json result = child.result;
  // The size of the document the cloud sends this account, from its last full answer.
  std::ifstream log(folder / "cloud.out");
  std::string line;
  std::int64_t document = 0;
  while (std::getline(log, line)) {
    if (line.starts_with("request GET /api/mobile/bootstrap 200 ")) {
      document = std::atoll(line.c_str() + 38);
    }
  }
  result["workspace_bytes"] = document;
  return result;
}

std::string Megabytes(double bytes) { return Fixed(bytes / 1e6, 1) + " MB"; }

void PrintSchool(const School& school, const json& figures, double marks) {
  std::vector<double> clicks = figures["clicks_ms"].get<std::vector<double>>();
  const double median = Median(clicks);
  const auto [low, high] = std::ranges::minmax(clicks);
  const double per_ten = 10.0 / marks;
  std::cout << "\n"
            << school.name << " school: " << school.learners << " learners, " << school.days
            << " days of attendance, workspace " << Megabytes(figures["workspace_bytes"]) << "\n";
  std::cout << "  click to next learner drawn: median " << Fixed(median, 0) << " ms (min "
            << Fixed(low, 0) << ", max " << Fixed(high, 0) << ", " << clicks.size()
            << " marks online); target " << kNextLearnerTargetMs
            << " ms: " << Verdict(median <= kNextLearnerTargetMs) << "\n";
  std::cout << "    of which the page's own work, until the name is in the document: median "
            << Fixed(Median(figures["in_document_ms"].get<std::vector<double>>()), 0)
            << " ms; the rest is WebKit's layout and drawing\n";
  std::cout << "  per 10 marks online: "
            << Fixed(figures["workspace_downloads"].get<double>() * per_ten, 1)
            << " workspace downloads, "
            << Megabytes(figures["bytes_sent_by_cloud"].get<double>() * per_ten) << " received, "
            << Fixed(figures["cloud_requests"].get<double>() * per_ten, 0) << " requests\n";
  std::cout << "  peak resident memory: program "
            << Fixed(figures["program_peak_kb"].get<double>() / 1024, 0) << " MB, web process "
            << Fixed(figures["web_process_peak_kb"].get<double>() / 1024, 0) << " MB\n";
}

// `only` names the one part to run (start-up, large, small, full-year); empty runs them all.
int RunBenchmark(int runs, int marks, bool full_year, int year_days, std::string_view only) {
  char pattern[] = "/tmp/kelvora-window-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::cerr << "cannot make a working folder\n";
    return 1;
  }
  const fs::path work = pattern;
  int failures = 0;

  if (only.empty() || only == "start-up") {
    std::cout << "Start-up to a drawn sign-in screen (" << runs
              << " alternating runs each, after one unmeasured start; the program showing the "
                 "bare page tells its own start-up from its interface's)"
              << std::endl;
    if (const auto start_up = MeasureStartUp(work, runs)) {
      const double program = Median(start_up->program.to_drawn_ms);
      const double bare = Median(start_up->bare.to_drawn_ms);
      std::cout << "  program: median " << Fixed(program, 0)
                << " ms; bare GTK 4 + WebKitGTK window: "
                << "median " << Fixed(bare, 0) << " ms; ratio " << Fixed(program / bare, 2)
                << "; target " << kStartUpTarget << ": "
                << Verdict(program <= kStartUpTarget * bare) << "\n";
      for (const auto& [name, runs] :
           {std::pair{"program", start_up->program},
            std::pair{"program showing the bare page", start_up->program_bare_page},
            std::pair{"bare window", start_up->bare},
            std::pair{"bare window drawing on the CPU, as the program does",
                      start_up->bare_cpu_drawing}}) {
        std::cout << "    " << name << ": launch to page navigation "
                  << Fixed(Median(runs.to_navigation_ms), 0) << " ms, navigation to drawn "
                  << Fixed(Median(runs.to_drawn_ms) - Median(runs.to_navigation_ms), 0)
                  << " ms (medians); every run to drawn:";
        for (const double ms : runs.to_drawn_ms) std::cout << " " << Fixed(ms, 0);
        std::cout << "\n";
      }
    } else {
      ++failures;
    }
  }

  std::vector<School> sizes;
  for (const School& school :
       {School{"large", 2000, 60}, School{"small", 50, 60}, School{"full-year", 2000, year_days}}) {
    const bool wanted =
        only.empty() ? full_year || school.name != "full-year" : only == school.name;
    if (wanted) sizes.push_back(school);
  }
  std::optional<double> large_median, small_median;
  for (const School& school : sizes) {
    const auto figures = MeasureSchool(work, school, marks);
    if (!figures) {
      ++failures;
      continue;
    }
    PrintSchool(school, *figures, marks);
    const double median = Median((*figures)["clicks_ms"].get<std::vector<double>>());
    if (school.name == "large") large_median = median;
    if (school.name == "small") small_median = median;
    if (school.name == "small" && large_median) {
      const double ratio = *large_median / *small_median;
      std::cout << "\nlarge / small click to next learner: " << Fixed(ratio, 2) << "; target "
                << kLargeToSmallTarget << ": " << Verdict(ratio <= kLargeToSmallTarget) << "\n";
    }
    std::cout.flush();
  }
  if (failures == 0)
    fs::remove_all(work);
  else
    std::cerr << "the runs' output is kept in " << work << "\n";
  return failures == 0 ? 0 : 1;
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

int Main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string probe, data, cloud, cloud_log;
  int runs = 6, marks = 10, year_days = 200;
  bool full_year = true;
  std::string only;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    const bool has_value = i + 1 < args.size();
    if (name == "--no-year") {
      full_year = false;
    } else if (name == "--start-up-only") {
      only = "start-up";
    } else if (has_value && name == "--only") {
      only = args[++i];
      if (only != "start-up" && only != "large" && only != "small" && only != "full-year") {
        std::cerr << "--only takes start-up, large, small or full-year\n";
        return 2;
      }
    } else if (has_value && (name == "--runs" || name == "--marks" || name == "--year-days")) {
      const auto value = Number(args[++i]);
      if (!value) {
        std::cerr << name << " needs a whole number from 1\n";
        return 2;
      }
      (name == "--runs" ? runs : name == "--marks" ? marks : year_days) = *value;
    } else if (has_value && name == "--probe") {
      probe = args[++i];
    } else if (has_value && name == "--data") {
      data = args[++i];
    } else if (has_value && name == "--cloud") {
      cloud = args[++i];
    } else if (has_value && name == "--cloud-log") {
      cloud_log = args[++i];
    } else {
      std::cerr << "usage: window_bench [--runs N] [--marks N] [--year-days N]\n"
                   "                    [--no-year | --start-up-only | --only PART]\n"
                   "Run it inside scripts/with-test-session.sh (bench/window_bench.sh does).\n";
      return 2;
    }
  }
  if (probe.empty()) return RunBenchmark(runs, marks, full_year, year_days, only);
  if (probe == "bare-start-up") return ProbeBareStartUp(false);
  if (probe == "bare-start-up-cpu-drawing") return ProbeBareStartUp(true);
  if (probe == "program-start-up" && !data.empty()) return ProbeProgramStartUp(data, false);
  if (probe == "program-start-up-bare-page" && !data.empty()) {
    return ProbeProgramStartUp(data, true);
  }
  if (probe == "register" && !data.empty() && !cloud.empty() && !cloud_log.empty()) {
    return ProbeRegister(data, cloud, cloud_log, marks);
  }
  std::cerr << "unknown or incomplete probe \"" << probe << "\"\n";
  return 2;
}

}  // namespace
}  // namespace kelvora::bench

int main(int argc, char** argv) {
  g_set_prgname("kelvora-desktop");
  return kelvora::bench::Main(argc, argv);
}
