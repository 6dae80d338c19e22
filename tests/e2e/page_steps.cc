/*
 * Drives the interface inside a WebKit view by running script in it, and turns the answers into
 * gtest results that name the failed step. Creating a Page installs window.__e2e, whose observers
 * keep recording notices and the question on screen between steps; that record lives in the page
 * itself. WaitUntil polls, while Click and Type try once, so a caller waits for an element before
 * acting on it. To check what an action announces, call ForgetNotices, then act, then
 * WaitForNotices.
 */
#include "page_steps.h"

#include "page_driver.h"

namespace kelvora::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page side of the steps, defined once per page as window.__e2e. Only visible elements
// count, so a step never acts on something a person could not see.
constexpr std::string_view kPageHelpers = R"js(
  if (window.__e2e) return true;
  const visible = (element) => element.getClientRects().length > 0;
  const trimmed = (element) => element.textContent.trim();
  const matches = (selector, text) =>
    [...document.querySelectorAll(selector)]
      .filter(visible)
      .filter((element) => text === '' || trimmed(element) === text);
  const first = (selector) => matches(selector, '')[0];

  // Every text the notice line takes, in order, even one that a following load sequence
  // replaces a moment later.
  const notices = [];
  const noticeNow = () => first('.notice')?.textContent ?? null;
  const recordNotice = () => {
    const text = noticeNow();
    if (text !== null && notices[notices.length - 1] !== text) notices.push(text);
  };
  new MutationObserver(recordNotice)
    .observe(document.body, { subtree: true, childList: true, characterData: true });
  recordNotice();

  // The question on screen (an alertdialog) as it first showed: its text and where each of
  // its buttons lay, taken before the first paint; and the first change to either after that,
  // looked for at every change of the page while the question stays.
  let dialog = null;
  const dialogNow = () => {
    const shown = first('[role=alertdialog]');
    if (!shown) return null;
    const buttons = [...shown.querySelectorAll('button')].map((button) => {
      const box = button.getBoundingClientRect();
      return `${trimmed(button)} at ${Math.round(box.left)},${Math.round(box.top)}` +
             ` ${Math.round(box.width)}x${Math.round(box.height)}`;
    });
    return { text: trimmed(shown), buttons };
  };
  const followDialog = () => {
    const now = dialogNow();
    if (now === null) dialog = null;
    else if (dialog === null) dialog = { first: now, change: null };
    else if (dialog.change === null && JSON.stringify(now) !== JSON.stringify(dialog.first)) {
      dialog.change = { from: dialog.first, to: now };
    }
  };
  new MutationObserver(followDialog).observe(document.body,
    { subtree: true, childList: true, characterData: true, attributes: true });
  followDialog();

  const metric = (label) => {
    const card = matches('.metric-card', '')
      .find((element) => element.querySelector('span')?.textContent.trim() === label);
    return card?.querySelector('strong')?.textContent.trim() ?? null;
  };

  window.__e2e = {
    notices,
    text: (selector) => {
      const element = first(selector);
      return element ? trimmed(element) : null;
    },
    metric,
    click: (selector, text) => {
      const found = matches(selector, text);
      if (found.length !== 1) return `${found.length} elements match`;
      if (found[0].disabled) return 'the element is disabled';
      found[0].click();
      return '';
    },
    type: (selector, value) => {
      const found = matches(selector, '');
      if (found.length !== 1) return `${found.length} fields match`;
      const field = found[0];
      field.focus();
      // The prototype's setter, as the browser's own typing uses, so the interface's
      // handlers read the new value from the field.
      const prototype = Object.getPrototypeOf(field);
      Object.getOwnPropertyDescriptor(prototype, 'value').set.call(field, value);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
      return field.value === value ? '' : `the field holds "${field.value}"`;
    },
    dialogChange: () => (dialog === null ? 'no question is shown' : dialog.change),
    forgetNotices: () => {
      notices.length = 0;
      recordNotice();
    },
    noticesFollow: (expected) => {
      let at = 0;
      for (const text of notices) if (at < expected.length && text === expected[at]) at += 1;
      return at === expected.length && noticeNow() === expected[expected.length - 1];
    },
    settled: () =>
      document.fonts.status === 'loaded' &&
      [...document.images].every((image) => image.complete) &&
      document.getAnimations().every((animation) => animation.playState !== 'running'),
    describe: () => ({
      screen: first('.auth-shell') ? 'sign-in' : first('.app-shell') ? 'frame' : 'neither',
      notice: noticeNow(),
      notices_seen: notices,
      headings: matches('h1, h2, h3', '').map(trimmed),
      current_view: first('nav button.active .nav-label')?.textContent.trim() ?? null,
      sync_button: first('.top-actions button.primary')?.textContent.trim() ?? null,
      metrics: Object.fromEntries(matches('.metric-card', '').map((card) =>
        [card.querySelector('span')?.textContent.trim(), card.querySelector('strong')?.textContent.trim()])),
      register_line: first('.quick-head p:not(.eyebrow)')?.textContent.trim() ?? null,
      save_error: first('.save-error')?.textContent.trim() ?? null,
      dialog: first('[role=alertdialog]')?.textContent.trim() ?? null,
    }),
  };
  return true;
)js";

// Turns text into a quoted script literal by way of JSON, so quotes and backslashes in a selector
// or value cannot end the literal early: a"b becomes "a\"b". The text must be valid UTF-8, or
// dump() throws.
std::string Quoted(std::string_view text) { return json(text).dump(); }

}  // namespace

// The page needs its body by now, since the observers attach to it. A second Page on the same
// document finds window.__e2e in place and shares its record of notices instead of starting
// another.
Page::Page(WebKitWebView* view) : view_(view) {
  testing::RunInPage(view_, std::string{kPageHelpers});
}

// Takes one expression, not statements. The parentheses also let it begin on a new line, where a
// bare return would end early and give undefined.
json Page::Evaluate(std::string_view expression) {
  return testing::RunInPage(view_, "return (" + std::string{expression} + ");");
}

std::string Page::Describe() { return Evaluate("window.__e2e.describe()").dump(2); }

::testing::AssertionResult Page::WaitUntil(std::string_view step, std::string_view condition,
                                           std::chrono::seconds patience) {
  // A condition that throws is a mistake in the test, not a page that is not ready yet.
  const std::string probe = "try { return { holds: Boolean(" + std::string{condition} +
                            ") }; } catch (error) { return { error: String(error) }; }";
  // A steady clock keeps the wait the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    const json answer = testing::RunInPage(view_, probe);
    // Anything but an object means that the probe itself gave no result, so the wait ends here
    // instead of using up its patience.
    if (!answer.is_object()) {
      return ::testing::AssertionFailure() << "step \"" << step << "\": the page did not answer";
    }
    // A condition must therefore allow for elements that are not there yet: reading .value of a
    // missing element throws and fails the step at once, while ?. gives undefined and the wait
    // goes on.
    if (answer.contains("error")) {
      return ::testing::AssertionFailure()
             << "step \"" << step << "\": the condition " << condition
             << " cannot be evaluated: " << answer["error"].get<std::string>();
    }
    if (answer.value("holds", false)) return ::testing::AssertionSuccess();
    // Checked after the probe, so a condition is tried at least once even with no patience. With 1
    // s, a probe that fails at 0.95 s is followed by one more at about 1.05 s before the step
    // fails.
    if (std::chrono::steady_clock::now() > deadline) break;
    testing::SpinFor(100ms);
  }
  return ::testing::AssertionFailure()
         << "step \"" << step << "\" did not happen within " << patience.count()
         << " s: waited for " << condition << "\nThe page showed: " << Describe();
}

::testing::AssertionResult Page::Click(std::string_view step, std::string_view selector,
                                       std::string_view text) {
  // The page answers with an empty string when it clicked and with a reason when it did not.
  // Exactly one visible element must match and be enabled: two buttons with the same text give "2
  // elements match". An empty text accepts whatever the element says.
  const json outcome =
      Evaluate("window.__e2e.click(" + Quoted(selector) + ", " + Quoted(text) + ")");
  // A null answer is not equal to the empty string, so it counts as a failure too.
  if (outcome == "") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "step \"" << step << "\": cannot click " << selector
         << (text.empty() ? "" : " \"" + std::string{text} + "\"") << ": " << outcome.dump()
         << "\nThe page showed: " << Describe();
}

::testing::AssertionResult Page::Type(std::string_view step, std::string_view selector,
                                      std::string_view value) {
  // The value replaces what the field held and is then read back. A number field that refuses
  // "abc" ends up empty, which comes back as a reason rather than passing unnoticed.
  const json outcome =
      Evaluate("window.__e2e.type(" + Quoted(selector) + ", " + Quoted(value) + ")");
  if (outcome == "") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "step \"" << step << "\": cannot type into " << selector << ": " << outcome.dump()
         << "\nThe page showed: " << Describe();
}

// Reads the first visible match, where Click insists on a single one. No match gives nullopt; an
// element with blank text gives an empty string.
std::optional<std::string> Page::Text(std::string_view selector) {
  const json text = Evaluate("window.__e2e.text(" + Quoted(selector) + ")");
  if (!text.is_string()) return std::nullopt;
  return text.get<std::string>();
}

// The notice on screen at this moment is recorded again as the first entry. Call this before the
// action: called afterwards, it could drop a notice that has already come and gone.
void Page::ForgetNotices() { Evaluate("window.__e2e.forgetNotices()"); }

::testing::AssertionResult Page::WaitForNotices(std::string_view step,
                                                const std::vector<std::string>& in_order) {
  // Other notices may come between the expected ones, but the last expected one must still be on
  // screen: A, X, B satisfies {A, B} while B shows. The same text twice in a row is recorded once,
  // so {A, A} needs another notice in between. An empty list never holds and runs out of patience.
  return WaitUntil(step, "window.__e2e.noticesFollow(" + json(in_order).dump() + ")");
}

::testing::AssertionResult Page::SignIn(std::string_view email, std::string_view password) {
  if (auto shown = WaitUntil("see the sign-in screen",
                             "window.__e2e.text('.auth-card h2') === 'Authorize this computer'");
      !shown) {
    return shown;
  }
  if (auto typed = Type("type the school email", "input[name=email]", email); !typed) return typed;
  if (auto typed = Type("type the password", "input[name=password]", password); !typed) {
    return typed;
  }
  // Placed just before the click so that notices from an earlier sign-in, apart from one still
  // showing, cannot count for this one.
  ForgetNotices();
  if (auto sent = Click("submit the sign-in form", "form button[type=submit]", "Securely sign in");
      !sent) {
    return sent;
  }
  return WaitForNotices("sign in", {std::string{kAuthorizing}, std::string{kReady}});
}

::testing::AssertionResult Page::DialogHeldStill(std::string_view step) {
  // Waiting for fonts, images and animations first gives late movement time to happen before the
  // record is read.
  if (auto settled = WaitUntil(step, "window.__e2e.settled()"); !settled) return settled;
  // Null means that the question is shown and has not changed. A string says that there is none,
  // and an object holds its first and changed forms; both fail the step. A question that closes
  // and opens again is compared with its newest first appearance.
  const json change = Evaluate("window.__e2e.dialogChange()");
  if (change.is_null()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "step \"" << step << "\": the question changed after it showed: " << change.dump(2)
         << "\nThe page showed: " << Describe();
}

::testing::AssertionResult Page::Screenshot(std::string_view step,
                                            const std::filesystem::path& file) {
  // Without this wait the picture could catch a half-run animation or a font still loading.
  if (auto settled = WaitUntil(step, "window.__e2e.settled()"); !settled) return settled;
  const auto [width, height] = testing::SaveSnapshot(view_, file.string());
  if (width == 0 || height == 0 || !std::filesystem::exists(file)) {
    return ::testing::AssertionFailure()
           << "step \"" << step << "\": the window could not be saved as " << file;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kelvora::e2e
