// The embedded set as the embedder writes it: every file of the folder, exact bytes, sorted
// exact-match keys, and the script hash list.
#include "shell/assets/asset_set.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fixture_assets.h"
#include "made_asset_set.h"

namespace kelvora {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Sha256Base64(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char text[45];
  EVP_EncodeBlock(text, digest, 32);
  return std::string(reinterpret_cast<char*>(text), 44);
}

TEST(EmbeddedAssets, EveryFileOfTheFolderIsThereByteForByte) {
  const AssetSet& set = testing::FixtureAssets();
  std::set<std::string> on_disk;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(testing::FixtureDistDir())) {
    if (!entry.is_regular_file()) continue;
    const std::string key =
        "/" + std::filesystem::relative(entry.path(), testing::FixtureDistDir()).generic_string();
    on_disk.insert(key);
    const auto bytes = set.Lookup(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, ReadFile(entry.path())) << key;
  }
  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : set.assets) embedded.insert(std::string(asset.path));
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(std::is_sorted(
      set.assets.begin(), set.assets.end(),
      [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
}

TEST(EmbeddedAssets, LookupIsExact) {
  const AssetSet& set = testing::FixtureAssets();
  for (const char* near_miss : {"index.html", "/Index.html", "/index.html/", "//index.html",
                                "/./index.html", "/index.htm", "/assets/space%20name.txt", ""}) {
    EXPECT_FALSE(set.Lookup(near_miss).has_value()) << near_miss;
  }
  EXPECT_TRUE(set.Lookup("/assets/space name.txt").has_value());
  EXPECT_TRUE(set.Lookup("/assets/caf\xC3\xA9.txt").has_value());
}

TEST(EmbeddedAssets, OneHashSourcePerScript) {
  const AssetSet& set = testing::FixtureAssets();
  ASSERT_EQ(set.script_hashes.size(), 1u);
  const std::string expected =
      "'sha256-" + Sha256Base64(ReadFile(testing::FixtureDistDir() / "assets/index-Fx7test1.js")) +
      "'";
  EXPECT_EQ(set.script_hashes[0], expected);
  EXPECT_EQ(set.script_hashes[0].size(), 53u);
}

TEST(EmbeddedAssets, ValuesThatDoNotDecompressToTheirSizeAreAbsent) {
  const std::string page = "<!doctype html><p>hello</p>";
  const std::string compressed = testing::BrotliCompress(page);
  testing::MadeAssetSet made(testing::Files{});
  made.AddRaw("/exact", compressed, page.size());
  made.AddRaw("/claims-less", compressed, page.size() - 1);
  made.AddRaw("/claims-more", compressed, page.size() + 1);
  made.AddRaw("/truncated", compressed.substr(0, compressed.size() / 2), page.size());
  made.AddRaw("/garbage", "\xFF\xFF\xFF\xFF not brotli", 10);
  made.AddRaw("/empty", "", 0);
  made.AddRaw("/empty-file", testing::BrotliCompress(""), 0);
  EXPECT_EQ(made.set().Lookup("/exact"), page);
  EXPECT_EQ(made.set().Lookup("/empty-file"), "");
  for (const char* key : {"/claims-less", "/claims-more", "/truncated", "/garbage", "/empty"}) {
    EXPECT_FALSE(made.set().Lookup(key).has_value()) << key;
  }
}

}  // namespace
}  // namespace kelvora
