/*
 * Saves text by filling a hidden file beside the target and renaming it into place, and turns
 * suggested names into usable ones. A guard object owns the descriptor and the temporary name from
 * creation until the rename, so every early return in between closes and unlinks. The order write,
 * fsync, close, rename matters: the chosen name is switched only once the data has been flushed.
 */
#include "shell/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vault/random_id.h"

namespace kelvora {
namespace {

constexpr std::size_t kMaxSuggestedBytes = 120;

// Closes the descriptor and removes the temporary file unless Keep() was called.
class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // A copy would close the same descriptor and unlink the same path a second time.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor, reporting a failed close (the last write error on some systems).
  int Close() {
    const int status = ::close(fd_);
    // Given up even when close failed, so the destructor cannot close a number that another thread
    // has since been handed.
    fd_ = -1;
    return status;
  }
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool kept_ = false;
};

std::string CannotSave(const std::filesystem::path& file, std::string_view step, int error) {
  return "The file could not be saved in " + file.parent_path().string() + " (" +
         std::string(step) + ": " + std::strerror(error) + "). Nothing was written there.";
}

}  // namespace

Result<void> ReplaceFileAtomically(const std::filesystem::path& file, std::string_view contents) {
  if (!file.is_absolute() || !file.has_filename()) {
    return Fail("The file could not be saved: " + file.string() + " is not a full file path.");
  }
  const std::filesystem::path folder = file.parent_path();
  int fd = -1;
  std::filesystem::path temporary;
  // O_EXCL refuses a name that exists, so a collision draws another random one, up to eight times.
  // For "a.csv" the name looks like ".a.csv.<12 characters>.part". Other errors return at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary =
        folder / ("." + file.filename().string() + "." + NewUuidV4Plain().substr(0, 12) + ".part");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return Fail(CannotSave(file, "creating the file", errno));
  }
  if (fd < 0) return Fail(CannotSave(file, "creating the file", EEXIST));
  TemporaryFile written(temporary, fd);

  std::size_t done = 0;
  // A write may take fewer bytes than asked: of 10 bytes, a first write of 6 leaves `done` at 6
  // and the next starts there.
  while (done < contents.size()) {
    const ssize_t wrote = ::write(written.fd(), contents.data() + done, contents.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Fail(CannotSave(file, "writing", errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(written.fd()) != 0) return Fail(CannotSave(file, "flushing to disk", errno));
  if (written.Close() != 0) return Fail(CannotSave(file, "closing", errno));
  if (::rename(written.path().c_str(), file.c_str()) != 0) {
    return Fail(CannotSave(file, "replacing " + file.filename().string(), errno));
  }
  written.Keep();
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing.
  if (const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

std::string SuggestedFileName(std::string_view suggestion, std::string_view extension) {
  std::string name;
  for (unsigned char c : suggestion) {
    const bool control = c < 0x20 || c == 0x7f;
    name += (c == '/' || c == '\\' || control) ? '-' : static_cast<char>(c);
  }
  // "../a/b" has become "..-a-b" by now and leaves here as "-a-b".
  const std::size_t first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  // Taken off before the cut and put back at the end, so "list.csv" does not come out as
  // "list.csv.csv".
  if (name.ends_with(extension)) name.resize(name.size() - extension.size());
  if (name.size() > kMaxSuggestedBytes) {
    // `name[cut]` is the first byte dropped. With a two-byte character at bytes 119 and 120, `cut`
    // moves back to 119 and the whole character goes.
    std::size_t cut = kMaxSuggestedBytes;
    // Back to the first byte of a UTF-8 character (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) name = "register";
  return name + std::string(extension);
}

}  // namespace kelvora
