// What a person does in the real interface, for end-to-end tests: wait until the page shows
// something, click and type (DOM events dispatched in the page, which the interface's own
// handlers receive as they would a person's), follow the header's notice line, and save
// what the window shows.
//
// Every step is named by the caller. A step that does not happen within its patience fails
// with that name and a short account of what the page showed instead, so a failing run says
// where the day went wrong. Waits poll the page while the program keeps running; nothing
// relies on a fixed delay. Main thread only, while the program runs.
#pragma once

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::e2e {

// Long enough for a slow, loaded 2-core machine; a working run takes a fraction of it.
inline constexpr std::chrono::seconds kPatience{60};

// Notices of the interface that more than one day waits for.
inline constexpr std::string_view kAuthorizing = "Authorizing this Windows device...";
inline constexpr std::string_view kReady = "This computer is ready for Kelvora Desktop.";
inline constexpr std::string_view kSynchronized = "Workspace is synchronized with Kelvora Cloud.";

// A text as a JavaScript string literal.
inline std::string Js(std::string_view text) { return nlohmann::json(text).dump(); }

// The condition that the frame's metric card named `label` shows `value`.
inline std::string MetricIs(std::string_view label, std::string_view value) {
  return "window.__e2e.metric(" + Js(label) + ") === " + Js(value);
}

class Page {
 public:
  // Installs the helpers this class uses into the loaded page, including the recorder of
  // notices, which follows the notice line from then on.
  explicit Page(WebKitWebView* view);

  // Waits until the JavaScript expression `condition` is true in the page.
  ::testing::AssertionResult WaitUntil(std::string_view step, std::string_view condition,
                                       std::chrono::seconds patience = kPatience);

  // Clicks the one visible element that matches `selector` and whose trimmed text is `text`
  // (any text when `text` is empty). No match, several matches or a disabled element fail.
  ::testing::AssertionResult Click(std::string_view step, std::string_view selector,
                                   std::string_view text = {});

  // Puts `value` into the one visible field that matches `selector`, then sends the input
  // and change events that typing and leaving the field would.
  ::testing::AssertionResult Type(std::string_view step, std::string_view selector,
                                  std::string_view value);

  // The trimmed text of the first visible element that matches `selector`, if there is one.
  std::optional<std::string> Text(std::string_view selector);

  // The value of a JavaScript expression, through JSON.
  nlohmann::json Evaluate(std::string_view expression);

  // Forgets the notices seen so far; the recorder starts again from the one shown now.
  void ForgetNotices();
  // Waits until the notices seen include `in_order` in that order (others may come between)
  // and the notice shown now is the last of them.
  ::testing::AssertionResult WaitForNotices(std::string_view step,
                                            const std::vector<std::string>& in_order);

  // From the sign-in screen: types `email` and `password`, submits, and waits for the
  // sign-in's notices (authorizing, then ready).
  ::testing::AssertionResult SignIn(std::string_view email, std::string_view password);

  // Waits until images, fonts and animations have settled, then checks that the question on
  // screen (the alertdialog) still reads as it did when it showed, each of its buttons where
  // it was, so that nothing in it moved under the pointer.
  ::testing::AssertionResult DialogHeldStill(std::string_view step);

  // Waits until images, fonts and animations have settled, then saves what the window shows
  // as a PNG.
  ::testing::AssertionResult Screenshot(std::string_view step, const std::filesystem::path& file);

  // A short account of the page for failure messages: screen, notices, headings, view,
  // header Sync button, metrics, register line, dialog.
  std::string Describe();

 private:
  WebKitWebView* view_;
};

}  // namespace kelvora::e2e
