// The pieces of start-up that need no window: the large-stack context thread, the built-in
// configuration, and which drops the window takes from the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include "cloud_url.h"
#include "shell/desktop/app_config.h"
#include "shell/desktop/large_stack_thread.h"
#include "shell/desktop/window_guards.h"

namespace kelvora {
namespace {

TEST(ContextThread, RunsTheWorkOnANamedThreadWithAnEightMebibyteStackAndWaits) {
  std::size_t stack_size = 0;
  std::string name;
  pthread_t runner{};
  // The lambda fills the locals above by reference, and the test reads them without a lock. That
  // is sound only because RunOnLargeStack returns after the work has ended.
  auto ran = RunOnLargeStack("kelvora-context", kContextStackBytes, [&] {
    // pthread_getattr_np describes the running thread as it was really created, so the size comes
    // from the system and not from the argument passed in. The filled attributes must be destroyed
    // after use.
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    // Linux limits a thread name to 16 bytes with its terminator. "kelvora-context" has 15
    // characters and just fits; a longer name could not be set whole.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
    runner = pthread_self();
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(kContextStackBytes, 8u * 1024 * 1024);
  // At least, not equal: the system may report a larger stack than was asked for.
  EXPECT_GE(stack_size, kContextStackBytes);
  EXPECT_EQ(name, "kelvora-context");
  EXPECT_FALSE(pthread_equal(runner, pthread_self()));
}

TEST(ContextThread, AThreadThatCannotBeMadeIsReportedAndTheWorkNeverRuns) {
  bool ran_work = false;
  // 2^50 bytes divided by 2^20 bytes per MiB is 2^30, the 1073741824MiB expected in the message
  // below.
  const std::size_t impossible = std::size_t{1} << 50;  // a 1 PiB stack
  auto ran = RunOnLargeStack("kelvora-context", impossible, [&] { ran_work = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().starts_with("unable to create thread with 1073741824MiB stack: "))
      << ran.error();
  // Something must follow the prefix, so the message also has to carry a reason.
  EXPECT_GT(ran.error().size(),
            std::string("unable to create thread with 1073741824MiB stack: ").size());
  EXPECT_FALSE(ran_work);
}

// Without overrides the program serves its embedded interface, whose window page exists, and
// talks to the cloud built in at configure time.
TEST(AppConfig, WithoutOverridesUsesTheEmbeddedInterfaceAndTheBuiltInCloud) {
  auto config = BuildAppConfig({});
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->assets, &EmbeddedUiAssets());
  // The page is configured without the leading slash that the names in the asset set begin with.
  EXPECT_TRUE(EmbeddedUiAssets().Lookup("/" + config->window.page).has_value());
  // The address given at configure time may end in slashes, which the configuration drops, so the
  // expected value is trimmed the same way.
  std::string built_in(kBuiltInCloudUrl);
  while (built_in.ends_with('/')) built_in.pop_back();
  EXPECT_EQ(config->service.base_url, built_in);
}

TEST(AppConfig, CloudUrlOverridesAreCheckedAndTrimmed) {
  const std::pair<const char*, const char*> accepted[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://cloud.example//", "https://cloud.example"},
  };
  for (const auto& [url, base] : accepted) {
    auto config = BuildAppConfig(
        ConfigOverrides{.assets = nullptr, .cloud_url = url, .trusted_roots_pem = {}});
    ASSERT_TRUE(config.has_value()) << url << ": " << config.error();
    EXPECT_EQ(config->service.base_url, base);
  }
  // Refused in turn: another scheme, no scheme, no host, a path, a query, and an empty override,
  // which is an error and does not fall back to the built-in address.
  for (const char* url :
       {"ftp://cloud.example", "cloud.example", "http://", "https://x/api", "http://x?y", ""}) {
    auto config = BuildAppConfig(
        ConfigOverrides{.assets = nullptr, .cloud_url = url, .trusted_roots_pem = {}});
    EXPECT_FALSE(config.has_value()) << url;
  }
}

// The caller owns the returned formats and must unref them; the last call also frees the builder.
// An empty list gives formats that contain no type.
GdkContentFormats* Formats(std::initializer_list<const char*> mime_types) {
  GdkContentFormatsBuilder* builder = gdk_content_formats_builder_new();
  for (const char* mime : mime_types) gdk_content_formats_builder_add_mime_type(builder, mime);
  return gdk_content_formats_builder_free_to_formats(builder);
}

TEST(WindowDrops, FilesFromOtherProgramsAreTakenEverythingElseIsThePages) {
  struct Case {
    // An initializer_list only points at its elements. They live as long as `cases` because the
    // table is initialised in place; a Case built elsewhere and copied in would be left dangling.
    std::initializer_list<const char*> mime_types;
    bool from_this_program;
    bool taken;
  };
  const Case cases[] = {
      {{"text/uri-list"}, false, true},
      {{"text/plain;charset=utf-8", "text/uri-list"}, false, true},
      {{"text/uri-list"}, true, false},  // a link dragged inside the page
      {{"text/plain;charset=utf-8"}, false, false},
      {{"text/html"}, false, false},
      {{"image/png"}, false, false},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    GdkContentFormats* formats = Formats(c.mime_types);
    EXPECT_EQ(ShouldTakeDrop(formats, c.from_this_program), c.taken)
        << gdk_content_formats_to_string(formats) << " local=" << c.from_this_program;
    gdk_content_formats_unref(formats);
  }
  // A drop that offers no formats object at all is left to the page as well.
  EXPECT_FALSE(ShouldTakeDrop(nullptr, false));
}

}  // namespace
}  // namespace kelvora
