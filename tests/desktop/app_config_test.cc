// The built-in configuration: the embedded interface and the cloud fixed at configure time,
// and the checks on a cloud address given instead.
#include "shell/desktop/app_config.h"

#include <gtest/gtest.h>

#include "cloud_url.h"

namespace kelvora {
namespace {

// Without overrides the program serves its embedded interface, whose window page exists, and
// talks to the cloud built in at configure time.
TEST(AppConfig, WithoutOverridesUsesTheEmbeddedInterfaceAndTheBuiltInCloud) {
  auto config = BuildAppConfig({});
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->assets, &EmbeddedUiAssets());
  EXPECT_TRUE(EmbeddedUiAssets().Lookup("/" + config->window.page).has_value());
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
  for (const char* url :
       {"ftp://cloud.example", "cloud.example", "http://", "https://x/api", "http://x?y", ""}) {
    auto config = BuildAppConfig(
        ConfigOverrides{.assets = nullptr, .cloud_url = url, .trusted_roots_pem = {}});
    EXPECT_FALSE(config.has_value()) << url;
  }
}

}  // namespace
}  // namespace kelvora
