// The embedded asset set: the interface's files, Brotli-compressed into the program at build
// time by tools/embed_assets, with the SHA-256 hash list of its scripts.
//
// The set is constant data that the generated table owns for the life of the process; any
// thread may look assets up at any time without locking. Every lookup decompresses into a
// buffer of its own, so nothing is cached and nothing is shared between requests.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvora {

struct EmbeddedAsset {
  // The key: begins with "/", matched exactly (case-sensitive, no normalisation).
  std::string_view path;
  // The file's bytes compressed with Brotli (RFC 7932).
  std::string_view brotli;
  // The length of the file before compression.
  std::size_t size;
};

struct AssetSet {
  // Sorted by path in byte order, so lookups can search it.
  std::span<const EmbeddedAsset> assets;
  // One 'sha256-<44 Base64 characters>' entry, quotes included, per script asset.
  std::span<const std::string_view> script_hashes;

  // The decompressed bytes of the asset with exactly this key; nothing when there is none or
  // its stored value does not decompress to its recorded size.
  std::optional<std::string> Lookup(std::string_view path) const;
};

}  // namespace kelvora
