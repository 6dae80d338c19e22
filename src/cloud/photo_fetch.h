// Fetching one learner photo from the address the workspace names for it, with the same TLS
// rules as every call to the cloud (the built-in roots or ServiceSettings' own, TLS 1.2 at
// least, full verification) and limits of its own: only an https address (plain http only
// when the cloud itself is reached over http, as on a school's own network or in tests), only
// a host of the cloud's own domain, no redirect, no cookie, no Referer, a size cap, and a
// body that must be a PNG, JPEG, GIF or WebP image by its leading bytes, whatever type the
// server names. SVG is never admitted: it is a document that can carry script and links,
// and no photo needs it.
//
// Callable from any thread; each call makes and drops its own connection. Blocks until the
// transfer ends: call it away from the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/service_settings.h"
#include "vault/result.h"

namespace kelvora {

// The largest photo fetched; a portrait for a 140-pixel circle needs far less.
inline constexpr std::size_t kMaxPhotoBytes = std::size_t{2} << 20;
inline constexpr std::chrono::seconds kPhotoTimeLimit{30};

struct FetchedPhoto {
  std::string content_type;  // "image/png", "image/jpeg", "image/gif" or "image/webp"
  std::string bytes;
};

// The image type of `bytes` by their signature, or the empty text for anything else.
std::string_view PhotoTypeOf(std::string_view bytes);

// Whether `url` is an address photos may be fetched from for a cloud at `cloud_base_url`:
// https (or http when the cloud is), a host equal to the cloud's or within the domain the
// cloud's host belongs to (for cloud.kelvora.com: kelvora.com and every name under it; for a
// cloud at an IP address or a one- or two-label name: that host only), no user name or
// password in it.
bool IsPhotoAddress(std::string_view url, std::string_view cloud_base_url);

// The photo at `url`; a failure says why in words for a log, never shown as a photo.
Result<FetchedPhoto> FetchPhoto(const ServiceSettings& settings, std::string_view url);

}  // namespace kelvora
