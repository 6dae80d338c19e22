// window_bench: what a user waits for in the real window. The desktop program runs in its
// real GTK/WebKit window under the test session's Xvfb display and keyring, driven from its
// page with the end-to-end tests' machinery (program_run.h, page_steps.h), against the
// reference cloud over loopback HTTP with a school of a chosen size (reference_cloud.h).
//
// One run prints:
//   - start-up: launch to a drawn sign-in screen, against a bare GTK 4 + WebKitGTK window
//     that loads one static page from a custom scheme (drawn as WebKit does by default, and
//     also drawn on the CPU as the program's view is); alternating runs, medians;
//   - per school (a small one and a full year, the same number of days), once against the
//     reference cloud as the service answers (ETag and 304, gzip) and once against it
//     without either, the cloud changing one past record every few seconds:
//       the time from a click on "Present" to the next learner's name drawn, for quick
//       marks among which a refresh of the changed workspace lands now and then;
//       the workspace downloads and requests for marks at a teacher's pace (from the cloud's
//       request log) and the bytes that crossed the command bridge per load sequence (from
//       a metered copy of the program's command table, bridge_meter.h);
//       the start-up offline with the school cached, to the first learner drawn;
//       the peak resident memory of the program and of its web process;
//     and, when both schools ran, every target against its limit with a verdict.
//
// Every window runs in a child process of its own (this binary again, with --probe), so each
// start is a real process start and nothing of one run is left in the next. The parent only
// starts the clouds and the children and prints what they report.
//
//   window_bench [--runs N] [--marks N] [--paced-marks N] [--year-days N]
//                [--cloud tagged|plain|both]
//                [--no-year | --start-up-only | --only start-up|small|full-year|large]
// (inside scripts/with-test-session.sh; bench/window_bench.sh builds it and does that)
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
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
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_meter.h"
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
constexpr double kNextLearnerTargetMs = 100;     // median
constexpr double kSlowestLearnerTargetMs = 200;  // slowest of the quick marks
constexpr double kLargeToSmallTarget = 1.5;
constexpr double kDownloadsPerMarkTarget = 0.1;
constexpr double kStartUpTarget = 1.2;

// Nanoseconds on the system-wide monotonic clock, comparable between processes.
std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void Report(const json& result) { std::cout << kResultPrefix << result.dump() << std::endl; }

// In the page: waits frame by frame until `condition` holds and the page has had its first
// contentful paint (a frame callback alone can come before anything was painted), then for
// one more frame, so what the condition saw has been drawn. Gives the milliseconds waited or
// an error after a minute.
std::string WaitDrawnBody(std::string_view condition) {
  return R"js(
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const painted = () => performance.getEntriesByName('first-contentful-paint').length > 0;
    const started = performance.now();
    while (!(painted() && ()js" +
         std::string{condition} + R"js())) {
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

// Lets the program run until neither the cloud nor the bridge has had a call for `quiet`
// and no bridge call is running: the load sequences that the last actions started have
// then ended.
CloudTraffic WaitForQuiet(const fs::path& log, std::chrono::seconds quiet) {
  CloudTraffic last = ReadTraffic(log);
  std::size_t bridge_calls = BridgeCalls().size();
  auto unchanged_since = std::chrono::steady_clock::now();
  testing::SpinUntil(
      [&] {
        const CloudTraffic now = ReadTraffic(log);
        const std::size_t calls = BridgeCalls().size();
        if (now.requests != last.requests || calls != bridge_calls || BridgeCallsRunning() > 0) {
          last = now;
          bridge_calls = calls;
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
constexpr std::string_view kRegisterComplete =
    "[...document.querySelectorAll('h2')].some((heading) => "
    "heading.textContent.includes('register is complete'))";
constexpr std::string_view kClassChoice = ".focus-bar label:first-of-type select";

// The demo school's classes each hold a quarter of its learners: a 50-learner school has
// about 12 in each. The quick marks go through JSS 1 and then JSS 2, the marks at a
// teacher's pace through SS 1, and the offline start-up opens SS 2, so every part meets
// unmarked learners on both schools and compares the same class.
constexpr std::string_view kQuickClasses[] = {"cls-jss1", "cls-jss2"};
constexpr std::string_view kPacedClass = "cls-ss1";
constexpr std::string_view kOfflineClass = "cls-ss2";

// One quick mark in five comes right after a click on "Refresh cloud data": the cloud
// changes every kCloudChangeSeconds, so a changed workspace is landing while it and the next
// marks are made.
constexpr int kRefreshEvery = 5;
constexpr int kCloudChangeSeconds = 2;
constexpr auto kPacedInterval = 3s;

// One mark: waits (untimed) until the Present button can be pressed, presses it and waits
// until another learner's name (or the completed register) is drawn. The timing runs in the
// page, which keeps the result in window.__bench; the host only polls for it, so a slow mark
// needs no time-out of the script call. Gives {ms, in_document_ms, clicked_at_ms, waited_ms,
// from, to} or {error}; clicked_at_ms is wall-clock time, as the bridge meter's.
json MarkAndTimeNextLearner(e2e::Page& page) {
  page.Evaluate(R"js((() => {
    window.__bench = { running: true };
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const present = () => [...document.querySelectorAll('.attendance-options button.present')]
      .find((button) => button.getClientRects().length > 0 && !button.disabled);
    const complete = () => [...document.querySelectorAll('h2')]
      .some((heading) => heading.textContent.includes('register is complete'));
    const shown = () => window.__e2e.text('.learner-card h3') ??
      (complete() ? '(the register is complete)' : null);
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
        to = shown();
      }
      await frame();
      observer.disconnect();
      const ms = performance.now() - clicked;
      return { ms, in_document_ms: (inDocument ?? performance.now()) - clicked,
               clicked_at_ms: performance.timeOrigin + clicked,
               waited_ms: clicked - waitStarted, from, to };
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

// Bytes over the bridge in calls [from, end) of `calls`, leaving out the queue's own calls:
// what the load sequences after the marks moved. Also by command.
json BridgeTraffic(const std::vector<BridgeCall>& calls, std::size_t from) {
  json by_command = json::object();
  std::int64_t total = 0;
  for (std::size_t i = from; i < calls.size(); ++i) {
    const BridgeCall& call = calls[i];
    if (call.command == "queue_offline_change" || call.command == "queue_offline_changes") {
      continue;
    }
    const std::int64_t bytes = call.argument_bytes + call.answer_bytes;
    json& entry = by_command[call.command];
    if (entry.is_null()) entry = {{"calls", 0}, {"bytes", std::int64_t{0}}};
    entry["calls"] = entry["calls"].get<int>() + 1;
    entry["bytes"] = entry["bytes"].get<std::int64_t>() + bytes;
    total += bytes;
  }
  return {{"bytes", total}, {"by_command", by_command}};
}

// The first call of the queue command that started in [from_ms, to_ms]: the one a mark made.
const BridgeCall* QueueCallDuring(const std::vector<BridgeCall>& calls, double from_ms,
                                  double to_ms) {
  const BridgeCall* first = nullptr;
  for (const BridgeCall& call : calls) {
    if (call.command != "queue_offline_changes" || call.started_ms < from_ms ||
        call.started_ms > to_ms) {
      continue;
    }
    if (first == nullptr || call.started_ms < first->started_ms) first = &call;
  }
  return first;
}

// Whether a workspace refresh ran at some moment of [from_ms, to_ms].
bool RefreshRanDuring(const std::vector<BridgeCall>& calls, double from_ms, double to_ms) {
  return std::ranges::any_of(calls, [&](const BridgeCall& call) {
    return call.command == "refresh_workspace" && call.started_ms <= to_ms &&
           call.ended_ms >= from_ms;
  });
}

// Hands the program the bridge meter's command table; false (and says why) when the meter
// cannot wrap them all.
bool UseMeteredCommands(e2e::ProgramSettings& settings) {
  settings.commands = MeteredCommands();
  if (!settings.commands->empty()) return true;
  std::cerr << "the program has more commands than the bridge meter can wrap\n";
  return false;
}

int ProbeRegister(const fs::path& data_folder, const std::string& cloud_url,
                  const fs::path& cloud_log, int marks, int paced_marks) {
  json result;
  std::string failure;
  auto fail = [&](const std::string& why) {
    if (failure.empty()) failure = why;
  };
  e2e::ProgramSettings settings;
  settings.data_folder = data_folder;
  settings.cloud_url = cloud_url;
  settings.page_load_limit = 300s;
  if (!UseMeteredCommands(settings)) return 1;
  const int status = e2e::RunProgram(settings, [&](WebKitWebView* view) {
    e2e::Page page(view);
    const std::chrono::seconds patience = 600s;  // a full year on a loaded machine
    auto step = [&](const ::testing::AssertionResult& done) {
      if (!done) fail(done.message());
      return static_cast<bool>(done);
    };
    auto show_register = [&](std::string_view class_id) {
      const std::string name{class_id};
      return step(page.Type("choose " + name, kClassChoice, class_id)) &&
             step(page.WaitUntil("see the register of " + name,
                                 std::string{kCurrentLearner} + " !== null", patience));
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
        !step(page.Type("choose JSS 1", kClassChoice, kQuickClasses[0])) ||
        !step(page.Click("open Attendance", "nav .nav-label", "Attendance")) ||
        !step(page.WaitUntil("see the register", std::string{kCurrentLearner} + " !== null",
                             patience))) {
      return;
    }
    // A load sequence online ends with the synchronised notice (after sign-in: the ready
    // one); waiting for it (a while) as well as for a quiet cloud and bridge keeps a slow
    // page (a long parse between two calls of one sequence) from being taken for an idle
    // one. A notice that never comes only makes the wait longer.
    auto settle = [&] {
      (void)page.WaitUntil("see the load sequence end",
                           "['Workspace is synchronized with Kelvora Cloud.', "
                           "'This computer is ready for Kelvora Desktop.']"
                           ".includes(window.__e2e.text('.notice'))",
                           60s);
      return WaitForQuiet(cloud_log, 3s);
    };
    // The next class of `classes` once the register shown is complete; false when none is left.
    std::size_t class_index = 0;
    auto unmarked_learner_shown = [&](std::span<const std::string_view> classes) {
      if (page.Evaluate(kRegisterComplete) != true) return true;
      if (++class_index >= classes.size()) {
        fail("every learner of the classes for these marks is marked: ask for fewer marks");
        return false;
      }
      return show_register(classes[class_index]);
    };

    // Quick entry, with a changed workspace landing now and then.
    const CloudTraffic before_quick = settle();
    json quick = json::array();
    int refreshes = 0;
    for (int i = 0; i < marks; ++i) {
      if (!unmarked_learner_shown(kQuickClasses)) return;
      if (i % kRefreshEvery == 2) {
        if (!step(page.Click("ask for a refresh", ".top-actions button", "Refresh cloud data"))) {
          return;
        }
        ++refreshes;
      }
      json mark = MarkAndTimeNextLearner(page);
      if (!mark.is_object() || !mark.contains("ms")) {
        fail("quick mark " + std::to_string(i + 1) + ": " + mark.dump() + "\n" + page.Describe());
        return;
      }
      quick.push_back(std::move(mark));
    }
    const CloudTraffic after_quick = settle();
    const std::vector<BridgeCall> calls = BridgeCalls();
    result["quick"] = {
        {"refreshes_asked", refreshes},
        {"workspace_downloads", after_quick.workspace_downloads - before_quick.workspace_downloads},
        {"marks", json::array()}};
    for (const json& mark : quick) {
      const double clicked = mark["clicked_at_ms"];
      const double ms = mark["ms"];
      json entry = {{"ms", ms},
                    {"in_document_ms", mark["in_document_ms"]},
                    {"waited_ms", mark["waited_ms"]},
                    {"during_refresh", RefreshRanDuring(calls, clicked, clicked + ms)}};
      // Where the host's queue command fell in the mark: from the click until it started
      // (the page, the bridge and the local commands ahead of it), how long it ran (the vault
      // lock and the commit), and from its end until the name was in the document (the
      // bridge back and the page).
      if (const BridgeCall* queue = QueueCallDuring(calls, clicked, clicked + ms)) {
        const double in_document = mark["in_document_ms"].get<double>();
        entry["queue"] = {{"started_after_ms", queue->started_ms - clicked},
                          {"ran_ms", queue->ended_ms - queue->started_ms},
                          {"in_document_after_ms", clicked + in_document - queue->ended_ms}};
      }
      result["quick"]["marks"].push_back(std::move(entry));
    }

    // A teacher's pace: one mark every few seconds, in a class of its own.
    if (!show_register(kPacedClass)) return;
    const CloudTraffic before_paced = settle();
    const std::size_t bridge_from = BridgeCalls().size();
    json paced = json::array();
    for (int i = 0; i < paced_marks; ++i) {
      const auto due = std::chrono::steady_clock::now() + kPacedInterval;
      if (page.Evaluate(kRegisterComplete) == true) {
        fail("every learner of the class for the paced marks is marked: ask for fewer");
        return;
      }
      const json mark = MarkAndTimeNextLearner(page);
      if (!mark.is_object() || !mark.contains("ms")) {
        fail("paced mark " + std::to_string(i + 1) + ": " + mark.dump() + "\n" + page.Describe());
        return;
      }
      paced.push_back(mark["ms"]);
      testing::SpinUntil([&] { return std::chrono::steady_clock::now() >= due; }, 10s);
    }
    const CloudTraffic after_paced = settle();
    result["paced"] = {
        {"marks_ms", paced},
        {"workspace_downloads", after_paced.workspace_downloads - before_paced.workspace_downloads},
        {"cloud_requests", after_paced.requests - before_paced.requests},
        {"bytes_sent_by_cloud", after_paced.body_bytes - before_paced.body_bytes},
        {"bridge", BridgeTraffic(BridgeCalls(), bridge_from)}};
    result["program_peak_kb"] = PeakResidentKb("self").value_or(0);
    result["web_process_peak_kb"] = PeakOfDescendants("WebKitWebProces").value_or(0);
  });
  if (!failure.empty() || status != 0 || !result.contains("paced")) {
    std::cerr << "the register run failed (exit status " << status << "): " << failure << "\n";
    return 1;
  }
  Report(result);
  return 0;
}

// ---- Offline start-up (child) --------------------------------------------------------------

// The program started with the school cached and the cloud out of reach, driven as fast as
// the page allows to a register: the class chosen as soon as the scope bar offers it,
// Attendance opened as soon as it is there, until the first learner is drawn. Reports that
// moment in wall-clock time.
int ProbeOfflineStartUp(const fs::path& data_folder) {
  std::optional<json> drawn;
  std::string failure;
  e2e::ProgramSettings settings;
  settings.data_folder = data_folder;
  settings.cloud_url = "http://127.0.0.1:9";  // refused at once: offline
  settings.page_load_limit = 300s;
  if (!UseMeteredCommands(settings)) return 1;
  const int status = e2e::RunProgram(settings, [&](WebKitWebView* view) {
    e2e::Page page(view);
    page.Evaluate(R"js((() => {
      window.__bench = { running: true };
      const now = () => performance.timeOrigin + performance.now();
      const stages = { navigation: performance.timeOrigin };
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const painted = () => performance.getEntriesByName('first-contentful-paint').length > 0;
      const started = performance.now();
      const until = async (condition, what) => {
        while (!condition()) {
          if (performance.now() - started > 600000) throw new Error(what);
          await frame();
        }
      };
      const choice = () => document.querySelector()js" +
                  e2e::Js(kClassChoice) + R"js();
      const wanted = )js" +
                  e2e::Js(kOfflineClass) +
                  R"js(;
      const attendance = () => [...document.querySelectorAll('nav .nav-label')]
        .find((label) => label.textContent.trim() === 'Attendance');
      const learner = () => document.querySelector('.learner-card h3')?.textContent.trim();
      const run = async () => {
        await until(() => choice() && [...choice().options].some((o) => o.value === wanted),
                    'the class was not offered');
        stages.class_offered = now();
        const field = choice();
        Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set
          .call(field, wanted);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
        await until(attendance, 'Attendance was not offered');
        stages.attendance_offered = now();
        attendance().click();
        await until(() => painted() && learner(), 'no learner was drawn');
        await frame();
        stages.first_paint = performance.timeOrigin +
          performance.getEntriesByName('first-contentful-paint')[0].startTime;
        return { drawn_at_ms: now(), stages };
      };
      run().then((result) => { window.__bench = result; },
                 (error) => { window.__bench = { error: String(error) }; });
      return true;
    })())js");
    if (const auto done = page.WaitUntil("see the first learner of the register drawn",
                                         "window.__bench.running !== true", 660s);
        !done) {
      failure = done.message();
      return;
    }
    json answer = page.Evaluate("window.__bench");
    if (answer.contains("drawn_at_ms")) {
      json& calls = answer["bridge_calls"] = json::array();
      for (const BridgeCall& call : BridgeCalls()) {
        calls.push_back({call.command, call.started_ms, call.ended_ms});
      }
      drawn = answer;
    } else {
      failure = answer.dump() + "\n" + page.Describe();
    }
  });
  if (status != 0 || !drawn) {
    std::cerr << "the offline start-up failed (exit status " << status << "): " << failure << "\n";
    return 1;
  }
  Report(*drawn);
  return 0;
}

// ---- The parent ----------------------------------------------------------------------------

struct Child {
  int status = -1;
  json result;
  std::int64_t launched_at_ns = 0;  // monotonic
  double launched_at_ms = 0;        // wall clock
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
  child.launched_at_ms = WallClockMs();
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

double Largest(const std::vector<double>& values) {
  return values.empty() ? 0 : std::ranges::max(values);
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

// How the reference cloud answers: as the service does (ETag and 304, gzip), or plainly.
struct CloudKind {
  std::string name;
  std::string title;
  std::vector<std::string> options;
};

const CloudKind kTaggedCloud{"tagged", "reference cloud with ETag and gzip", {}};
const CloudKind kPlainCloud{
    "plain", "reference cloud without ETag or compression", {"--no-etag", "--no-compression"}};

// The size of the workspace document the cloud sends the administrator, uncompressed.
std::optional<std::int64_t> WorkspaceBytes(const e2e::ReferenceCloud& cloud) {
  httplib::Client client("127.0.0.1", cloud.port());
  client.set_decompress(false);  // sends no Accept-Encoding: the reply comes uncompressed
  client.set_read_timeout(std::chrono::minutes(5));
  const json login = {{"email", demo::kAdminEmail},
                      {"password", demo::DemoPasswords::kDefaultAdmin},
                      {"device_uuid", "7d1c8a52-bench-window-size"},
                      {"device_name", "window benchmark"},
                      {"platform", "linux"}};
  const auto signed_in = client.Post("/api/mobile/auth/login", login.dump(), "application/json");
  if (!signed_in || signed_in->status != 200) return std::nullopt;
  const json answer = json::parse(signed_in->body, nullptr, false);
  if (!answer.is_object() || !answer.contains("access_token")) return std::nullopt;
  const auto workspace =
      client.Get("/api/mobile/bootstrap",
                 {{"Authorization", "Bearer " + answer["access_token"].get<std::string>()}});
  if (!workspace || workspace->status != 200) return std::nullopt;
  return static_cast<std::int64_t>(workspace->body.size());
}

// The vault folder's files with their sizes, as a start-up finds them: "vault files: name
// 12.3 MB, ...".
std::string VaultFileSizes(const fs::path& folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code size_error;
    const std::uintmax_t size = entry.file_size(size_error);
    if (!size_error) files.emplace_back(entry.path().filename().string(), size);
  }
  std::ranges::sort(files);
  std::string text = "vault files:";
  for (const auto& [name, size] : files) {
    text += " " + name + " " + Fixed(static_cast<double>(size) / 1e6, 1) + " MB";
  }
  return text;
}

// Where an offline start-up spent its time, in milliseconds from the launch: the page's
// stages in the order they came, then every command the page called over the bridge, as
// "command start-end" in the order the calls ended.
std::string OfflineStartUpStages(const json& report, double launched_at_ms) {
  const auto since_launch = [&](const json& ms) {
    return Fixed(ms.get<double>() - launched_at_ms, 0);
  };
  std::string text;
  for (const char* stage : {"navigation", "first_paint", "class_offered", "attendance_offered"}) {
    if (report["stages"].contains(stage)) {
      text += std::string{stage} + " " + since_launch(report["stages"][stage]) + ", ";
    }
  }
  text += "drawn " + since_launch(report["drawn_at_ms"]) + "; calls:";
  for (const json& call : report["bridge_calls"]) {
    text += " " + call[0].get<std::string>() + " " + since_launch(call[1]) + "-" +
            since_launch(call[2]);
  }
  return text;
}

std::optional<json> MeasureSchool(const fs::path& work, const School& school, const CloudKind& kind,
                                  int marks, int paced_marks, int runs) {
  const fs::path folder = work / (kind.name + "-" + school.name);
  fs::create_directories(folder);
  std::vector<std::string> options = {"--learners",
                                      std::to_string(school.learners),
                                      "--days",
                                      std::to_string(school.days),
                                      "--log-requests",
                                      "--change-workspace-every",
                                      std::to_string(kCloudChangeSeconds)};
  options.insert(options.end(), kind.options.begin(), kind.options.end());
  // No state file: saving a full year after every change would load the machine.
  auto cloud = e2e::ReferenceCloud::Start(kCloudBinary, {}, 0, folder / "cloud", options);
  if (!cloud) {
    std::cerr << school.name << ": the reference cloud did not start: " << cloud.error() << "\n";
    return std::nullopt;
  }
  const Child child =
      RunChild({"--probe", "register", "--data", (folder / "vault").string(), "--cloud-url",
                cloud->base_url(), "--cloud-log", (folder / "cloud.out").string(), "--marks",
                std::to_string(marks), "--paced-marks", std::to_string(paced_marks)},
               folder / "register.out");
  const auto workspace_bytes = child.status == 0 ? WorkspaceBytes(*cloud) : std::nullopt;
  (void)cloud->Stop();
  if (child.status != 0 || !child.result.contains("paced")) {
    std::cerr << school.name << ": the register run failed (status " << child.status << "); see "
              << (folder / "register.out") << "\n";
    return std::nullopt;
  }
  if (!workspace_bytes) {
    std::cerr << school.name << ": the cloud did not send the workspace to be measured\n";
    return std::nullopt;
  }
  json result = child.result;
  result["workspace_bytes"] = *workspace_bytes;

  // The same vault, now holding the school and the marks just made, started offline.
  result["offline_start_up_ms"] = json::array();
  for (int i = 0; i < runs; ++i) {
    const std::string found_files = VaultFileSizes(folder / "vault");
    const Child start =
        RunChild({"--probe", "offline-start-up", "--data", (folder / "vault").string()},
                 folder / "offline-start-up.out");
    if (start.status != 0 || !start.result.contains("drawn_at_ms")) {
      std::cerr << school.name << ": the offline start-up failed (status " << start.status
                << "); see " << (folder / "offline-start-up.out") << "\n";
      return std::nullopt;
    }
    result["offline_start_up_ms"].push_back(start.result["drawn_at_ms"].get<double>() -
                                            start.launched_at_ms);
    result["offline_start_up_stages"].push_back(
        found_files + "; " + OfflineStartUpStages(start.result, start.launched_at_ms));
  }
  return result;
}

std::string Megabytes(double bytes) { return Fixed(bytes / 1e6, 1) + " MB"; }
std::string Kilobytes(double bytes) { return Fixed(bytes / 1e3, 1) + " kB"; }

// The load sequences the paced marks started: each reads the status once. Marks made while a
// sequence waits for the pause share it, so there may be fewer than marks; without a status
// call at all, one per mark.
double LoadSequences(const json& figures) {
  const json& by_command = figures["paced"]["bridge"]["by_command"];
  if (by_command.contains("desktop_status")) return by_command["desktop_status"]["calls"];
  return static_cast<double>(figures["paced"]["marks_ms"].size());
}

// What PrintSchool and the targets read from one school's figures.
struct SchoolSummary {
  double workspace_bytes = 0;
  double quick_median_ms = 0, quick_slowest_ms = 0;
  double downloads_per_paced_mark = 0;
  double bridge_bytes_per_load = 0;
  double offline_start_up_ms = 0;
  double program_peak_mb = 0, web_process_peak_mb = 0;
  std::size_t quick_marks = 0;
};

SchoolSummary Summarise(const json& figures) {
  SchoolSummary summary;
  std::vector<double> quick;
  for (const json& mark : figures["quick"]["marks"]) quick.push_back(mark["ms"]);
  const double paced = static_cast<double>(figures["paced"]["marks_ms"].size());
  summary.workspace_bytes = figures["workspace_bytes"].get<double>();
  summary.quick_median_ms = Median(quick);
  summary.quick_slowest_ms = Largest(quick);
  summary.quick_marks = quick.size();
  summary.downloads_per_paced_mark =
      figures["paced"]["workspace_downloads"].get<double>() / std::max(paced, 1.0);
  summary.bridge_bytes_per_load =
      figures["paced"]["bridge"]["bytes"].get<double>() / std::max(LoadSequences(figures), 1.0);
  summary.offline_start_up_ms = Median(figures["offline_start_up_ms"].get<std::vector<double>>());
  summary.program_peak_mb = figures["program_peak_kb"].get<double>() / 1024;
  summary.web_process_peak_mb = figures["web_process_peak_kb"].get<double>() / 1024;
  return summary;
}

void PrintSchool(const School& school, const json& figures) {
  const SchoolSummary summary = Summarise(figures);
  std::cout << "\n"
            << school.name << " school: " << school.learners << " learners, " << school.days
            << " days of attendance, workspace " << Megabytes(summary.workspace_bytes)
            << " uncompressed\n";

  std::vector<double> all, during, in_document, waited, queue_started, queue_ran, queue_to_name;
  for (const json& mark : figures["quick"]["marks"]) {
    all.push_back(mark["ms"]);
    in_document.push_back(mark["in_document_ms"]);
    waited.push_back(mark["waited_ms"]);
    if (mark["during_refresh"] == true) during.push_back(mark["ms"]);
    if (mark.contains("queue")) {
      queue_started.push_back(mark["queue"]["started_after_ms"]);
      queue_ran.push_back(mark["queue"]["ran_ms"]);
      queue_to_name.push_back(mark["queue"]["in_document_after_ms"]);
    }
  }
  std::cout << "  click to next learner drawn, " << all.size() << " quick marks: median "
            << Fixed(summary.quick_median_ms, 0) << " ms, slowest "
            << Fixed(summary.quick_slowest_ms, 0) << " ms; every mark:";
  for (const double ms : all) std::cout << " " << Fixed(ms, 0);
  std::cout << "\n    " << during.size() << " of them made while a workspace refresh ran ("
            << figures["quick"]["refreshes_asked"] << " refreshes asked, "
            << figures["quick"]["workspace_downloads"]
            << " workspace downloads landed during the quick marks)";
  if (!during.empty()) {
    std::cout << ": median " << Fixed(Median(during), 0) << " ms, slowest "
              << Fixed(Largest(during), 0) << " ms";
  }
  std::cout << "\n    the page's own work, until the name is in the document: median "
            << Fixed(Median(in_document), 0)
            << " ms; the wait before Present could be pressed (not counted): median "
            << Fixed(Median(waited), 0) << " ms, longest " << Fixed(Largest(waited), 0) << " ms\n";
  if (!queue_ran.empty()) {
    std::cout << "    the host's queue command (" << queue_ran.size()
              << " marks): started after the click median " << Fixed(Median(queue_started), 0)
              << " ms (longest " << Fixed(Largest(queue_started), 0) << "), ran median "
              << Fixed(Median(queue_ran), 0) << " ms (longest " << Fixed(Largest(queue_ran), 0)
              << "); the name in the document after it ended median "
              << Fixed(Median(queue_to_name), 0) << " ms (longest "
              << Fixed(Largest(queue_to_name), 0) << ")\n";
    std::cout << "    every mark, click to queue command started + ran + to the name in the "
                 "document (ms):";
    for (const json& mark : figures["quick"]["marks"]) {
      if (!mark.contains("queue")) {
        std::cout << " -";
        continue;
      }
      const json& queue = mark["queue"];
      std::cout << " " << Fixed(queue["started_after_ms"].get<double>(), 0) << "+"
                << Fixed(queue["ran_ms"].get<double>(), 0) << "+"
                << Fixed(queue["in_document_after_ms"].get<double>(), 0);
    }
    std::cout << "\n";
  }

  const json& paced = figures["paced"];
  const double paced_marks = static_cast<double>(paced["marks_ms"].size());
  std::cout << "  one mark every " << kPacedInterval.count() << " s (" << paced_marks
            << " marks): " << paced["workspace_downloads"] << " workspace downloads ("
            << Fixed(summary.downloads_per_paced_mark, 2) << " per mark), "
            << paced["cloud_requests"] << " requests, "
            << Megabytes(paced["bytes_sent_by_cloud"].get<double>()) << " received; click to "
            << "next learner median "
            << Fixed(Median(paced["marks_ms"].get<std::vector<double>>()), 0) << " ms\n";
  const double loads = LoadSequences(figures);
  std::cout << "  bridge per load sequence (" << Fixed(loads, 0)
            << " load sequences after the paced marks, counted by their status reads): "
            << Kilobytes(summary.bridge_bytes_per_load) << "; by command:";
  for (const auto& [command, entry] : paced["bridge"]["by_command"].items()) {
    std::cout << " " << command << " " << Fixed(entry["calls"].get<double>() / loads, 1)
              << " calls " << Kilobytes(entry["bytes"].get<double>() / loads) << ";";
  }
  std::cout << "\n";
  std::cout << "  offline start-up to the first learner of the register drawn: median "
            << Fixed(summary.offline_start_up_ms, 0) << " ms; every run:";
  for (const json& ms : figures["offline_start_up_ms"]) std::cout << " " << Fixed(ms, 0);
  for (const json& stages : figures["offline_start_up_stages"]) {
    std::cout << "\n    " << stages.get<std::string>();
  }
  std::cout << "\n  peak resident memory: program " << Fixed(summary.program_peak_mb, 0)
            << " MB, web process " << Fixed(summary.web_process_peak_mb, 0) << " MB\n";
}

// One line of the targets: what is measured, its limit, the figure and the verdict.
void PrintTarget(std::string_view what, std::string_view limit, std::string_view figure,
                 std::optional<bool> met) {
  std::cout << "  " << what << "\n      limit " << limit << "; figure " << figure << ": "
            << (met ? Verdict(*met) : std::string{"informative only"}) << "\n";
}

void PrintTargets(const CloudKind& kind, const SchoolSummary& small, const SchoolSummary& full) {
  std::cout << "\nTargets, " << kind.title << ", full year against the small school:\n";
  const double memory_limit = 2.5 * full.workspace_bytes / (1024 * 1024) + small.program_peak_mb;
  PrintTarget("peak memory of the program",
              "2.5 x workspace " + Megabytes(full.workspace_bytes) + " + small school's " +
                  Fixed(small.program_peak_mb, 0) + " MB = " + Fixed(memory_limit, 0) + " MB",
              Fixed(full.program_peak_mb, 0) + " MB", full.program_peak_mb <= memory_limit);
  PrintTarget("peak memory of the web process",
              "1.2 x small school's " + Fixed(small.web_process_peak_mb, 0) +
                  " MB = " + Fixed(1.2 * small.web_process_peak_mb, 0) + " MB",
              Fixed(full.web_process_peak_mb, 0) + " MB",
              full.web_process_peak_mb <= 1.2 * small.web_process_peak_mb);
  PrintTarget("start-up offline with the year cached, to the first learner drawn",
              "1.2 x small school's " + Fixed(small.offline_start_up_ms, 0) +
                  " ms = " + Fixed(1.2 * small.offline_start_up_ms, 0) + " ms",
              Fixed(full.offline_start_up_ms, 0) + " ms",
              full.offline_start_up_ms <= 1.2 * small.offline_start_up_ms);
  PrintTarget("click to next learner, median of " + std::to_string(full.quick_marks) +
                  " (refreshes landing among them)",
              Fixed(kNextLearnerTargetMs, 0) + " ms", Fixed(full.quick_median_ms, 0) + " ms",
              full.quick_median_ms <= kNextLearnerTargetMs);
  PrintTarget("click to next learner, slowest of " + std::to_string(full.quick_marks),
              Fixed(kSlowestLearnerTargetMs, 0) + " ms", Fixed(full.quick_slowest_ms, 0) + " ms",
              full.quick_slowest_ms <= kSlowestLearnerTargetMs);
  PrintTarget("click to next learner, median against the small school's",
              Fixed(kLargeToSmallTarget, 1) + " x " + Fixed(small.quick_median_ms, 0) +
                  " ms = " + Fixed(kLargeToSmallTarget * small.quick_median_ms, 0) + " ms",
              Fixed(full.quick_median_ms, 0) + " ms",
              full.quick_median_ms <= kLargeToSmallTarget * small.quick_median_ms);
  // The target is set for a cloud without ETags; with them it only tells what they save.
  PrintTarget("workspace downloads per mark at one mark every " +
                  std::to_string(kPacedInterval.count()) + " s" +
                  (kind.options.empty() ? " (the target is set with ETags off)" : ""),
              Fixed(kDownloadsPerMarkTarget, 1), Fixed(full.downloads_per_paced_mark, 2),
              kind.options.empty()
                  ? std::nullopt
                  : std::optional<bool>(full.downloads_per_paced_mark <= kDownloadsPerMarkTarget));
  PrintTarget("bytes crossing the bridge per load sequence, same class",
              "1.2 x small school's " + Kilobytes(small.bridge_bytes_per_load) + " = " +
                  Kilobytes(1.2 * small.bridge_bytes_per_load),
              Kilobytes(full.bridge_bytes_per_load),
              full.bridge_bytes_per_load <= 1.2 * small.bridge_bytes_per_load);
}

struct Plan {
  int runs = 6;
  int marks = 20;
  int paced_marks = 10;
  int year_days = 200;
  bool full_year = true;
  std::string only;  // one part: start-up, small, full-year or large
  std::vector<const CloudKind*> clouds = {&kTaggedCloud, &kPlainCloud};
};

void PrintStartUp(const StartUpFigures& start_up) {
  const double program = Median(start_up.program.to_drawn_ms);
  const double bare = Median(start_up.bare.to_drawn_ms);
  std::cout << "  program: median " << Fixed(program, 0) << " ms; bare GTK 4 + WebKitGTK window: "
            << "median " << Fixed(bare, 0) << " ms; ratio " << Fixed(program / bare, 2)
            << "; target " << kStartUpTarget << ": " << Verdict(program <= kStartUpTarget * bare)
            << "\n";
  for (const auto& [name, runs] :
       {std::pair{"program", start_up.program},
        std::pair{"program showing the bare page", start_up.program_bare_page},
        std::pair{"bare window", start_up.bare},
        std::pair{"bare window drawing on the CPU, as the program does",
                  start_up.bare_cpu_drawing}}) {
    std::cout << "    " << name << ": launch to page navigation "
              << Fixed(Median(runs.to_navigation_ms), 0) << " ms, navigation to drawn "
              << Fixed(Median(runs.to_drawn_ms) - Median(runs.to_navigation_ms), 0)
              << " ms (medians); every run to drawn:";
    for (const double ms : runs.to_drawn_ms) std::cout << " " << Fixed(ms, 0);
    std::cout << "\n";
  }
}

int RunBenchmark(const Plan& plan) {
  char pattern[] = "/tmp/kelvora-window-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::cerr << "cannot make a working folder\n";
    return 1;
  }
  const fs::path work = pattern;
  int failures = 0;

  if (plan.only.empty() || plan.only == "start-up") {
    std::cout << "Start-up to a drawn sign-in screen (" << plan.runs
              << " alternating runs each, after one unmeasured start; the program showing the "
                 "bare page tells its own start-up from its interface's)"
              << std::endl;
    if (const auto start_up = MeasureStartUp(work, plan.runs)) {
      PrintStartUp(*start_up);
    } else {
      ++failures;
    }
  }

  std::vector<School> schools;
  for (const School& school :
       {School{"small", 50, plan.year_days}, School{"full-year", 2000, plan.year_days},
        School{"large", 2000, 60}}) {
    const bool wanted =
        plan.only.empty() ? school.name == "small" || (plan.full_year && school.name == "full-year")
                          : plan.only == school.name;
    if (wanted) schools.push_back(school);
  }
  for (const CloudKind* kind : plan.clouds) {
    if (schools.empty()) break;
    std::cout << "\nWith the " << kind->title << " (it changes one past attendance record every "
              << kCloudChangeSeconds << " s):" << std::endl;
    std::optional<SchoolSummary> small, full;
    for (const School& school : schools) {
      const auto figures =
          MeasureSchool(work, school, *kind, plan.marks, plan.paced_marks, plan.runs);
      if (!figures) {
        ++failures;
        continue;
      }
      PrintSchool(school, *figures);
      if (school.name == "small") small = Summarise(*figures);
      if (school.name == "full-year") full = Summarise(*figures);
      std::cout.flush();
    }
    if (small && full) PrintTargets(*kind, *small, *full);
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

constexpr std::string_view kUsage =
    "usage: window_bench [--runs N] [--marks N] [--paced-marks N] [--year-days N]\n"
    "                    [--cloud tagged|plain|both]\n"
    "                    [--no-year | --start-up-only | --only start-up|small|full-year|large]\n"
    "Run it inside scripts/with-test-session.sh (bench/window_bench.sh does).\n";

int Main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string probe, data, cloud, cloud_log;
  Plan plan;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    const bool has_value = i + 1 < args.size();
    if (name == "--no-year") {
      plan.full_year = false;
    } else if (name == "--start-up-only") {
      plan.only = "start-up";
    } else if (has_value && name == "--only") {
      plan.only = args[++i];
      if (plan.only != "start-up" && plan.only != "small" && plan.only != "full-year" &&
          plan.only != "large") {
        std::cerr << "--only takes start-up, small, full-year or large\n";
        return 2;
      }
    } else if (has_value && name == "--cloud") {
      const std::string_view which = args[++i];
      if (which == "tagged") {
        plan.clouds = {&kTaggedCloud};
      } else if (which == "plain") {
        plan.clouds = {&kPlainCloud};
      } else if (which == "both") {
        plan.clouds = {&kTaggedCloud, &kPlainCloud};
      } else {
        std::cerr << "--cloud takes tagged, plain or both\n";
        return 2;
      }
    } else if (has_value && (name == "--runs" || name == "--marks" || name == "--paced-marks" ||
                             name == "--year-days")) {
      const auto value = Number(args[++i]);
      if (!value) {
        std::cerr << name << " needs a whole number from 1\n";
        return 2;
      }
      (name == "--runs"          ? plan.runs
       : name == "--marks"       ? plan.marks
       : name == "--paced-marks" ? plan.paced_marks
                                 : plan.year_days) = *value;
    } else if (has_value && name == "--probe") {
      probe = args[++i];
    } else if (has_value && name == "--data") {
      data = args[++i];
    } else if (has_value && name == "--cloud-url") {
      cloud = args[++i];
    } else if (has_value && name == "--cloud-log") {
      cloud_log = args[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (probe.empty()) return RunBenchmark(plan);
  if (probe == "bare-start-up") return ProbeBareStartUp(false);
  if (probe == "bare-start-up-cpu-drawing") return ProbeBareStartUp(true);
  if (probe == "program-start-up" && !data.empty()) return ProbeProgramStartUp(data, false);
  if (probe == "program-start-up-bare-page" && !data.empty()) {
    return ProbeProgramStartUp(data, true);
  }
  if (probe == "register" && !data.empty() && !cloud.empty() && !cloud_log.empty()) {
    return ProbeRegister(data, cloud, cloud_log, plan.marks, plan.paced_marks);
  }
  if (probe == "offline-start-up" && !data.empty()) return ProbeOfflineStartUp(data);
  std::cerr << "unknown or incomplete probe \"" << probe << "\"\n";
  return 2;
}

}  // namespace
}  // namespace kelvora::bench

int main(int argc, char** argv) {
  g_set_prgname("kelvora-desktop");
  return kelvora::bench::Main(argc, argv);
}
