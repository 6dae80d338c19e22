// The test page set: fixture-dist/ embedded by tools/embed_assets at build time, exactly as
// the interface is embedded into the program.
#pragma once

#include <filesystem>

#include "shell/assets/asset_set.h"

namespace kelvora {

// Generated from fixture-dist/.
const AssetSet& FixtureAssetSet();

namespace testing {

inline const AssetSet& FixtureAssets() { return FixtureAssetSet(); }

inline std::filesystem::path FixtureDistDir() { return KELVORA_FIXTURE_DIST_DIR; }

}  // namespace testing
}  // namespace kelvora
