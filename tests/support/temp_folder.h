// A fresh folder for one test (or one test program), removed with everything in it when the
// owner goes away. Failing to make the folder throws std::runtime_error with the reason, which
// fails the test that asked for it instead of letting it work in a folder that is not there.
#pragma once

#include <filesystem>

namespace kelvora::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvora::testing
