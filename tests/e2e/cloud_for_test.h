// One test's reference cloud and the program that signs in to it, laid out in the test's own
// folder: the cloud's state in cloud-state.json, its output under cloud, the program's vault in
// vault. The cloud runs the demo school, and is stopped when the returned value goes.
//
// Called from the test's own thread, before the program starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "reference_cloud.h"
#include "vault/result.h"

namespace kelvora::e2e {

struct CloudForTest {
  ReferenceCloud cloud;
  ProgramSettings program;
  std::filesystem::path state_file;
};

// Starts the cloud (on a free port, with `options` on its command line) for a test whose
// folder is `folder`.
Result<CloudForTest> StartCloudForTest(const std::filesystem::path& folder,
                                       const std::vector<std::string>& options = {});

}  // namespace kelvora::e2e
