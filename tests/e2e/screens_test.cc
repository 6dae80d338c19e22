// The program's screens as a person sees them, in the real window at its default size
// (1280 x 820) and at its minimum size (980 x 680), against the reference cloud: the sign-in
// screen, the dashboard, the register, the draft scores and the Sync Centre are saved as
// pictures into the build's test artifacts, and the page itself is asked (not the pixels)
// whether the working controls lie inside the window without scrolling, whether the text is
// drawn in Inter, and whether the register's P, A and E keys and Enter in the score field
// record work as the buttons do. Keys are real key presses through the X server.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "demo_school.h"
#include "page_driver.h"
#include "page_steps.h"
#include "program_run.h"
#include "reference_cloud.h"
#include "support/temp_folder.h"

namespace kelvora::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace demo = kelvora::cloud_demo;

const fs::path kArtifacts = KELVORA_SCREENS_ARTIFACTS_DIR;
const fs::path kCloudBinary = KELVORA_CLOUD_DEMO_BINARY;

struct WindowSize {
  int width;
  int height;
  std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The window's default size and its minimum size.
constexpr WindowSize kSizes[] = {{1280, 820}, {980, 680}};

// The selectors (first visible match each) that do not lie wholly inside the viewport, and
// a scrolled content column, each as a line of text; an empty list when all is in view.
std::string OutOfView(const std::vector<std::string>& selectors) {
  return R"js(((selectors) => {
    const problems = [];
    const content = document.querySelector('.content');
    if (content && content.scrollTop !== 0) problems.push(`content scrolled by ${content.scrollTop}px`);
    for (const selector of selectors) {
      const element = [...document.querySelectorAll(selector)]
        .find((candidate) => candidate.getClientRects().length > 0);
      if (!element) { problems.push(`${selector}: not shown`); continue; }
      const box = element.getBoundingClientRect();
      if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) {
        problems.push(`${selector}: ${Math.round(box.left)},${Math.round(box.top)} to ` +
                      `${Math.round(box.right)},${Math.round(box.bottom)} in ${innerWidth}x${innerHeight}`);
      }
    }
    return problems;
  }))js" +
         std::string{"("} + json(selectors).dump() + ")";
}

// The font the page draws with: the body's family, and the weights of Inter that are loaded.
constexpr std::string_view kFontInUse = R"js((() => {
    const inter = [...document.fonts].filter((face) => face.family.replace(/["']/g, '') === 'Inter');
    return {
      family: getComputedStyle(document.body).fontFamily,
      loaded: inter.filter((face) => face.status === 'loaded').map((face) => face.weight).sort(),
    };
  })())js";

// How many lines the first visible match of `selector` takes.
std::string LinesOf(std::string_view selector) {
  return "(() => { const element = document.querySelector(" + Js(selector) +
         "); const style = getComputedStyle(element);"
         " const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;"
         " return Math.round(element.getBoundingClientRect().height / line); })()";
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(kArtifacts); }

  // Gives the window `size` as a window manager would, and waits until the page has it.
  static ::testing::AssertionResult ResizeTo(Page& page, GtkWindow* window, WindowSize size) {
    testing::ResizeWithTheServer(window, size.width, size.height);
    return page.WaitUntil("give the window " + size.Name(),
                          "innerWidth === " + std::to_string(size.width) +
                              " && innerHeight === " + std::to_string(size.height),
                          std::chrono::seconds(10));
  }

  // At each window size: saves the screen as <screen>-<size>.png, checks that `in_view` lies
  // inside the window unscrolled, and that the text is drawn in Inter.
  static void CheckScreen(Page& page, GtkWindow* window, std::string_view screen,
                          const std::vector<std::string>& in_view) {
    for (const WindowSize size : kSizes) {
      SCOPED_TRACE(std::string{screen} + " at " + size.Name());
      ASSERT_TRUE(ResizeTo(page, window, size));
      ASSERT_TRUE(page.Screenshot("photograph the " + std::string{screen},
                                  kArtifacts / (std::string{screen} + "-" + size.Name() + ".png")));
      EXPECT_EQ(page.Evaluate(OutOfView(in_view)), json::array())
          << "the " << screen << " needs scrolling to reach its controls";
      const json font = page.Evaluate(kFontInUse);
      EXPECT_TRUE(font["family"].get<std::string>().starts_with("Inter"))
          << "body font: " << font["family"];
      for (const std::string weight : {"400", "700"}) {
        EXPECT_NE(std::ranges::find(font["loaded"], json(weight)), font["loaded"].end())
            << "Inter " << weight << " is not loaded; loaded: " << font["loaded"];
      }
    }
  }

  testing::TempFolder folder_;
};

TEST_F(Screens, FitBothWindowSizesInInterAndTakeQuickEntryKeys) {
  auto started = ReferenceCloud::Start(kCloudBinary, folder_.path() / "cloud-state.json", 0,
                                       folder_.path() / "cloud");
  ASSERT_TRUE(started) << "step \"start the reference cloud\": " << started.error();
  ReferenceCloud cloud = std::move(*started);

  const int status = RunProgram(
      {.data_folder = folder_.path() / "vault", .cloud_url = cloud.base_url()},
      [&](WebKitWebView* view) {
        Page page(view);
        GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));

        // Sign-in screen: the brand heading keeps to two lines for each of its two phrases.
        ASSERT_TRUE(page.WaitUntil("see the sign-in screen",
                                   "window.__e2e.text('.auth-card h2') === "
                                   "'Authorize this computer'"));
        CheckScreen(page, window, "sign-in", {".brand-pane h1"});
        ASSERT_TRUE(ResizeTo(page, window, kSizes[0]));
        EXPECT_LE(page.Evaluate(LinesOf(".brand-pane h1")), 4)
            << "\"Work seamlessly.\" / \"Online or offline.\" take more than two lines each";

        ASSERT_TRUE(page.Type("type the school email", "input[name=email]",
                              std::string{demo::kTeacherOneEmail}));
        ASSERT_TRUE(page.Type("type the password", "input[name=password]",
                              std::string{demo::DemoPasswords::kDefaultTeacherOne}));
        ASSERT_TRUE(page.Click("sign in", "form button[type=submit]", "Securely sign in"));
        ASSERT_TRUE(page.WaitUntil("see the dashboard with the only class chosen",
                                   "window.__e2e.text('.welcome h2') !== null"
                                   " && window.__e2e.metric('Learners in focus') !== '0'"
                                   " && window.__e2e.text('.top-bar .eyebrow') === "
                                   "'CONNECTED WORKSPACE'"));
        CheckScreen(page, window, "dashboard", {".welcome h2"});
        EXPECT_EQ(page.Evaluate(LinesOf(".school-mini strong")), 1);

        // The register: the learner and the three statuses in view at both sizes.
        ASSERT_TRUE(page.Click("open Attendance", "nav .nav-label", "Attendance"));
        ASSERT_TRUE(
            page.WaitUntil("see the register", "window.__e2e.text('.learner-card h3') !== null"));
        const std::vector<std::string> register_card = {
            ".learner-card h3", ".attendance-options button.present",
            ".attendance-options button.absent", ".attendance-options button.excused",
            ".quick-footer"};
        CheckScreen(page, window, "register", register_card);
        // The register's line begins with the number of learners still to be marked.
        const auto remaining = [&] {
          return std::atoi(page.Text(".quick-head p:not(.eyebrow)").value_or("0").c_str());
        };
        const auto remain = [](int count) {
          return "window.__e2e.text('.quick-head p:not(.eyebrow)')?.startsWith('" +
                 std::to_string(count) + " of ')";
        };
        const int waiting = remaining();
        ASSERT_GE(waiting, 5) << "the register needs five learners waiting for today";
        EXPECT_EQ(page.Evaluate("[...document.querySelectorAll('.attendance-options button')]"
                                ".map((button) => button.getAttribute('aria-keyshortcuts'))"),
                  json({"P", "A", "E"}));

        // P marks the current learner Present exactly as the button would, at the smaller size,
        // and the next learner's buttons are then in view.
        ASSERT_TRUE(ResizeTo(page, window, kSizes[1]));
        page.Evaluate("document.activeElement?.blur(), true");
        const std::string first = page.Text(".learner-card h3").value_or("");
        page.ForgetNotices();
        ASSERT_TRUE(testing::PressKey(window, XK_p)) << "no XTest: real keys cannot be sent";
        ASSERT_TRUE(page.WaitForNotices(
            "see P mark the first learner present",
            {first + " marked present. Saved locally as desktop- and queued safely.",
             "Workspace is synchronized with Kelvora Cloud."}));
        ASSERT_TRUE(page.WaitUntil("see the next learner",
                                   remain(waiting - 1) + " && ![null, " + Js(first) +
                                       "].includes(window.__e2e.text('.learner-card h3'))"));
        ASSERT_TRUE(page.Screenshot("photograph the register after a key",
                                    kArtifacts / "register-after-key-980x680.png"));
        EXPECT_EQ(page.Evaluate(OutOfView(register_card)), json::array())
            << "the next learner's buttons are out of view after a mark";

        // A and E pressed back to back: two learners, one mark each, in the order pressed,
        // however long the first save takes.
        const std::string second = page.Text(".learner-card h3").value_or("");
        page.ForgetNotices();
        ASSERT_TRUE(testing::PressKey(window, XK_a));
        ASSERT_TRUE(testing::PressKey(window, XK_e));
        ASSERT_TRUE(page.WaitUntil(
            "see A mark the second learner and E the third",
            "(() => { const n = window.__e2e.notices;"
            " const absent = n.indexOf(" +
                Js(second + " marked absent. Saved locally as desktop- and queued safely.") +
                "); const excused = n.findIndex((text) => / marked excused\\. /.test(text) && !"
                "text.startsWith(" +
                Js(second + " ") + ")); return absent >= 0 && excused > absent; })()"));
        EXPECT_EQ(page.Evaluate("window.__e2e.notices.filter((text) => text.startsWith(" +
                                Js(second + " marked") + ")).length"),
                  1)
            << "the second learner was marked more than once";

        ASSERT_TRUE(page.WaitUntil("see the fourth learner", remain(waiting - 3)));

        // Keys typed into the date field belong to the field.
        const std::string fourth = page.Text(".learner-card h3").value_or("");
        page.ForgetNotices();
        ASSERT_TRUE(page.Evaluate("document.querySelector('.calendar-date input').focus(), "
                                  "document.activeElement.matches('.calendar-date input')")
                        .get<bool>());
        const std::string in_date_field = "document.activeElement.matches('.calendar-date input')";
        ASSERT_TRUE(testing::PressKey(window, XK_p));
        EXPECT_TRUE(page.Evaluate(in_date_field).get<bool>()) << "P took the date field's focus";
        ASSERT_TRUE(testing::PressKey(window, XK_a));
        EXPECT_TRUE(page.Evaluate(in_date_field).get<bool>()) << "A took the date field's focus";
        page.Evaluate("document.activeElement.blur(), true");
        ASSERT_TRUE(testing::PressKey(window, XK_e));
        ASSERT_TRUE(page.WaitForNotices(
            "see only E, pressed outside the date field, mark the fourth learner",
            {fourth + " marked excused. Saved locally as desktop- and queued safely.",
             "Workspace is synchronized with Kelvora Cloud."}));
        ASSERT_TRUE(page.WaitUntil("see the fifth learner", remain(waiting - 4)));
        EXPECT_EQ(page.Evaluate("window.__e2e.notices.filter((text) => / marked (present|absent)\\."
                                "/.test(text)).length"),
                  0)
            << "a key typed into the date field recorded attendance";

        // Draft scores: the learner, both choices, the score field and the button in view;
        // Enter in the score field saves and moves on.
        ASSERT_TRUE(page.Click("open Draft scores", "nav .nav-label", "Draft scores"));
        ASSERT_TRUE(page.WaitUntil("see the draft-score entry",
                                   "window.__e2e.text('.score-card h3') !== null"));
        CheckScreen(page, window, "draft-scores",
                    {".score-card h3", ".score-quick-form select",
                     ".score-quick-form label:nth-of-type(2) select",
                     ".score-quick-form input[type=number]", ".score-quick-form button.primary"});
        const std::string scored = page.Text(".score-card h3").value_or("");
        ASSERT_TRUE(page.Type("type a score", ".score-quick-form input[type=number]", "12.5"));
        page.ForgetNotices();
        ASSERT_TRUE(testing::PressKey(window, XK_Return));
        ASSERT_TRUE(page.WaitForNotices("see Enter save the score",
                                        {"Draft score saved for " + scored +
                                             " as desktop-. Server rules apply when synchronized.",
                                         "Workspace is synchronized with Kelvora Cloud."}));
        ASSERT_TRUE(page.WaitUntil(
            "see the next learner with an empty, focused score field",
            "window.__e2e.text('.quick-head p:not(.eyebrow)')?.startsWith('2 of ')"
            " && document.activeElement.matches('.score-quick-form input[type=number]')"
            " && document.activeElement.value === ''"));

        // Sync Centre: the device facts keep to their columns.
        ASSERT_TRUE(page.Click("open the Sync Centre", "nav .nav-label", "Sync Centre"));
        ASSERT_TRUE(page.WaitUntil("see the Sync Centre",
                                   "window.__e2e.metric('Waiting to sync') === '5'"));
        // Its own Sync now too, below the counts, at both sizes.
        CheckScreen(page, window, "sync-centre", {".sync-cards", ".sync-centre > button.primary"});
        EXPECT_EQ(page.Evaluate(LinesOf(".device-info dt:nth-of-type(2)")), 1)
            << "\"Offline authorization\" wraps in its column";
      });
  EXPECT_EQ(status, 0) << "the program ended with status " << status;
  const auto stopped = cloud.Stop();
  EXPECT_TRUE(stopped) << "step \"stop the reference cloud\": " << stopped.error();
}

}  // namespace
}  // namespace kelvora::e2e
