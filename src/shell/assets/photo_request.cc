/*
 * Recognises photo addresses under the own origin and builds the found and not-found answers
 * through SchemeAnswer, so both carry its common headers.
 */
#include "shell/assets/photo_request.h"

#include "shell/assets/app_origin.h"
#include "shell/assets/url_text.h"

namespace kelvora {

std::optional<std::string> PhotoLearnerId(std::string_view url) {
  // Cut first, so that a "/" inside a query does not count as a deeper path.
  url = url.substr(0, url.find_first_of("?#"));
  if (!url.starts_with(kAppOrigin)) return std::nullopt;
  std::string_view path = url.substr(kAppOrigin.size());
  if (!path.starts_with(kPhotoFolder)) return std::nullopt;
  const std::string_view segment = path.substr(kPhotoFolder.size());
  // An empty id marks an address inside the photo folder that names no learner; nullopt means
  // outside it.
  if (segment.find('/') != std::string_view::npos) return std::string();
  return PercentDecodeLossy(segment);
}

PageResponse PhotoAnswer(std::string_view content_type, std::string bytes,
                         std::string_view content_policy) {
  return SchemeAnswer(200, content_type, std::move(bytes), content_policy);
}

PageResponse NoPhotoAnswer(std::string_view content_policy) {
  return SchemeAnswer(404, "text/plain", "no photo", content_policy);
}

}  // namespace kelvora
