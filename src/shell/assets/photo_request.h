// Learner photos under the application's own origin: app://localhost/photos/<learner id>,
// the id percent-encoded as one path segment. Which requests are photo requests, and the
// answers to them. Pure; any thread. The photos themselves come from the host's kept copies
// (cloud/learner_photos.h); the page never names an address on the web.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets/page_request.h"

namespace kelvora {

inline constexpr std::string_view kPhotoFolder = "/photos/";

// The learner id a request URL asks the photo of, percent-decoded; nothing for a URL that is
// not a photo request. A photo request with an empty id, or with more than one segment, asks
// for a learner that does not exist (the empty id).
std::optional<std::string> PhotoLearnerId(std::string_view url);

// 200 with the photo's own type and bytes.
PageResponse PhotoAnswer(std::string_view content_type, std::string bytes,
                         std::string_view content_policy);

// 404: no photo can be shown for that learner; the page shows the initials instead.
PageResponse NoPhotoAnswer(std::string_view content_policy);

}  // namespace kelvora
