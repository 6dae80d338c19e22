// The program's own start-up, window, bridge, scheme and link handling, in a real WebKitGTK
// window under Xvfb, with a fresh HOME and keyring (scripts/with-test-session.sh).
//
// Each window runs RunDesktop, the code main() runs, with hooks: a test page set, a vault
// folder, a cloud URL on a closed loopback port, a recording link opener, and a callback
// that drives the page once it has loaded and then closes the window. The behaviours of one
// page share its window (shared_window.h): each is a function below, listed in its page's
// table in the order it runs, and passes or fails as a test of its own name.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cloud/photo_fetch.h"
#include "cloud/workspace_save.h"
#include "fixture_assets.h"
#include "made_asset_set.h"
#include "offline/status_report.h"
#include "page_driver.h"
#include "shared_window.h"
#include "shell/arguments.h"
#include "shell/assets/content_policy.h"
#include "shell/desktop/app_config.h"
#include "shell/desktop/app_scheme.h"
#include "shell/desktop/command_bridge.h"
#include "shell/desktop/command_runner.h"
#include "shell/desktop/desktop_app.h"
#include "shell/desktop/gobject_ptr.h"
#include "shell/desktop/page_token.h"
#include "support/fake_cloud.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "vault/libsecret_store.h"
#include "vault/vault.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::CallFromPage;
using testing::ClosedLoopbackPort;
using testing::DefineCallHelper;
using testing::RunInPage;
using testing::RunWithPage;
using testing::SpinFor;
using testing::SpinUntil;
using testing::TempFolder;
using namespace std::chrono_literals;

const std::filesystem::path kArtifacts = KELVORA_TEST_ARTIFACTS_DIR;

// ---------------------------------------------------------------------------------------
// Commands made for the bridge tests: they show what the bridge does with results,
// failures, argument errors, exceptions, call order and calls that run side by side.

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

CommandResult Echo(CommandContext&, const json& args) { return nlohmann::ordered_json(args); }
CommandResult Refuse(CommandContext&, const json&) { return Fail("The vault says no."); }
CommandResult NeedsCount(CommandContext&, const json& args) {
  auto count = ArgumentDecoder("needs_count", args).Int64("count");
  if (!count) return Fail(count.error());
  return nlohmann::ordered_json(*count);
}
CommandResult Throws(CommandContext&, const json&) { throw std::runtime_error("boom"); }
CommandResult Raw(CommandContext&, const json&) { return RawJson{R"({"z":1,"a":[true,null]})"}; }

std::mutex order_mutex;
std::vector<int> call_order;
CommandResult Record(CommandContext&, const json& args) {
  std::this_thread::sleep_for(2ms);
  std::lock_guard lock(order_mutex);
  call_order.push_back(args.at("n").get<int>());
  return nlohmann::ordered_json{{"n", args.at("n")}, {"thread", ThreadName()}};
}

std::mutex meeting_mutex;
std::condition_variable meeting_changed;
int arrived = 0;
CommandResult Meet(CommandContext&, const json&) {
  std::unique_lock lock(meeting_mutex);
  ++arrived;
  meeting_changed.notify_all();
  if (!meeting_changed.wait_for(lock, 10s, [] { return arrived >= 2; })) {
    return Fail("no partner arrived");
  }
  return nlohmann::ordered_json(true);
}

CommandResult Status(CommandContext& context, const json&) {
  if (context.vault == nullptr) return Fail("no vault");
  auto status = DesktopStatus(*context.vault, *context.secrets);
  if (!status) return Fail(status.error());
  return *status;
}

// Answers `repeat` copies of kSizedPattern (at most 64 MiB in all): text with characters JSON
// escapes and characters of two, three and four bytes in UTF-8.
constexpr std::string_view kSizedPattern = "Kelvora \u00e9\u20ac\U0001F600 \"q\" \\ \n\t|";
CommandResult Sized(CommandContext&, const json& args) {
  auto repeat = ArgumentDecoder("sized", args).Int64("repeat");
  if (!repeat) return Fail(repeat.error());
  const auto copies = static_cast<std::size_t>(
      std::clamp<std::int64_t>(*repeat, 0, (64 << 20) / kSizedPattern.size()));
  std::string text;
  text.reserve(copies * kSizedPattern.size());
  for (std::size_t i = 0; i < copies; ++i) text += kSizedPattern;
  return nlohmann::ordered_json(std::move(text));
}

constexpr Command kTestCommands[] = {
    {"echo", CommandKind::kLocal, &Echo},
    {"refuse", CommandKind::kLocal, &Refuse},
    {"needs_count", CommandKind::kLocal, &NeedsCount},
    {"throws", CommandKind::kNetwork, &Throws},
    {"raw", CommandKind::kNetwork, &Raw},
    {"record", CommandKind::kLocal, &Record},
    {"meet", CommandKind::kNetwork, &Meet},
    {"status", CommandKind::kLocal, &Status},
    {"sized", CommandKind::kNetwork, &Sized},
};

// ---------------------------------------------------------------------------------------

// What the web view receives for resources the page loads, recorded by path.
struct LoadedResponses {
  std::string probe;  // added to each URL, so that no load is served from a cache
  json by_path = json::object();
};

void RecordLoadedResponse(WebKitWebResource* resource, gpointer data) {
  auto* seen = static_cast<LoadedResponses*>(data);
  std::string path = webkit_web_resource_get_uri(resource);
  const auto probe = path.find(seen->probe);
  if (probe == std::string::npos || !path.starts_with("app://localhost/")) return;
  path = path.substr(15, probe - 16);  // without the origin and the probe with its "?" or "&"
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const char* type = webkit_uri_response_get_mime_type(response);
  seen->by_path[path] =
      json{webkit_uri_response_get_status_code(response), type ? json(type) : json(nullptr)};
}

void WatchResource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  g_signal_connect(resource, "finished", G_CALLBACK(&RecordLoadedResponse), data);
}

// What the web view received for each of `paths`, loaded by the page as an image (a load its
// content policy allows, whatever the answer holds): status and content type, by path. (The
// web view keeps no other header of a custom scheme's answer; page_request_test checks them.)
json ResponsesAsLoaded(WebKitWebView* view, const std::vector<std::string>& paths) {
  // Outlives the call: a resource may still finish after it.
  static LoadedResponses seen;
  seen = LoadedResponses{"probe=" + std::to_string(g_get_monotonic_time())};
  const gulong watch =
      g_signal_connect(view, "resource-load-started", G_CALLBACK(&WatchResource), &seen);
  RunInPage(view, "const probe = " + json(seen.probe).dump() +
                      "; const paths = " + json(paths).dump() + R"js(;
      for (const path of paths) {
        const image = new Image();
        image.src = path + (path.includes('?') ? '&' : '?') + probe;
      }
      return true;)js");
  SpinUntil([&] { return seen.by_path.size() == paths.size(); }, 10s);
  g_signal_handler_disconnect(view, watch);
  return seen.by_path;
}

// Puts a page of another origin (https://example.com/) in the view, as a fault elsewhere
// might: the program's navigation policy would refuse it, so its handler is held back
// while this one load goes ahead. False when the page did not load.
bool LoadForeignPage(WebKitWebView* view, const std::string& html) {
  const guint decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  std::vector<gulong> held;
  while (const gulong handler = g_signal_handler_find(
             view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
             decide_policy, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(view, handler);
    held.push_back(handler);
  }
  webkit_web_view_load_html(view, html.c_str(), "https://example.com/");
  const bool loaded = SpinUntil([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string(uri) == "https://example.com/" &&
           !webkit_web_view_is_loading(view);
  });
  for (gulong handler : held) g_signal_handler_unblock(view, handler);
  return !held.empty() && loaded;
}

// ---------------------------------------------------------------------------------------
// The test page (the fixture asset set) with the test commands, in one window shared by the
// behaviours below, which run in the order of kTestPageBehaviours.

// What the behaviours of the test page share.
struct TestPage {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  TempFolder data;
  std::vector<std::string> opened;  // what the link opener handed to the system, in order

  DesktopHooks Hooks() {
    DesktopHooks hooks;
    hooks.assets = &testing::FixtureAssets();
    hooks.data_folder = data.path() / "vault";
    hooks.cloud_url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    hooks.commands = std::span<const Command>(kTestCommands);
    hooks.open_with_system = [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    };
    return hooks;
  }
};

void OpensTitledResizableAndSized1280By820(TestPage& page) {
  GtkWindow* window = page.window;
  WebKitWebView* view = page.view;
  EXPECT_STREQ(gtk_window_get_title(window), "Kelvora Desktop");
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_is_maximized(window));
  EXPECT_FALSE(gtk_window_is_fullscreen(window));
  SpinUntil([&] { return gtk_widget_get_width(GTK_WIDGET(view)) > 0; });
  EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(view)), 1280);
  EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(view)), 820);
  EXPECT_EQ(RunInPage(view, "return [window.innerWidth, window.innerHeight];"), json({1280, 820}));
}

// Loaded from the scheme, a secure origin; nothing the view loads is kept on disk.
void LoadsFromTheAppSchemeAsASecureOriginOnAnEphemeralSession(TestPage& page) {
  WebKitWebView* view = page.view;
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  EXPECT_EQ(RunInPage(view, "return [window.isSecureContext, window.origin];"),
            json({true, "app://localhost"}));
  EXPECT_TRUE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(view)));
}

void TheBridgeIsThereBeforeThePageScriptAndCannotBeReplaced(TestPage& page) {
  WebKitWebView* view = page.view;
  EXPECT_EQ(RunInPage(view, "return window.fixture;"), json({{"bridgeAtPageStart", "function"}}));
  EXPECT_EQ(RunInPage(view, R"js(
      const before = window.kelvora;
      try { window.kelvora = null; } catch (e) {}
      try { window.kelvora.invoke = null; } catch (e) {}
      const d = Object.getOwnPropertyDescriptor(window, 'kelvora');
      return [window.kelvora === before, typeof window.kelvora.invoke, d.writable, d.configurable];)js"),
            json({true, "function", false, false}));
}

// Responses of the scheme as the web view receives them. The page may not fetch (its policy
// allows no connection), so each path is loaded as an image, which it may.
void TheSchemeAnswersEachPathWithItsContentType(TestPage& page) {
  WebKitWebView* view = page.view;
  EXPECT_EQ(RunInPage(view, "return document.getElementById('mark').naturalWidth;"), 64);
  const json responses =
      ResponsesAsLoaded(view, {"/assets/index-Fx7test1.js?v=1", "/missing.css", "/kelvora-mark.png",
                               "/vite.svg", "/assets/space%20name.txt", "/attendance"});
  EXPECT_EQ(responses["/assets/index-Fx7test1.js?v=1"], json({200, "text/javascript"}));
  EXPECT_EQ(responses["/missing.css"], json({200, "text/html"}));
  EXPECT_EQ(responses["/kelvora-mark.png"], json({200, "image/png"}));
  EXPECT_EQ(responses["/vite.svg"], json({200, "image/svg+xml"}));
  EXPECT_EQ(responses["/assets/space%20name.txt"], json({200, "text/plain"}));
  EXPECT_EQ(responses["/attendance"], json({200, "text/html"}));
}

void ThePageTurnsNoStringIntoCodeAndMakesNoConnection(TestPage& page) {
  EXPECT_EQ(RunInPage(page.view, R"js(
      let evaluated;
      try { evaluated = eval('"ran"'); } catch (e) { evaluated = e.name; }
      const fetched = await fetch('/index.html').then(() => 'fetched', (e) => e.name);
      return [evaluated, fetched];)js"),
            json({"EvalError", "TypeError"}));
}

void CommandResultsReachThePageAsTheyWereMade(TestPage& page) {
  DefineCallHelper(page.view);
  WebKitWebView* view = page.view;
  EXPECT_EQ(CallFromPage(view, "echo", R"({a: 1, b: 'x', c: [null, true]})"),
            json({{"ok", true}, {"result", {{"a", 1}, {"b", "x"}, {"c", {nullptr, true}}}}}));
  EXPECT_EQ(CallFromPage(view, "echo", "undefined"),
            json({{"ok", true}, {"result", json::object()}}));
  EXPECT_EQ(CallFromPage(view, "raw"),
            json({{"ok", true}, {"result", {{"z", 1}, {"a", {true, nullptr}}}}}));
  EXPECT_EQ(CallFromPage(view, "needs_count", "{count: 3}"), json({{"ok", true}, {"result", 3}}));
}

// Failures, argument errors, unknown names and exceptions all reject with a text.
void CommandFailuresRejectWithTheirMessage(TestPage& page) {
  DefineCallHelper(page.view);
  WebKitWebView* view = page.view;
  EXPECT_EQ(CallFromPage(view, "refuse"),
            json({{"ok", false}, {"type", "string"}, {"error", "The vault says no."}}));
  EXPECT_EQ(CallFromPage(view, "needs_count"),
            json({{"ok", false},
                  {"type", "string"},
                  {"error",
                   "invalid args `count` for command `needs_count`: missing required key count"}}));
  const json fraction = CallFromPage(view, "needs_count", "{count: 1.5}");
  EXPECT_EQ(fraction["type"], "string");
  EXPECT_TRUE(fraction["error"].get<std::string>().starts_with(
      "invalid args `count` for command `needs_count`: "))
      << fraction;
  EXPECT_EQ(CallFromPage(view, "Echo"),
            json({{"ok", false}, {"type", "string"}, {"error", CommandNotFound("Echo")}}));
  EXPECT_EQ(
      CallFromPage(view, "throws"),
      json(
          {{"ok", false}, {"type", "string"}, {"error", "The command failed unexpectedly: boom"}}));
  EXPECT_EQ(CallFromPage(view, "echo", "null"),
            json({{"ok", false},
                  {"type", "string"},
                  {"error", "The arguments of command `echo` must be a JSON object."}}));
}

// Functions are dropped; what JSON cannot write is refused.
void ArgumentsTravelAsJson(TestPage& page) {
  DefineCallHelper(page.view);
  EXPECT_EQ(CallFromPage(page.view, "echo", "{f: () => 1, d: new Date(0)}"),
            json({{"ok", true}, {"result", {{"d", "1970-01-01T00:00:00.000Z"}}}}));
  for (const char* unwritable : {"(() => { const a = {}; a.self = a; return a; })()", "{n: 1n}"}) {
    const json refused = CallFromPage(page.view, "echo", unwritable);
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["type"], "string") << refused;
  }
}

// Set-up opened the vault, in the hooked folder, before the first command.
void TheVaultIsOpenInTheHookedFolder(TestPage& page) {
  DefineCallHelper(page.view);
  const json status = CallFromPage(page.view, "status");
  EXPECT_EQ(status["ok"], true) << status;
  EXPECT_EQ(status["result"]["pending"], 0);
  EXPECT_TRUE(std::filesystem::exists(page.data.path() / "vault" / "kelvora-desktop.sqlite3"));
}

// Even the application's own page cannot call the host past the bridge script: only the script
// holds the page token. Every such request is refused with the same message, and the bridge
// goes on serving. No script message door is left to post to.
void CallsSentPastTheBridgeScriptAreRefusedAndTheBridgeGoesOn(TestPage& page) {
  DefineCallHelper(page.view);
  const json refused = {403, kNotOwnPage};
  EXPECT_EQ(RunInPage(page.view, R"js(
      const send = (init) => fetch('/host/call', init).then(
          async (r) => [r.status, (await r.json()).error], (e) => e.name);
      const post = (body) => send({method: 'POST', body: JSON.stringify(body)});
      return [typeof window.webkit.messageHandlers.kelvora, await post(42),
              await post({id: 1, command: 'echo', args: {}}),
              await post({token: '', id: 1, command: 'echo', args: {}}),
              await post({token: 'a'.repeat(64), id: 1, command: 'echo', args: {}}),
              await send({method: 'POST', body: 'not json'}), await send({method: 'GET'})];)js"),
            json({"undefined", refused, refused, refused, refused, refused, refused}));
  EXPECT_EQ(CallFromPage(page.view, "echo", "{still: 'here'}")["ok"], true);
}

// Tens of megabytes of text, escapes and characters of every UTF-8 length among them, come
// back whole.
void ALargeAnswerArrivesWhole(TestPage& page) {
  EXPECT_EQ(RunInPage(page.view, "const pattern = " + json(kSizedPattern).dump() + R"js(;
      const repeat = Math.floor((32 << 20) / 24);
      const result = await window.kelvora.invoke('sized', {repeat});
      return [result.length === pattern.length * repeat, result === pattern.repeat(repeat)];)js"),
            json({true, true}));
}

// Nothing the page can reach holds the token: not the bridge object, not the window's own
// members, not the document.
void NoPageTokenIsWithinThePagesReach(TestPage& page) {
  EXPECT_EQ(RunInPage(page.view, R"js(
      const token = /[0-9a-f]{64}/;
      const found = [];
      for (const name of Object.getOwnPropertyNames(window)) {
        let value;
        try { value = window[name]; } catch (e) { continue; }
        if (typeof value === 'string' && token.test(value)) found.push(name);
      }
      const bridge = window.kelvora;
      for (const name of Reflect.ownKeys(bridge)) {
        if (token.test(String(bridge[name]))) found.push('kelvora.' + String(name));
      }
      if (token.test(document.documentElement.outerHTML)) found.push('document');
      if (token.test(String(window.kelvora.invoke))) found.push('invoke source');
      return found;)js"),
            json::array());
}

void LocalCommandsRunOneAtATimeInCallOrderOnTheirOwnThread(TestPage& page) {
  call_order.clear();
  const json recorded = RunInPage(page.view, R"js(
      const calls = [];
      for (let n = 1; n <= 8; n++) calls.push(window.kelvora.invoke('record', {n}));
      return await Promise.all(calls);)js");
  EXPECT_EQ(call_order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (const json& r : recorded) EXPECT_EQ(r["thread"], "kelvora-local");
}

// Each "meet" call succeeds only if the other runs at the same time.
void NetworkCommandsRunSideBySide(TestPage& page) {
  arrived = 0;
  DefineCallHelper(page.view);
  EXPECT_EQ(RunInPage(page.view, R"js(
      return await Promise.all([window.__call('meet'), window.__call('meet')]);)js"),
            json({{{"ok", true}, {"result", true}}, {{"ok", true}, {"result", true}}}));
}

// Which link clicks go to the system, and which stay with the web view.
void NewWindowAndModifiedLinkClicksGoToTheSystemInClickOrder(TestPage& page) {
  page.opened.clear();
  const json clicks = RunInPage(page.view, R"js(
      let prevented = null;
      window.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); });
      const link = (attrs) => {
        const a = document.createElement('a');
        for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
        a.textContent = 'link';
        document.body.appendChild(a);
        return a;
      };
      const click = (target, init) => {
        prevented = null;
        target.dispatchEvent(new MouseEvent('click',
            Object.assign({bubbles: true, cancelable: true, composed: true, button: 0}, init)));
        return prevented;
      };
      const shadowHost = document.createElement('div');
      document.body.appendChild(shadowHost);
      const shadowLink = document.createElement('a');
      shadowLink.href = 'https://example.com/shadow';
      shadowLink.target = '_blank';
      shadowHost.attachShadow({mode: 'open'}).appendChild(shadowLink);
      const nested = link({href: 'https://example.com/nested', target: '_blank'});
      const inner = document.createElement('span');
      nested.appendChild(inner);
      const handled = link({href: 'https://example.com/handled', target: '_blank'});
      handled.addEventListener('click', (e) => e.preventDefault());
      return {
        blankHttps: click(link({href: 'https://example.com/blank', target: '_blank'}), {}),
        ctrlHttp: click(link({href: 'http://example.com/ctrl'}), {ctrlKey: true}),
        shiftMailto: click(link({href: 'mailto:head@school.example'}), {shiftKey: true}),
        ctrlTel: click(link({href: 'tel:+2348000000000'}), {ctrlKey: true}),
        shadow: click(shadowLink, {}),
        nested: click(inner, {}),
        plainSameWindow: click(link({href: 'https://example.com/plain'}), {}),
        middle: click(link({href: 'https://example.com/middle', target: '_blank'}), {button: 1}),
        alt: click(link({href: 'https://example.com/alt', target: '_blank'}), {altKey: true}),
        meta: click(link({href: 'https://example.com/meta', target: '_blank'}), {metaKey: true}),
        ftp: click(link({href: 'ftp://example.com/file', target: '_blank'}), {}),
        javascript: click(link({href: 'javascript:void(0)', target: '_blank'}), {}),
        ownPage: click(link({href: '/help', target: '_blank'}), {}),
        noHref: click(link({target: '_blank'}), {}),
        alreadyHandled: click(handled, {}),
        last: click(link({href: 'https://example.com/last', target: '_blank'}), {}),
      };)js");
  EXPECT_EQ(clicks, json({{"blankHttps", true},
                          {"ctrlHttp", true},
                          {"shiftMailto", true},
                          {"ctrlTel", true},
                          {"shadow", true},
                          {"nested", true},
                          {"plainSameWindow", false},
                          {"middle", false},
                          {"alt", false},
                          {"meta", false},
                          {"ftp", false},
                          {"javascript", false},
                          {"ownPage", false},
                          {"noHref", false},
                          {"alreadyHandled", true},
                          {"last", true}}));
  // Handed over in click order; the last one arriving means every earlier one has.
  SpinUntil(
      [&] { return !page.opened.empty() && page.opened.back() == "https://example.com/last"; },
      10s);
  EXPECT_EQ(page.opened,
            (std::vector<std::string>{"https://example.com/blank", "http://example.com/ctrl",
                                      "mailto:head@school.example", "tel:+2348000000000",
                                      "https://example.com/shadow", "https://example.com/nested",
                                      "https://example.com/last"}));
}

// Only the link script holds the page token, so a message posted to the opener past it opens
// nothing, whatever it names.
void TheOpenerServesOnlyTheLinkScript(TestPage& page) {
  page.opened.clear();
  const std::string refused = kNotOwnPage;
  EXPECT_EQ(RunInPage(page.view, R"js(
      const open = (m) => window.webkit.messageHandlers.kelvoraOpener.postMessage(m)
                              .then((v) => ['opened', v], (e) => ['refused', e.message]);
      return [await open({url: 'file:///etc/passwd'}), await open('https://example.com/bare'),
              await open({url: 'https://example.com/ok'}),
              await open({token: 'f'.repeat(64), url: 'https://example.com/ok'})];)js"),
            json::array({json::array({"refused", refused}), json::array({"refused", refused}),
                         json::array({"refused", refused}), json::array({"refused", refused})}));
  EXPECT_EQ(page.opened, std::vector<std::string>{});
}

void TheWindowIconComesFromTheBundledIconsInEverySize(TestPage& page) {
  GtkWindow* window = page.window;
  EXPECT_STREQ(gtk_window_get_icon_name(window), "com.kelvora.desktop");
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "com.kelvora.desktop"));
  for (int size : {16, 24, 32, 48, 64, 256}) {
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(theme, "com.kelvora.desktop", nullptr, size, 1,
                                   GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
    GFile* file = gtk_icon_paintable_get_file(icon);
    char* uri = file != nullptr ? g_file_get_uri(file) : g_strdup("<none>");
    const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(std::string(uri), "resource:///com/kelvora/desktop/icons/" + dimension +
                                    "/apps/com.kelvora.desktop.png");
    g_free(uri);
    if (file != nullptr) g_object_unref(file);
    g_object_unref(icon);
  }
}

// The window manager is told so, and a smaller size asked of the X server still leaves the
// page its minimum.
void TheWindowCannotBeMadeSmallerThan980By680(TestPage& page) {
  GtkWindow* window = page.window;
  WebKitWebView* view = page.view;
  const auto minimum = testing::WindowManagerMinimumSize(window);
  ASSERT_TRUE(minimum.has_value());
  EXPECT_EQ(*minimum, (std::pair<int, int>{980, 680}));
  const auto view_size = [view] {
    return std::pair<int, int>{gtk_widget_get_width(GTK_WIDGET(view)),
                               gtk_widget_get_height(GTK_WIDGET(view))};
  };
  testing::ResizeWithTheServer(window, 600, 400);
  // The program grows the window back (the view shows the asked size for a moment first).
  // The restoring size below must reach the server after that, or it is overridden.
  SpinUntil([&] { return view_size() == std::pair<int, int>{980, 680}; }, 5s);
  EXPECT_GE(gtk_widget_get_width(GTK_WIDGET(view)), 980);
  EXPECT_GE(gtk_widget_get_height(GTK_WIDGET(view)), 680);
  testing::ResizeWithTheServer(window, 1280, 820);
  // Back to full size once the page itself has drawn a frame at that size.
  SpinUntil(
      [&] {
        return RunInPage(view, R"js(
            await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
            return [window.innerWidth, window.innerHeight];)js") == json({1280, 820});
      },
      5s);
}

// What a person sees, kept as an artifact of the run.
void ASnapshotShowsTheWholePage(TestPage& page) {
  std::filesystem::create_directories(kArtifacts);
  const auto shot =
      testing::SaveSnapshot(page.view, (kArtifacts / "desktop-window-test-page.png").string());
  EXPECT_EQ(shot, (std::pair<int, int>{1280, 820}));
}

// Leaves the program's own origin, so it comes last.
void PagesOfAnotherOriginGetNeitherTheBridgeNorAnAnswer(TestPage& page) {
  WebKitWebView* view = page.view;
  page.opened.clear();
  call_order.clear();
  ASSERT_TRUE(LoadForeignPage(view, "<p>elsewhere</p>"));
  EXPECT_EQ(RunInPage(view, R"js(
      const m = window.webkit.messageHandlers;
      const call = {token: 'f'.repeat(64), id: 1, command: 'record', args: {n: 99}};
      return [typeof window.kelvora, typeof m.kelvora,
              await fetch('app://localhost/host/call', {method: 'POST', body: JSON.stringify(call)})
                  .then(() => 'answered', (e) => e.name),
              await m.kelvoraOpener.postMessage({url: 'https://example.com/x'}).then(() => 'opened', (e) => e.message)];)js"),
            json({"undefined", "undefined", "TypeError",
                  "Host calls are served only to the application's own pages."}));
  SpinFor(300ms);
  EXPECT_EQ(call_order, std::vector<int>{});
  EXPECT_EQ(page.opened, std::vector<std::string>{});
}

constexpr testing::PageBehaviour<TestPage> kTestPageBehaviours[] = {
    {"OpensTitledResizableAndSized1280By820", &OpensTitledResizableAndSized1280By820},
    {"LoadsFromTheAppSchemeAsASecureOriginOnAnEphemeralSession",
     &LoadsFromTheAppSchemeAsASecureOriginOnAnEphemeralSession},
    {"TheBridgeIsThereBeforeThePageScriptAndCannotBeReplaced",
     &TheBridgeIsThereBeforeThePageScriptAndCannotBeReplaced},
    {"TheSchemeAnswersEachPathWithItsContentType", &TheSchemeAnswersEachPathWithItsContentType},
    {"ThePageTurnsNoStringIntoCodeAndMakesNoConnection",
     &ThePageTurnsNoStringIntoCodeAndMakesNoConnection},
    {"CommandResultsReachThePageAsTheyWereMade", &CommandResultsReachThePageAsTheyWereMade},
    {"CommandFailuresRejectWithTheirMessage", &CommandFailuresRejectWithTheirMessage},
    {"ArgumentsTravelAsJson", &ArgumentsTravelAsJson},
    {"TheVaultIsOpenInTheHookedFolder", &TheVaultIsOpenInTheHookedFolder},
    {"CallsSentPastTheBridgeScriptAreRefusedAndTheBridgeGoesOn",
     &CallsSentPastTheBridgeScriptAreRefusedAndTheBridgeGoesOn},
    {"ALargeAnswerArrivesWhole", &ALargeAnswerArrivesWhole},
    {"NoPageTokenIsWithinThePagesReach", &NoPageTokenIsWithinThePagesReach},
    {"LocalCommandsRunOneAtATimeInCallOrderOnTheirOwnThread",
     &LocalCommandsRunOneAtATimeInCallOrderOnTheirOwnThread},
    {"NetworkCommandsRunSideBySide", &NetworkCommandsRunSideBySide},
    {"NewWindowAndModifiedLinkClicksGoToTheSystemInClickOrder",
     &NewWindowAndModifiedLinkClicksGoToTheSystemInClickOrder},
    {"TheOpenerServesOnlyTheLinkScript", &TheOpenerServesOnlyTheLinkScript},
    {"TheWindowIconComesFromTheBundledIconsInEverySize",
     &TheWindowIconComesFromTheBundledIconsInEverySize},
    {"TheWindowCannotBeMadeSmallerThan980By680", &TheWindowCannotBeMadeSmallerThan980By680},
    {"ASnapshotShowsTheWholePage", &ASnapshotShowsTheWholePage},
    {"PagesOfAnotherOriginGetNeitherTheBridgeNorAnAnswer",
     &PagesOfAnotherOriginGetNeitherTheBridgeNorAnAnswer},
};
[[maybe_unused]] const bool kTestPageRegistered =
    testing::RegisterSharedWindowSuite("TestPageWindow", kTestPageBehaviours);

// ---------------------------------------------------------------------------------------
// Where the window may go, and who may call the host: the test page with every host command,
// over a vault that holds one waiting change, in one shared window.

struct GuardedPage {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  TempFolder data;
  std::vector<std::string> opened;  // what the link opener handed to the system, in order

  DesktopHooks Hooks() {
    // One waiting change, written before the program opens the vault: a local_logout that
    // is served wipes it.
    LibsecretStore secrets;
    auto db = OpenVault(data.path() / "vault", secrets);
    EXPECT_TRUE(db.has_value()) << db.error();
    if (db) {
      auto queued = db->Execute(
          "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
          "payload,created_at_local) VALUES('op-1','school-1','user-1','device-1','attendance',"
          "'upsert','{}','2026-01-05T08:00:00+00:00');");
      EXPECT_TRUE(queued.has_value()) << queued.error();
    }
    DesktopHooks hooks;
    hooks.assets = &testing::FixtureAssets();
    hooks.data_folder = data.path() / "vault";
    hooks.cloud_url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    hooks.open_with_system = [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    };
    return hooks;
  }
};

bool ShowsTheAppPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string(uri) == "app://localhost/index.html";
}

json PendingChanges(WebKitWebView* view) {
  DefineCallHelper(view);
  const json status = CallFromPage(view, "desktop_status");
  return status["ok"] == true ? status["result"]["pending"] : status;
}

void TheWaitingChangeIsThereAtStart(GuardedPage& page) { EXPECT_EQ(PendingChanges(page.view), 1); }

// Every way a page may try to leave: the view stays on the same app page (the document is
// not even reloaded), no other window opens, and only a click on a web link reaches the
// system, once.
void NoNavigationLeavesTheAppPage(GuardedPage& page) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"a plain click on an https link",
       "const a = document.createElement('a'); a.href = 'https://example.com/plain';"
       "document.body.appendChild(a); a.click();",
       {"https://example.com/plain"}},
      {"location.assign", "location.assign('https://example.com/assigned');", {}},
      {"location.href to another scheme", "location.href = 'data:text/html,<p>x</p>';", {}},
      {"window.open", "window.__opened = window.open('https://example.com/popup');", {}},
      {"window.open of an app page", "window.__opened = window.open('/index.html');", {}},
      {"a form sent elsewhere",
       "const f = document.createElement('form'); f.action = 'https://example.com/form';"
       "f.method = 'post'; document.body.appendChild(f); f.submit();",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page.opened.clear();
    RunInPage(page.view,
              std::string("window.__marker = 'still here';") + c.script + " return true;");
    SpinFor(700ms);
    EXPECT_TRUE(ShowsTheAppPage(page.view)) << webkit_web_view_get_uri(page.view);
    EXPECT_EQ(RunInPage(page.view, "return [window.__marker, window.__opened ?? null];"),
              json({"still here", nullptr}));
    EXPECT_EQ(page.opened, c.opened);
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 1u);
  }
  EXPECT_EQ(PendingChanges(page.view), 1);
}

// A page of another origin in the view posts local_logout, with no token and with guessed
// ones, and then tries to navigate to the application's page. None of its calls is served,
// and the application's scheme is closed to it.
void AForeignPageThatPostsAndNavigatesToTheAppPageIsServedNothing(GuardedPage& page) {
  WebKitWebView* view = page.view;
  page.opened.clear();
  ASSERT_TRUE(LoadForeignPage(view, R"html(<script>
      window.answers = [];
      const handlers = window.webkit.messageHandlers;
      for (let i = 0; i < 100; i++) {
        const message = {id: i, command: 'local_logout', args: {}};
        if (i % 2) message.token = i.toString(16).repeat(64).slice(0, 64);
        fetch('app://localhost/host/call', {method: 'POST', body: JSON.stringify(message)}).then(
            () => window.answers.push('served'), (e) => window.answers.push(e.name));
      }
      handlers.kelvoraOpener.postMessage({url: 'https://example.com/x'}).then(
          () => window.answers.push('opened'), (e) => window.answers.push(e.message));
      const image = new Image();
      image.onload = () => { window.imageFromTheApp = 'loaded'; };
      image.onerror = () => { window.imageFromTheApp = 'refused'; };
      image.src = 'app://localhost/kelvora-mark.png';
      setTimeout(() => { location.href = 'app://localhost/index.html'; }, 0);
      </script>)html"));
  SpinUntil([&] { return RunInPage(view, "return window.answers.length;") == 101; }, 10s);
  SpinFor(700ms);
  // The navigation to the local scheme was refused: still the foreign page.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "https://example.com/");
  // The host calls fail as loads (the scheme is closed to the page), the opener refuses.
  const json answers = RunInPage(view, "return window.answers.sort();");
  std::vector<std::string> expected(100, "TypeError");
  expected.insert(expected.begin(), kNotOwnPage);
  EXPECT_EQ(answers, json(expected)) << answers;
  EXPECT_EQ(page.opened, std::vector<std::string>{});
  // Nor may it load anything of the application's.
  EXPECT_EQ(RunInPage(view, "return window.imageFromTheApp;"), "refused");
}

// The same calls while the view itself goes back to the application's page, as a navigation
// that got through would: the calls still in flight when the address changes are refused
// too, and the queue keeps its change.
void CallsInFlightWhileTheViewReturnsToTheAppPageAreNotServed(GuardedPage& page) {
  WebKitWebView* view = page.view;
  ASSERT_TRUE(LoadForeignPage(view, R"html(<script>
      const flood = () => {
        for (let i = 0; i < 200; i++) {
          const message = {token: '0'.repeat(64), id: i, command: 'local_logout', args: {}};
          fetch('app://localhost/host/call', {method: 'POST', body: JSON.stringify(message)})
              .catch(() => {});
        }
      };
      flood();
      setTimeout(flood, 0);
      </script>)html"));
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  ASSERT_TRUE(
      SpinUntil([&] { return ShowsTheAppPage(view) && !webkit_web_view_is_loading(view); }));
  SpinFor(500ms);
  EXPECT_EQ(PendingChanges(view), 1);
}

constexpr testing::PageBehaviour<GuardedPage> kGuardedPageBehaviours[] = {
    {"TheWaitingChangeIsThereAtStart", &TheWaitingChangeIsThereAtStart},
    {"NoNavigationLeavesTheAppPage", &NoNavigationLeavesTheAppPage},
    {"AForeignPageThatPostsAndNavigatesToTheAppPageIsServedNothing",
     &AForeignPageThatPostsAndNavigatesToTheAppPageIsServedNothing},
    {"CallsInFlightWhileTheViewReturnsToTheAppPageAreNotServed",
     &CallsInFlightWhileTheViewReturnsToTheAppPageAreNotServed},
};
[[maybe_unused]] const bool kGuardedPageRegistered =
    testing::RegisterSharedWindowSuite("GuardedPageWindow", kGuardedPageBehaviours);

// ---------------------------------------------------------------------------------------
// Learner photos: the host fetches them from a loopback HTTPS photo host, keeps them and
// serves them under the page's own origin; the page itself loads no image from the web. In
// one shared window, over a vault whose cached workspace names the photos.

std::string FixtureFileBytes(const std::string& relative) {
  std::ifstream in(testing::FixtureDistDir() / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PhotoPage {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  TempFolder data;
  testing::TestCertificateAuthority authority{"Kelvora Test Root"};
  testing::FakeCloud photo_host{authority.IssueLoopbackIdentity()};

  int RequestsFor(const std::string& path) const {
    int count = 0;
    for (const auto& request : photo_host.Requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  DesktopHooks Hooks() {
    testing::ScriptedReply picture;
    picture.headers = {{"Content-Type", "image/png"}};
    picture.body = FixtureFileBytes("kelvora-mark.png");
    photo_host.SetReply("/p/ada.png", picture);
    photo_host.SetReply("/p/pixel.png", picture);
    testing::ScriptedReply huge = picture;
    huge.filler_bytes = kMaxPhotoBytes;
    photo_host.SetReply("/p/huge.png", huge);
    testing::ScriptedReply drawing;
    drawing.headers = {{"Content-Type", "image/svg+xml"}};
    drawing.body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)";
    photo_host.SetReply("/p/drawing.svg", drawing);

    LibsecretStore secrets;
    auto db = OpenVault(data.path() / "vault", secrets);
    EXPECT_TRUE(db.has_value()) << db.error();
    if (db) {
      const json students = json::array(
          {{{"id", "ada"}, {"photo_url", photo_host.BaseUrl() + "/p/ada.png"}},
           {{"id", "tracked"}, {"photo_url", photo_host.BaseUrlFor("localhost") + "/p/pixel.png"}},
           {{"id", "huge"}, {"photo_url", photo_host.BaseUrl() + "/p/huge.png"}},
           {{"id", "drawn"}, {"photo_url", photo_host.BaseUrl() + "/p/drawing.svg"}}});
      auto saved = SaveWorkspace(
          *db, json{{"user", {{"school_id", "s0"}, {"id", "u0"}}}, {"students", students}});
      EXPECT_TRUE(saved.has_value()) << saved.error();
    }
    DesktopHooks hooks;
    hooks.assets = &testing::FixtureAssets();
    hooks.data_folder = data.path() / "vault";
    // The cloud is the photo host's origin; its certificate authority is trusted.
    hooks.cloud_url = photo_host.BaseUrl();
    hooks.trusted_roots_pem = authority.CertificatePem();
    return hooks;
  }
};

// Loads each source as an image in the page: its natural width, or "error".
json LoadImages(WebKitWebView* view, const std::vector<std::string>& sources) {
  return RunInPage(view, "const sources = " + json(sources).dump() + R"js(;
      const load = (source) => new Promise((done) => {
        const image = new Image();
        image.onload = () => done(image.naturalWidth);
        image.onerror = () => done('error');
        image.src = source;
      });
      const out = [];
      for (const source of sources) out.push(await load(source));
      return out;)js");
}

void APhotoComesFromTheHostUnderTheOwnOriginAndIsFetchedOnce(PhotoPage& page) {
  EXPECT_EQ(LoadImages(page.view, {"/photos/ada", "/photos/ada?again"}), json({64, 64}));
  EXPECT_EQ(page.RequestsFor("/p/ada.png"), 1);
}

// The tracker's host is never asked; the oversize and the SVG photo are refused.
void PhotosThatCannotBeHadFailToLoad(PhotoPage& page) {
  EXPECT_EQ(LoadImages(page.view, {"/photos/tracked", "/photos/huge", "/photos/drawn",
                                   "/photos/nobody", "/photos/"}),
            json({"error", "error", "error", "error", "error"}));
  EXPECT_EQ(page.RequestsFor("/p/pixel.png"), 0);
}

void ThePageLoadsNoImageFromTheWeb(PhotoPage& page) {
  EXPECT_EQ(LoadImages(page.view, {page.photo_host.BaseUrl() + "/p/ada.png"}), json({"error"}));
  EXPECT_EQ(page.RequestsFor("/p/ada.png"), 1);  // the host's one fetch, nothing since
}

constexpr testing::PageBehaviour<PhotoPage> kPhotoPageBehaviours[] = {
    {"APhotoComesFromTheHostUnderTheOwnOriginAndIsFetchedOnce",
     &APhotoComesFromTheHostUnderTheOwnOriginAndIsFetchedOnce},
    {"PhotosThatCannotBeHadFailToLoad", &PhotosThatCannotBeHadFailToLoad},
    {"ThePageLoadsNoImageFromTheWeb", &ThePageLoadsNoImageFromTheWeb},
};
[[maybe_unused]] const bool kPhotoPageRegistered =
    testing::RegisterSharedWindowSuite("PhotoWindow", kPhotoPageBehaviours);

// ---------------------------------------------------------------------------------------
// A crash of the web view's process: the page comes back once, with a notice; a second crash
// within a minute ends the program.

// The processes started by this one, and theirs, whose name is `name` (as /proc shows it,
// at most 15 characters).
std::vector<pid_t> DescendantsNamed(const std::string& name) {
  std::map<pid_t, pid_t> parent_of;
  std::map<pid_t, std::string> name_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string file = entry.path().filename().string();
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const pid_t pid = std::stoi(file);
    parent_of[pid] = parent;
    name_of[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, process_name] : name_of) {
    if (process_name != name) continue;
    for (pid_t up = parent_of[pid]; up > 1; up = parent_of.count(up) ? parent_of[up] : 0) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

bool KillWebProcess() {
  const auto processes = DescendantsNamed("WebKitWebProces");
  for (pid_t pid : processes) kill(pid, SIGKILL);
  return !processes.empty();
}

// The notice over the page, when it shows: its text.
std::optional<std::string> ShownNotice(GtkWindow* window) {
  for (GtkWidget* child = gtk_widget_get_first_child(gtk_window_get_child(window)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_has_css_class(child, "kelvora-window-notice") ||
        !gtk_widget_get_visible(child)) {
      continue;
    }
    return std::string(gtk_label_get_text(GTK_LABEL(gtk_widget_get_first_child(child))));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Answers that come back after WebKit has let go of the script context their call arrived
// in. WebKit reads the page's messages into one script context of its own, which it drops
// after ten seconds without a message and makes afresh for the next; a command that runs
// longer (a refresh of a full school year) answers into a program where that context is
// gone and another one is in use.

// Sleeps for `ms` milliseconds (at most a minute) and answers a text of `bytes` characters
// (at most 64 MiB), so that a test can make a call outlive the script context it came in.
CommandResult Linger(CommandContext&, const json& args) {
  const ArgumentDecoder decoder("linger", args);
  auto ms = decoder.Int64("ms");
  if (!ms) return Fail(ms.error());
  auto bytes = decoder.Int64("bytes");
  if (!bytes) return Fail(bytes.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<std::int64_t>(*ms, 0, 60'000)));
  return nlohmann::ordered_json(
      std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(*bytes, 0, 64 << 20)), 'x'));
}

constexpr Command kLingerCommands[] = {
    {"echo", CommandKind::kLocal, &Echo},
    {"linger", CommandKind::kNetwork, &Linger},
};

// Answers land, large ones among them, while WebKit drops and remakes the script context that
// messages arrive in. (An answer made in a script context of the bridge's own, kept for the
// life of the program beside WebKit's, ended this test and others after it in a crash inside
// JavaScriptCore: the bridge makes no script context of its own.)
TEST(DesktopWindow, AnswersLandAfterTheScriptContextOfTheirCallWasDropped) {
  TempFolder data;
  DesktopHooks hooks;
  hooks.assets = &testing::FixtureAssets();
  hooks.data_folder = data.path() / "vault";
  hooks.cloud_url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  hooks.commands = std::span<const Command>(kLingerCommands);
  const int status = RunWithPage(hooks, [&](GtkWindow*, WebKitWebView* view) {
    DefineCallHelper(view);
    // A long call, seconds of silence from the page (WebKit drops its context), then calls with
    // objects of many keys (a new context) while the long call answers, large answers among
    // them.
    const json rounds = RunInPage(view, R"js(
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const results = [];
      for (const round of [0]) {
        const long = window.__call('linger', { ms: 12500, bytes: 4 << 20 });
        await sleep(11500);
        const calls = [];
        for (let i = 0; i < 40; i += 1) {
          const args = { round, i, ['key' + i]: { nested: ['a' + i, { deeper: i }] } };
          calls.push(window.__call('echo', args));
          if (i % 8 === 0) calls.push(window.__call('linger', { ms: 10, bytes: 1 << 20 }));
          await sleep(25);
        }
        const answered = await long;
        const rest = await Promise.all(calls);
        results.push({
          long: answered.ok && answered.result.length === 4 << 20,
          rest: rest.every((r) => r.ok),
          echoed: rest.filter((r) => r.ok && r.result.round === round).length,
        });
      }
      return results;)js");
    EXPECT_EQ(rounds, json::parse(R"([{"long":true,"rest":true,"echoed":40}])"));
    // The program still answers.
    EXPECT_EQ(CallFromPage(view, "echo", "{ after: true }"),
              json({{"ok", true}, {"result", {{"after", true}}}}));
  });
  EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------------------
// The bridge's own account of its calls, on a view of the test's own: a call still waiting for
// its command is finished as soon as its page is replaced or its window closes, while the
// command still runs, and the outcome that comes later is dropped.

std::mutex hold_mutex;
std::condition_variable hold_released;
bool holding = false;
CommandResult Hold(CommandContext&, const json&) {
  std::unique_lock lock(hold_mutex);
  hold_released.wait_for(lock, 30s, [] { return !holding; });
  return nlohmann::ordered_json(true);
}
void ReleaseHeldCalls() {
  {
    std::lock_guard lock(hold_mutex);
    holding = false;
  }
  hold_released.notify_all();
}
bool StillHolding() {
  std::lock_guard lock(hold_mutex);
  return holding;
}

constexpr Command kHoldCommands[] = {
    {"echo", CommandKind::kLocal, &Echo},
    {"hold", CommandKind::kNetwork, &Hold},
};

TEST(CommandBridge, AWaitingCallIsFinishedWhenItsPageIsReplacedOrItsWindowCloses) {
  ASSERT_TRUE(gtk_init_check());
  {
    std::lock_guard lock(hold_mutex);
    holding = true;
  }
  CommandContext context;
  CommandRunner runner(kHoldCommands, context);
  const std::string policy = PagePolicy(testing::FixtureAssets().script_hashes);
  auto content = GObjectPtr<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
  CommandBridge bridge(content.get(), runner, NewPageToken(), policy);
  auto web_context = GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new());
  RegisterAppScheme(web_context.get(), &testing::FixtureAssets(), &policy, nullptr, &bridge);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", content.get(), nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  bridge.Watch(view);
  gtk_window_present(GTK_WINDOW(window));
  const auto loaded = [view] {
    const char* uri = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && uri != nullptr &&
           std::string(uri) == "app://localhost/index.html";
  };
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  ASSERT_TRUE(SpinUntil(loaded));

  // Replaced by a reload: finished at once, the command still running.
  RunInPage(view, "window.kelvora.invoke('hold').catch(() => {}); return true;");
  ASSERT_TRUE(SpinUntil([&] { return bridge.CallsInFlight() == 1; }, 10s));
  webkit_web_view_reload(view);
  EXPECT_TRUE(SpinUntil([&] { return bridge.CallsInFlight() == 0; }, 10s));
  ASSERT_TRUE(SpinUntil(loaded));
  EXPECT_TRUE(StillHolding());
  DefineCallHelper(view);
  EXPECT_EQ(CallFromPage(view, "echo", "{fresh: true}"),
            json({{"ok", true}, {"result", {{"fresh", true}}}}));

  // Its window closed: finished at once.
  RunInPage(view, "window.kelvora.invoke('hold').catch(() => {}); return true;");
  ASSERT_TRUE(SpinUntil([&] { return bridge.CallsInFlight() == 1; }, 10s));
  gtk_window_destroy(GTK_WINDOW(window));
  EXPECT_TRUE(SpinUntil([&] { return bridge.CallsInFlight() == 0; }, 10s));
  EXPECT_TRUE(StillHolding());

  // The held commands end now; their outcomes find nothing to answer.
  ReleaseHeldCalls();
  SpinFor(300ms);
  EXPECT_EQ(bridge.CallsInFlight(), 0u);
}

TEST(DesktopWindow, AWebProcessCrashReloadsThePageOnceAndASecondWithinAMinuteEndsTheProgram) {
  TempFolder data;
  DesktopHooks hooks;
  hooks.assets = &testing::FixtureAssets();
  hooks.data_folder = data.path() / "vault";
  hooks.cloud_url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  ::testing::internal::CaptureStderr();
  const int status = RunWithPage(hooks, [&](GtkWindow* window, WebKitWebView* view) {
    RunInPage(view, "window.__before = 'crash'; return true;");
    EXPECT_FALSE(ShownNotice(window).has_value());
    ASSERT_TRUE(KillWebProcess()) << "no web process found";
    // A fresh page, with the bridge, on the app page; the notice says what happened.
    ASSERT_TRUE(SpinUntil([&] {
      return !webkit_web_view_is_loading(view) && ShownNotice(window).has_value() &&
             RunInPage(view, "return [typeof window.__before, typeof window.kelvora];") ==
                 json({"undefined", "object"});
    }));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
    EXPECT_TRUE(ShownNotice(window)->starts_with("The page stopped unexpectedly"));
    ASSERT_TRUE(KillWebProcess());
    // The program ends by itself: the run returns without the test closing the window.
    SpinUntil([&] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; }, 10s);
  });
  // WebKit may log its own warning as the killed process's socket breaks (GLib's "** (…):
  // WARNING **" lines, depending on timing); the program's own words are the rest.
  std::string errors;
  std::istringstream captured(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(captured, line);) {
    if (!line.empty() && !line.starts_with("** (")) errors += line + "\n";
  }
  EXPECT_NE(status, 0);
  EXPECT_EQ(errors,
            "error while running Kelvora Desktop: the web view's process crashed twice within a "
            "minute\n");
}

// ---------------------------------------------------------------------------------------
// The interface built into the program, with every host command, in one shared window.

struct BuiltInInterface {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  DesktopHooks Hooks() {
    DesktopHooks hooks;
    hooks.cloud_url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    return hooks;
  }
};

// The application-data folder of this (throwaway) HOME.
void TheVaultIsInTheApplicationDataFolder(BuiltInInterface&) {
  const std::filesystem::path vault = std::filesystem::path(g_get_user_data_dir()) /
                                      "com.kelvora.desktop" / "kelvora-desktop.sqlite3";
  EXPECT_TRUE(std::filesystem::exists(vault)) << vault;
}

void AFreshStartHasNoSessionAndNothingPending(BuiltInInterface& page) {
  DefineCallHelper(page.view);
  const json first = CallFromPage(page.view, "desktop_status");
  EXPECT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["result"]["session_valid"], false);
  EXPECT_EQ(first["result"]["pending"], 0);
}

// None is answered with the not-found failure.
void EveryCommandOfTheTableIsReachable(BuiltInInterface& page) {
  DefineCallHelper(page.view);
  for (const Command& command : AllCommands()) {
    const json answer = CallFromPage(page.view, std::string(command.name));
    SCOPED_TRACE(std::string(command.name) + ": " + answer.dump());
    ASSERT_TRUE(answer.is_object());
    if (answer["ok"] == false) {
      EXPECT_EQ(answer["type"], "string");
      EXPECT_NE(answer["error"], CommandNotFound(command.name));
    }
  }
}

void CommandNamesMatchOnlyExactly(BuiltInInterface& page) {
  DefineCallHelper(page.view);
  EXPECT_EQ(
      CallFromPage(page.view, "Desktop_Status"),
      json({{"ok", false}, {"type", "string"}, {"error", CommandNotFound("Desktop_Status")}}));
}

void ASignInWithoutItsInputIsRefused(BuiltInInterface& page) {
  DefineCallHelper(page.view);
  EXPECT_EQ(CallFromPage(page.view, "desktop_login")["error"],
            "invalid args `input` for command `desktop_login`: missing required key input");
}

// The cloud port is closed, so the connection check says false and never fails.
void TwoConnectionChecksAtOnceBothAnswerOffline(BuiltInInterface& page) {
  DefineCallHelper(page.view);
  EXPECT_EQ(RunInPage(page.view, R"js(
      return await Promise.all([window.__call('check_connection'), window.__call('check_connection')]);)js"),
            json({{{"ok", true}, {"result", false}}, {{"ok", true}, {"result", false}}}));
}

void TwoRefreshesAtOnceBothFailWithAText(BuiltInInterface& page) {
  DefineCallHelper(page.view);
  const json refreshes = RunInPage(page.view, R"js(
      return await Promise.all([window.__call('refresh_workspace'), window.__call('refresh_workspace')]);)js");
  for (const json& answer : refreshes) {
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["type"], "string");
  }
}

// What a person sees: the interface, given a moment to draw; kept as an artifact of the run.
void ASnapshotShowsTheWholeInterface(BuiltInInterface& page) {
  SpinFor(2s);
  std::filesystem::create_directories(kArtifacts);
  const auto shot =
      testing::SaveSnapshot(page.view, (kArtifacts / "desktop-window-interface.png").string());
  EXPECT_EQ(shot, (std::pair<int, int>{1280, 820}));
}

constexpr testing::PageBehaviour<BuiltInInterface> kBuiltInInterfaceBehaviours[] = {
    {"TheVaultIsInTheApplicationDataFolder", &TheVaultIsInTheApplicationDataFolder},
    {"AFreshStartHasNoSessionAndNothingPending", &AFreshStartHasNoSessionAndNothingPending},
    {"EveryCommandOfTheTableIsReachable", &EveryCommandOfTheTableIsReachable},
    {"CommandNamesMatchOnlyExactly", &CommandNamesMatchOnlyExactly},
    {"ASignInWithoutItsInputIsRefused", &ASignInWithoutItsInputIsRefused},
    {"TwoConnectionChecksAtOnceBothAnswerOffline", &TwoConnectionChecksAtOnceBothAnswerOffline},
    {"TwoRefreshesAtOnceBothFailWithAText", &TwoRefreshesAtOnceBothFailWithAText},
    {"ASnapshotShowsTheWholeInterface", &ASnapshotShowsTheWholeInterface},
};
[[maybe_unused]] const bool kBuiltInInterfaceRegistered =
    testing::RegisterSharedWindowSuite("BuiltInInterfaceWindow", kBuiltInInterfaceBehaviours);

// ---------------------------------------------------------------------------------------
// The built-in interface with script planted in its page the ways an injection would bring
// it: none of it runs, while the interface, its images and styles, the host's bridge and
// link scripts all keep working, and the page can reach no address of its own accord. In
// one shared window.

// The built-in interface's files, with the planted script and style in its index page.
testing::Files InterfaceWithPlantedScript() {
  const AssetSet& real = EmbeddedUiAssets();
  testing::Files files;
  for (const EmbeddedAsset& asset : real.assets) {
    files[std::string(asset.path)] = real.Lookup(asset.path).value();
  }
  std::string& index = files.at("/index.html");
  index.insert(index.find("</head>"),
               "<script>window.__planted = 'inline';</script>"
               "<script src=\"data:text/javascript,window.__planted='data'\"></script>");
  index.insert(index.find("</body>"),
               "<img src=\"/no-such-image.png\" onerror=\"window.__planted='handler'\">"
               "<div style=\"display:none\" id=\"planted-style\"></div>");
  return files;
}

struct PlantedScriptPage {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  testing::MadeAssetSet planted{InterfaceWithPlantedScript()};
  TempFolder data;
  int cloud_port = ClosedLoopbackPort();
  std::vector<std::string> opened;  // what the link opener handed to the system, in order

  DesktopHooks Hooks() {
    const AssetSet& real = EmbeddedUiAssets();
    planted.SetScriptHashes({real.script_hashes.begin(), real.script_hashes.end()});
    DesktopHooks hooks;
    hooks.assets = &planted.set();
    hooks.data_folder = data.path() / "vault";
    hooks.cloud_url = "http://127.0.0.1:" + std::to_string(cloud_port);
    hooks.open_with_system = [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    };
    return hooks;
  }
};

void DrawsItsSignInScreenWithItsLogoAndStyleSheet(PlantedScriptPage& page) {
  ASSERT_TRUE(SpinUntil([&] {
    return RunInPage(page.view,
                     "return document.querySelector('.auth-logo')?.complete === true;") == true;
  }));
  EXPECT_GT(RunInPage(page.view, "return document.querySelector('.auth-logo').naturalWidth;"), 0);
  EXPECT_EQ(RunInPage(page.view, R"js(
      return getComputedStyle(document.querySelector('.auth-shell')).display !== 'block';)js"),
            true);
}

void APlantedStyleAttributeDoesNotApply(PlantedScriptPage& page) {
  EXPECT_EQ(RunInPage(page.view, R"js(
      return getComputedStyle(document.getElementById('planted-style')).display;)js"),
            "block");
}

void NoPlantedScriptRuns(PlantedScriptPage& page) {
  SpinFor(500ms);
  EXPECT_EQ(RunInPage(page.view, "return typeof window.__planted;"), "undefined");
}

void TheBridgeServesAHostCommand(PlantedScriptPage& page) {
  DefineCallHelper(page.view);
  const json answer = CallFromPage(page.view, "desktop_status");
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["result"]["pending"], 0);
}

void ANewWindowLinkStillGoesToTheSystem(PlantedScriptPage& page) {
  page.opened.clear();
  RunInPage(page.view, R"js(
      const a = document.createElement('a');
      a.href = 'https://example.com/help';
      a.target = '_blank';
      document.body.appendChild(a);
      a.click();
      return true;)js");
  SpinUntil([&] { return !page.opened.empty(); }, 10s);
  EXPECT_EQ(page.opened, std::vector<std::string>{"https://example.com/help"});
}

// Not to the cloud, not even to its own origin.
void ThePageConnectsNowhereOfItsOwn(PlantedScriptPage& page) {
  const std::string cloud = "http://127.0.0.1:" + std::to_string(page.cloud_port);
  EXPECT_EQ(RunInPage(page.view, "const targets = ['" + cloud + R"js(/health', '/index.html'];
      const out = [];
      for (const target of targets) {
        out.push(await fetch(target).then(() => 'fetched', (e) => e.name));
      }
      return out;)js"),
            json({"TypeError", "TypeError"}));
}

constexpr testing::PageBehaviour<PlantedScriptPage> kPlantedScriptBehaviours[] = {
    {"DrawsItsSignInScreenWithItsLogoAndStyleSheet", &DrawsItsSignInScreenWithItsLogoAndStyleSheet},
    {"APlantedStyleAttributeDoesNotApply", &APlantedStyleAttributeDoesNotApply},
    {"NoPlantedScriptRuns", &NoPlantedScriptRuns},
    {"TheBridgeServesAHostCommand", &TheBridgeServesAHostCommand},
    {"ANewWindowLinkStillGoesToTheSystem", &ANewWindowLinkStillGoesToTheSystem},
    {"ThePageConnectsNowhereOfItsOwn", &ThePageConnectsNowhereOfItsOwn},
};
[[maybe_unused]] const bool kPlantedScriptRegistered =
    testing::RegisterSharedWindowSuite("PlantedScriptWindow", kPlantedScriptBehaviours);

// ---------------------------------------------------------------------------------------
// Real input through the X server, one window per test.

// Browser zoom keys and Ctrl + scroll, typed for real through the X server, reach the page
// as ordinary events and never change the zoom.
TEST(DesktopWindow, NoZoomHotKeys) {
  TempFolder data;
  DesktopHooks hooks;
  hooks.assets = &testing::FixtureAssets();
  hooks.data_folder = data.path() / "vault";
  bool skipped = false;
  const int status = RunWithPage(hooks, [&](GtkWindow* window, WebKitWebView* view) {
    int zoom_changes = 0;
    g_signal_connect(view, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer count) {
                       ++*static_cast<int*>(count);
                     }),
                     &zoom_changes);
    RunInPage(view, R"js(
        window.seen = [];
        window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') window.seen.push(e.key); });
        window.addEventListener('wheel', (e) => { if (e.ctrlKey) window.seen.push('wheel'); });
        return true;)js");
    if (!testing::ClickMiddleOf(window)) {
      skipped = true;
      return;
    }
    testing::TypeWithControl(window, XK_equal, /*shifted=*/true);  // Ctrl + "+"
    testing::TypeWithControl(window, XK_equal, false);
    testing::TypeWithControl(window, XK_KP_Add, false);
    testing::TypeWithControl(window, XK_minus, false);
    testing::TypeWithControl(window, XK_KP_Subtract, false);
    testing::TypeWithControl(window, XK_0, false);
    testing::ScrollWithControl(window, 3);
    testing::ScrollWithControl(window, -2);
    const json seen = RunInPage(view, "return window.seen;");
    for (const char* key : {"+", "=", "-", "0", "wheel"}) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), key), seen.end())
          << key << " never arrived: " << seen;
    }
    EXPECT_EQ(zoom_changes, 0);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
    EXPECT_EQ(
        RunInPage(
            view,
            "return [window.devicePixelRatio, window.visualViewport.scale, window.innerWidth];"),
        json({1, 1, 1280}));
    // Whatever else would change the level, it goes straight back to 100 %.
    webkit_web_view_set_zoom_level(view, 2.0);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
  });
  EXPECT_EQ(status, 0);
  if (skipped && testing::XTestRequired()) FAIL() << "no XTest on this display under CI=true";
  if (skipped) GTEST_SKIP() << "no XTest on this display: real key presses cannot be sent";
}

// A file dragged from another program over the window: the page sees the drag go by but
// never gets the drop (the window takes it).
TEST(DesktopWindow, FilesDroppedOnTheWindowNeverReachThePage) {
  TempFolder data;
  DesktopHooks hooks;
  hooks.assets = &testing::FixtureAssets();
  hooks.data_folder = data.path() / "vault";
  const std::filesystem::path ready = data.path() / "dragged-file.txt";
  bool skipped = false;
  const int status = RunWithPage(hooks, [&](GtkWindow* window, WebKitWebView* view) {
    RunInPage(view, R"js(
        window.seen = [];
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.addEventListener(type, (e) => {
            if (window.seen[window.seen.length - 1] !== type) window.seen.push(type);
            e.preventDefault();
          });
        }
        return true;)js");
    // The helper's window opens over the top-left corner of ours (there is no window
    // manager to place it elsewhere).
    const std::string ready_path = ready.string();
    char* argv[] = {const_cast<char*>(KELVORA_DRAG_SOURCE_HELPER),
                    const_cast<char*>(ready_path.c_str()), nullptr};
    GPid helper = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &helper, nullptr));
    const bool helper_ready =
        SpinUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(15));
    EXPECT_TRUE(helper_ready);
    if (helper_ready && !testing::DragOnScreen(window, 150, 100, 640, 500)) skipped = true;
    SpinFor(1s);
    kill(helper, SIGTERM);
    g_spawn_close_pid(helper);
    if (skipped) return;
    EXPECT_EQ(RunInPage(view, "return window.seen;"), json({"dragenter", "dragover"}));
  });
  EXPECT_EQ(status, 0);
  if (skipped && testing::XTestRequired()) FAIL() << "no XTest on this display under CI=true";
  if (skipped) GTEST_SKIP() << "no XTest on this display: a real drag cannot be made";
}

TEST(DesktopStartUp, AVaultThatCannotBeOpenedEndsTheProgramWithLocalDatabase) {
  TempFolder data;
  const std::filesystem::path blocker = data.path() / "a-file";
  std::ofstream(blocker) << "not a folder";
  DesktopHooks hooks;
  hooks.assets = &testing::FixtureAssets();
  hooks.data_folder = blocker / "vault";
  bool page_loaded = false;
  hooks.on_page_loaded = [&](GtkWindow*, WebKitWebView*) { page_loaded = true; };
  ::testing::internal::CaptureStderr();
  const int status = RunDesktop(hooks);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_TRUE(errors.starts_with("local database: ")) << errors;
  EXPECT_GT(errors.size(), std::string("local database: \n").size());
  EXPECT_FALSE(page_loaded);
  EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 0u);
}

TEST(DesktopStartUp, AContextThatCannotBeBuiltEndsWithStatus101) {
  DesktopHooks hooks;
  hooks.cloud_url = "ftp://cloud.example";
  ::testing::internal::CaptureStderr();
  const int status = RunDesktop(hooks);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(errors,
            "failed to build the generated application context during creation: the cloud base "
            "URL \"ftp://cloud.example\" is not an http:// or https:// URL\n");
}

}  // namespace
}  // namespace kelvora
