// A long text held deflated while it waits to be written piece by piece, and read back in
// order, so that the whole text need not stay in memory beside what the writing itself
// takes (a workspace document of a hundred megabytes packs to a few).
//
// Owned by one caller; a PackedText is not changed after Pack, so readers on several threads
// may each read it. One Reader is used from one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "vault/result.h"

namespace kelvora {

class PackedText {
 public:
  // Fails only without memory for the packed form.
  static Result<PackedText> Pack(std::string_view text);

  // The length of the text.
  std::size_t size() const { return size_; }
  // The length of the packed form.
  std::size_t packed_size() const { return packed_.size(); }
  // The whole text again.
  Result<std::string> Unpack() const;

  // Reads the text from its start.
  class Reader {
   public:
    explicit Reader(const PackedText& text);
    ~Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next `bytes` of the text: fewer only at its end, none after it. The view holds until
    // the next call.
    Result<std::string_view> Next(std::size_t bytes);

   private:
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::string piece_;
  };

 private:
  std::string packed_;
  std::size_t size_ = 0;
};

}  // namespace kelvora
