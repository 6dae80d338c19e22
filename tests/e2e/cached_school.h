// A computer that signed in earlier and is now offline, for end-to-end tests that start the
// program without a cloud: a vault holding the school's workspace as its cached copy and an
// offline grant that runs for another day.
//
// Called before the program starts, from the test's own thread; the vault is closed again
// when the call returns.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kelvora::e2e {

// The document of a school whose only class, "Year 1" (cls0, arm arm0), holds `students` and
// `attendance`, seen by the teacher Ada in the term t1 that began on `term_starts_on`.
nlohmann::json OneClassSchool(nlohmann::json students, nlohmann::json attendance,
                              std::string_view term_starts_on);

// Creates the vault in `folder` with `document` as the cached workspace and a grant until a
// day from now.
::testing::AssertionResult CacheSchoolOffline(const std::filesystem::path& folder,
                                              std::string_view document);

}  // namespace kelvora::e2e
