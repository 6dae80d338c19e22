/*
 * Builds the application's configuration from built-in values and the caller's overrides, and
 * hands it back only if every check passes. The steps feed one another: the asset set chosen first
 * supplies the script hashes for the page policy, and a cloud URL that fails its check ends the
 * build early with that error.
 */
#include "shell/desktop/app_config.h"

#include <gio/gio.h>

#include "build_info.h"
#include "cloud_url.h"
#include "shell/assets/content_policy.h"

namespace kelvora {
namespace {

Result<std::string> CheckedBaseUrl(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  std::string_view rest = url;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return Fail("the cloud base URL \"" + url + "\" is not an http:// or https:// URL");
  }
  if (rest.empty() || rest.find_first_of("/?#") != std::string_view::npos) {
    return Fail("the cloud base URL \"" + url + "\" must be a scheme and host (and port) only");
  }
  return url;
}

}  // namespace

Result<AppConfig> BuildAppConfig(const ConfigOverrides& overrides) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kAppVersion);
  config.application_id = std::string(kApplicationId);
  config.window = WindowSettings{
      .label = "main",
      .page = "index.html",
      .title = std::string(kProductName),
      .width = 1280,
      .height = 820,
      .min_width = 980,
      .min_height = 680,
      .resizable = true,
      .decorated = true,
  };
  config.assets = overrides.assets != nullptr ? overrides.assets : &EmbeddedUiAssets();

  auto base_url = CheckedBaseUrl(overrides.cloud_url.value_or(std::string(kBuiltInCloudUrl)));
  if (!base_url) return Fail(base_url.error());
  config.service.base_url = std::move(*base_url);
  config.service.trusted_roots_pem = overrides.trusted_roots_pem.value_or("");
  // Must follow the choice of assets above: the hashes have to be those of the set that will be
  // served, or the policy would not match its scripts.
  config.page_policy = PagePolicy(config.assets->script_hashes);

  if (!g_application_id_is_valid(config.application_id.c_str())) {
    return Fail("\"" + config.application_id + "\" is not a valid application identifier");
  }
  if (config.window.min_width > config.window.width ||
      config.window.min_height > config.window.height) {
    return Fail("the main window's minimum size is larger than its initial size");
  }
  return config;
}

}  // namespace kelvora
