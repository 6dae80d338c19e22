/*
 * Starts a reference cloud and pairs it with settings that point a program at it; if the start
 * fails, the error comes back with the step's name and no settings are made.
 */
#include "cloud_for_test.h"

#include <utility>

namespace kelvora::e2e {

Result<CloudForTest> StartCloudForTest(const std::filesystem::path& folder,
                                       const std::vector<std::string>& options) {
  const std::filesystem::path state_file = folder / "cloud-state.json";
  auto started =
      ReferenceCloud::Start(KELVORA_CLOUD_DEMO_BINARY, state_file, 0, folder / "cloud", options);
  if (!started) return Fail("step \"start the reference cloud\": " + started.error());
  // The address is read before the next statement moves the cloud out of started.
  ProgramSettings program{.data_folder = folder / "vault", .cloud_url = started->base_url()};
  return CloudForTest{std::move(*started), std::move(program), state_file};
}

}  // namespace kelvora::e2e
