/*
 * Deflates a long text and inflates it again piece by piece with zlib. Pack feeds the text to
 * deflate in strides and records its original length beside the packed bytes. A Reader's inflate
 * stream points straight into those bytes, so the PackedText must stay alive and in place while a
 * Reader uses it. Unpack loops over a Reader; the recorded length, not the end of the stream,
 * decides when the text is complete.
 */
#include "cloud/packed_text.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace kelvora {
namespace {

// zlib takes its input and output lengths as 32-bit counts.
constexpr std::size_t kStride = std::size_t{1} << 20;

// The fastest level: the text is packed once and read twice, within one save.
constexpr int kLevel = 1;

const char kCorrupt[] = "The workspace held in memory could not be read back.";

}  // namespace

// Kept on the heap because zlib's internal state points back at its z_stream, whose address must
// not change when a Reader is moved. The stream is ended only if inflateInit succeeded.
struct PackedText::Reader::Inflater {
  z_stream stream{};
  const PackedText* text = nullptr;
  std::size_t given = 0;  // bytes of the text handed out so far
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
};

Result<PackedText> PackedText::Pack(std::string_view text) {
  z_stream stream{};
  if (deflateInit(&stream, kLevel) != Z_OK)
    return Fail("Out of memory while packing the workspace.");
  PackedText packed;
  packed.size_ = text.size();
  std::string out;
  bool ok = true;
  try {
    std::size_t offset = 0;
    int flush = Z_NO_FLUSH;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (stream.avail_in == 0 && flush != Z_FINISH) {
        // A text of 2.5 MiB goes in as 1 MiB, 1 MiB and 0.5 MiB, and the last piece switches to
        // Z_FINISH; an empty text takes 0 bytes and finishes at once.
        const std::size_t take = std::min(kStride, text.size() - offset);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
        stream.avail_in = static_cast<uInt>(take);
        offset += take;
        if (offset == text.size()) flush = Z_FINISH;
      }
      const std::size_t before = out.size();
      out.resize(before + kStride / 4);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      stream.avail_out = static_cast<uInt>(kStride / 4);
      status = deflate(&stream, flush);
      // Cuts off what deflate left unused: when it writes 1,000 of the 262,144 bytes offered,
      // avail_out is 261,144 and only the 1,000 stay.
      out.resize(out.size() - stream.avail_out);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        ok = false;
        break;
      }
    }
    out.shrink_to_fit();
  } catch (...) {
    // Caught rather than passed on, so that deflateEnd below still frees the stream.
    ok = false;
  }
  deflateEnd(&stream);
  if (!ok) return Fail("Out of memory while packing the workspace.");
  packed.packed_ = std::move(out);
  return packed;
}

Result<std::string> PackedText::Unpack() const {
  std::string text;
  try {
    text.reserve(size_);
  } catch (...) {
    return Fail("Out of memory while reading the workspace back.");
  }
  Reader reader(*this);
  while (text.size() < size_) {
    auto piece = reader.Next(kStride);
    if (!piece) return Fail(piece.error());
    if (piece->empty()) return Fail(kCorrupt);
    text.append(*piece);
  }
  return text;
}

PackedText::Reader::Reader(const PackedText& text) : inflater_(std::make_unique<Inflater>()) {
  inflater_->text = &text;
  inflater_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.packed_.data()));
  inflater_->stream.avail_in = 0;
  inflater_->open = inflateInit(&inflater_->stream) == Z_OK;
}

PackedText::Reader::~Reader() = default;
PackedText::Reader::Reader(Reader&&) noexcept = default;
PackedText::Reader& PackedText::Reader::operator=(Reader&&) noexcept = default;

Result<std::string_view> PackedText::Reader::Next(std::size_t bytes) {
  Inflater& in = *inflater_;
  if (!in.open) return Fail(kCorrupt);
  const std::size_t wanted = std::min(bytes, in.text->size_ - in.given);
  try {
    piece_.resize(wanted);
  } catch (...) {
    return Fail("Out of memory while reading the workspace back.");
  }
  std::size_t filled = 0;
  while (filled < wanted) {
    if (in.stream.avail_in == 0) {
      const std::string& packed = in.text->packed_;
      // inflate advances next_in as it reads, so its distance from the start of the packed bytes
      // is the count consumed.
      const std::size_t consumed = static_cast<std::size_t>(
          reinterpret_cast<const char*>(in.stream.next_in) - packed.data());
      const std::size_t take = std::min(kStride, packed.size() - consumed);
      if (take == 0) return Fail(kCorrupt);
      in.stream.avail_in = static_cast<uInt>(take);
    }
    const std::size_t room = std::min(kStride, wanted - filled);
    in.stream.next_out = reinterpret_cast<Bytef*>(piece_.data() + filled);
    in.stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&in.stream, Z_NO_FLUSH);
    filled += room - in.stream.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means this round could make no progress; the next round refills the input
    // or fails when none is left.
    if (status != Z_OK && status != Z_BUF_ERROR) return Fail(kCorrupt);
  }
  if (filled != wanted) return Fail(kCorrupt);
  in.given += wanted;
  return std::string_view(piece_);
}

}  // namespace kelvora
