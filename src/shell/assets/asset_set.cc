#include "shell/assets/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>

namespace kelvora {
namespace {

// Decompresses one Brotli stream that must inflate to exactly `size` bytes.
std::optional<std::string> BrotliDecode(std::string_view compressed, std::size_t size) {
  // One spare byte shows a stream that inflates to more than it should.
  std::string out(size + 1, '\0');
  std::size_t out_size = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &out_size,
      reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::optional<std::string> AssetSet::Lookup(std::string_view path) const {
  const auto found = std::lower_bound(
      assets.begin(), assets.end(), path,
      [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (found == assets.end() || found->path != path) return std::nullopt;
  return BrotliDecode(found->brotli, found->size);
}

}  // namespace kelvora
