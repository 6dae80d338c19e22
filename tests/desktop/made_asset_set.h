// An asset set made in a test from in-memory files, for the cases the fixture cannot show:
// a set without an index page, a stored value that does not decompress.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets/asset_set.h"

namespace kelvora::testing {

inline std::string BrotliCompress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// path -> file bytes
using Files = std::map<std::string, std::string>;

class MadeAssetSet {
 public:
  // The files are compressed here.
  explicit MadeAssetSet(const Files& files) {
    for (const auto& [path, bytes] : files)
      stored_.push_back({path, BrotliCompress(bytes), bytes.size()});
    Index();
  }
  // Stores `stored` as the value of `path` as it is, claiming `size` bytes once decompressed.
  void AddRaw(const std::string& path, std::string stored, std::size_t size) {
    stored_.push_back({path, std::move(stored), size});
    Index();
  }
  // The script hash list the set carries (none unless given).
  void SetScriptHashes(std::vector<std::string> hashes) {
    hashes_ = std::move(hashes);
    Index();
  }
  MadeAssetSet(const MadeAssetSet&) = delete;
  MadeAssetSet& operator=(const MadeAssetSet&) = delete;
  const AssetSet& set() const { return set_; }

 private:
  struct Stored {
    std::string path, brotli;
    std::size_t size;
  };
  void Index() {
    std::sort(stored_.begin(), stored_.end(),
              [](const Stored& a, const Stored& b) { return a.path < b.path; });
    entries_.clear();
    for (const Stored& s : stored_) entries_.push_back({s.path, s.brotli, s.size});
    hash_views_.assign(hashes_.begin(), hashes_.end());
    set_ = AssetSet{entries_, hash_views_};
  }
  std::vector<Stored> stored_;
  std::vector<std::string> hashes_;
  std::vector<std::string_view> hash_views_;
  std::vector<EmbeddedAsset> entries_;
  AssetSet set_;
};

}  // namespace kelvora::testing
