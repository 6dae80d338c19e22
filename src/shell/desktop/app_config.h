// The application configuration, fixed when the program is built: product name, version,
// application identifier, the main window's settings, the embedded asset set and the cloud
// service settings. Start-up builds it once, before the event loop, and it is read-only from
// then on.
#pragma once

#include <optional>
#include <string>

#include "cloud/service_settings.h"
#include "shell/assets/asset_set.h"
#include "vault/result.h"

namespace kelvora {

struct WindowSettings {
  std::string label;
  std::string page;  // in the embedded asset set
  std::string title;
  int width = 0;  // initial size of the window's content, logical pixels
  int height = 0;
  int min_width = 0;  // the content can never be made smaller than this
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string application_id;
  WindowSettings window;
  const AssetSet* assets = nullptr;  // lives for the whole process
  ServiceSettings service;
  // The Content-Security-Policy of every answer of the scheme, from the assets' script hashes.
  std::string page_policy;
};

// What a test may put in place of the built-in values; nothing else changes.
struct ConfigOverrides {
  const AssetSet* assets = nullptr;
  std::optional<std::string> cloud_url;
  std::optional<std::string> trusted_roots_pem;
};

// The built-in configuration with `overrides` applied, checked for consistency: a valid
// application identifier, a cloud base URL of the form http(s)://host[:port] (trailing
// "/" removed), a minimum window size no larger than the initial one, and an asset set.
Result<AppConfig> BuildAppConfig(const ConfigOverrides& overrides);

// The interface built into this program by tools/embed_assets (generated source).
const AssetSet& EmbeddedUiAssets();

}  // namespace kelvora
