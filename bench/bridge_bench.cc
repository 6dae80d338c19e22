// bridge_bench: what one call across the command bridge costs in the real window. The desktop
// program runs in its real GTK/WebKit window (under the test session's Xvfb display and
// keyring) with the shell's test page and two commands of its own, and the page times, with
// performance.now():
//   - the round trip of a small local command (`echo`), one call after another: median, 90th
//     percentile and fastest;
//   - a burst of 100 such calls made at once, to the last answer;
//   - answers of 1, 8 and 32 MiB of text (`sized`), each to its last character in the page.
// It prints one JSON object. Timings depend on the machine's load: compare runs made side by
// side.
//
//   bridge_bench [--calls N] [--rounds N]
// (inside scripts/with-test-session.sh)
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "fixture_assets.h"
#include "page_driver.h"
#include "shell/arguments.h"
#include "shell/desktop/desktop_app.h"

namespace kelvora {
namespace {

using nlohmann::json;

CommandResult Echo(CommandContext&, const json& args) { return nlohmann::ordered_json(args); }

// Answers a text of `bytes` characters (at most 64 MiB).
CommandResult Sized(CommandContext&, const json& args) {
  auto bytes = ArgumentDecoder("sized", args).Int64("bytes");
  if (!bytes) return Fail(bytes.error());
  return nlohmann::ordered_json(
      std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(*bytes, 0, 64 << 20)), 'x'));
}

constexpr Command kBenchCommands[] = {
    {"echo", CommandKind::kLocal, &Echo},
    {"sized", CommandKind::kNetwork, &Sized},
};

// The page's measurements; `calls` small round trips, `rounds` of each large answer.
std::string MeasuringScript(int calls, int rounds) {
  return "const calls = " + std::to_string(calls) + ", rounds = " + std::to_string(rounds) +
         R"js(;
    const invoke = window.kelvora.invoke;
    const round = (ms) => Math.round(ms * 100) / 100;
    const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
    for (let i = 0; i < 20; i++) await invoke('echo', {warm: i});
    const times = [];
    for (let i = 0; i < calls; i++) {
      const start = performance.now();
      await invoke('echo', {i, text: 'a small call'});
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const burstStart = performance.now();
    await Promise.all(Array.from({length: 100}, (_, i) => invoke('echo', {i})));
    const burst = performance.now() - burstStart;
    const large = {};
    for (const mib of [1, 8, 32]) {
      const took = [];
      for (let r = 0; r < rounds; r++) {
        const start = performance.now();
        const text = await invoke('sized', {bytes: mib << 20});
        if (text.length !== mib << 20 || text[text.length - 1] !== 'x') throw 'short answer';
        took.push(performance.now() - start);
      }
      large[mib + ' MiB'] = round(median(took));
    }
    return {
      small_call_ms: {median: round(times[Math.floor(calls / 2)]),
                      p90: round(times[Math.floor(calls * 0.9)]), fastest: round(times[0])},
      burst_of_100_ms: round(burst),
      large_answer_ms: large,
    };)js";
}

int ParseCount(std::string_view text, int fallback) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

int Run(int calls, int rounds) {
  char* folder = g_dir_make_tmp("kelvora-bridge-bench-XXXXXX", nullptr);
  if (folder == nullptr) {
    std::fprintf(stderr, "bridge_bench: no temporary folder\n");
    return 1;
  }
  const std::filesystem::path data = folder;
  g_free(folder);

  struct State {
    std::string script;
    json report;
    bool started = false;
  } state{MeasuringScript(calls, rounds), nullptr};
  DesktopHooks hooks;
  hooks.assets = &testing::FixtureAssets();
  hooks.data_folder = data / "vault";
  hooks.cloud_url = "http://127.0.0.1:9";  // never called
  hooks.commands = std::span<const Command>(kBenchCommands);
  hooks.on_page_loaded = [&state](GtkWindow* window, WebKitWebView* view) {
    if (state.started) return;
    state.started = true;
    struct Drive {
      State* state;
      GtkWindow* window;
      WebKitWebView* view;
    };
    g_idle_add_once(
        [](gpointer data) {
          std::unique_ptr<Drive> drive(static_cast<Drive*>(data));
          drive->state->report = testing::RunInPage(drive->view, drive->state->script);
          gtk_window_close(drive->window);
        },
        new Drive{&state, window, view});
  };
  const int status = RunDesktop(hooks);
  std::filesystem::remove_all(data);
  if (status != 0 || state.report.is_null()) {
    std::fprintf(stderr, "bridge_bench: the window did not report (status %d)\n", status);
    return 1;
  }
  std::printf("%s\n", state.report.dump(2).c_str());
  return 0;
}

}  // namespace
}  // namespace kelvora

int main(int argc, char** argv) {
  int calls = 300;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--calls") calls = kelvora::ParseCount(argv[i + 1], calls);
    if (flag == "--rounds") rounds = kelvora::ParseCount(argv[i + 1], rounds);
  }
  return kelvora::Run(calls, rounds);
}
