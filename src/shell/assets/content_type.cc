/*
 * Picks a media type in two stages: the bytes are sniffed first, and the requested path's
 * extension decides only when they tell nothing. Sniffing runs from fixed leading signatures
 * through container formats and guarded short signatures to HTML, and the first match wins. The
 * types returned are views of string literals, so they stay valid after the inspected bytes are
 * gone. The code keeps no state between calls.
 */
#include "shell/assets/content_type.h"

#include <array>
#include <utility>

namespace kelvora {
namespace {

using namespace std::string_view_literals;

// The length is tested first because substr throws when the offset lies past the end; input that
// is too short simply does not match. Signatures that contain NUL bytes need the sv suffix:
// without it "II*\0" would be cut to three bytes and match more files.
bool At(std::string_view bytes, std::size_t offset, std::string_view signature) {
  return bytes.size() >= offset + signature.size() &&
         bytes.substr(offset, signature.size()) == signature;
}

// Signatures at the very start of the file, most specific first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kLeadingSignatures = {{
    {"\x89PNG\r\n\x1A\n"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"II*\0"sv, "image/tiff"},
    {"MM\0*"sv, "image/tiff"},
    {"%PDF-"sv, "application/pdf"},
    {"PK\x03\x04"sv, "application/zip"},
    {"PK\x05\x06"sv, "application/zip"},
    {"PK\x07\x08"sv, "application/zip"},
    {"\x1F\x8B\x08"sv, "application/gzip"},
    {"7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    {"Rar!\x1A\x07"sv, "application/vnd.rar"},
    {"\xFD"
     "7zXZ\0"sv,
     "application/x-xz"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\0\x01\0\0\0"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"ID3"sv, "audio/mpeg"},
    {"fLaC"sv, "audio/flac"},
    {"OggS"sv, "audio/ogg"},
    {"MThd"sv, "audio/midi"},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\x7F"
     "ELF"sv,
     "application/x-executable"},
    {"\0asm"sv, "application/wasm"},
    {"\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
    {"\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"},
    {"\xFE\xED\xFA\xCF"sv, "application/x-mach-binary"},
    {"\xFE\xED\xFA\xCE"sv, "application/x-mach-binary"},
}};

// RIFF containers name their format at offset 8.
std::optional<std::string_view> SniffRiff(std::string_view bytes) {
  // Bytes 4 to 7 hold the container's length, which differs from file to file, so they are
  // skipped.
  if (!At(bytes, 0, "RIFF")) return std::nullopt;
  if (At(bytes, 8, "WEBP")) return "image/webp";
  if (At(bytes, 8, "WAVE")) return "audio/wav";
  if (At(bytes, 8, "AVI ")) return "video/x-msvideo";
  // An unlisted RIFF format is left to the later checks and finally to the extension.
  return std::nullopt;
}

// ISO base media files ("ftyp" box) name their major brand at offset 8.
std::optional<std::string_view> SniffIsoMedia(std::string_view bytes) {
  // The "ftyp" match proves only eight bytes; the size test makes sure that the brand is a full
  // four.
  if (!At(bytes, 4, "ftyp") || bytes.size() < 12) return std::nullopt;
  const std::string_view brand = bytes.substr(8, 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "image/heif";
  if (brand == "M4A ") return "audio/mp4";
  if (brand == "qt  ") return "video/quicktime";
  // A brand not listed above, such as "isom", counts as MP4 video.
  return "video/mp4";
}

// Formats whose short signature needs a second look so that text is not mistaken for them.
std::optional<std::string_view> SniffGuarded(std::string_view bytes) {
  // BMP: "BM", then a file size and two reserved words that are zero.
  if (At(bytes, 0, "BM") && bytes.size() >= 26 && At(bytes, 6, "\0\0\0\0"sv)) return "image/bmp";
  // ICO: reserved 0, type 1, at least one image.
  if (At(bytes, 0, "\0\0\x01\0"sv) && bytes.size() >= 6 && (bytes[4] != 0 || bytes[5] != 0)) {
    return "image/vnd.microsoft.icon";
  }
  // Windows executables: the DOS header "MZ" whose field at 0x3C points to "PE\0\0".
  if (At(bytes, 0, "MZ") && bytes.size() >= 64) {
    // The field is four bytes, low byte first, and ends at 0x3F, hence the minimum of 64 bytes
    // above. Reading from the highest byte down, 80 00 00 00 gives 0, 0, 0 and then 128. The cast
    // keeps bytes from 0x80 up from turning negative where char is signed.
    std::size_t pe_offset = 0;
    for (int i = 3; i >= 0; --i)
      pe_offset = pe_offset * 256 + static_cast<unsigned char>(bytes[0x3C + i]);
    // The offset comes from the file and may point past its end; At then reports no match.
    if (At(bytes, pe_offset, "PE\0\0"sv)) return "application/vnd.microsoft.portable-executable";
  }
  // MPEG audio frames start with eleven set bits (JPEG's FF D8 is matched before this).
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF) {
    const auto second = static_cast<unsigned char>(bytes[1]);
    // Only these exact second bytes count, not every value that completes the eleven bits: FF FE,
    // the UTF-16 byte order mark, has them set too and must not read as audio.
    if (second == 0xFB || second == 0xF3 || second == 0xF2) return "audio/mpeg";
    if (second == 0xF1 || second == 0xF9) return "audio/aac";
  }
  return std::nullopt;
}

// Changes ASCII letters only, so the result does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the text is folded, so the prefix must already be in upper case; a lower-case letter in it
// could never match.
bool StartsWithNoCase(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (Upper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

// HTML by its first tag, as browsers sniff it: after white space, one of these openings in
// any letter case, followed by a space or ">".
bool LooksLikeHtml(std::string_view bytes) {
  // A UTF-8 byte order mark is not among the white space skipped next, so it has to go first.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::size_t start = bytes.find_first_not_of(" \t\n\r\f");
  // Empty or all-blank input ends here, before npos could be used as a length.
  if (start == std::string_view::npos) return false;
  bytes.remove_prefix(start);
  static constexpr std::array<std::string_view, 17> kOpenings = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  for (std::string_view opening : kOpenings) {
    // The character after the opening keeps short names from matching longer ones: "<article>"
    // begins with "<A" but goes on with "r". An opening that ends the input has no such character
    // and is refused.
    if (StartsWithNoCase(bytes, opening) && bytes.size() > opening.size() &&
        (bytes[opening.size()] == ' ' || bytes[opening.size()] == '>')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Empty input passes through every step without a match and gives nothing.
std::optional<std::string_view> SniffContentType(std::string_view bytes) {
  for (const auto& [signature, type] : kLeadingSignatures) {
    if (At(bytes, 0, signature)) return type;
  }
  if (auto riff = SniffRiff(bytes)) return riff;
  if (auto media = SniffIsoMedia(bytes)) return media;
  if (auto guarded = SniffGuarded(bytes)) return guarded;
  if (LooksLikeHtml(bytes)) return "text/html";
  return std::nullopt;
}

// The search covers the whole path, not just its last segment: "/v1.2/page" yields the extension
// "2/page", which is unknown and so gives text/html. Matching is case-sensitive, so "CSS" is
// unknown as well.
std::string_view ContentTypeByExtension(std::string_view requested_path) {
  const std::size_t dot = requested_path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  // A path ending in "." gives an empty extension, which matches no entry.
  const std::string_view extension = requested_path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& [known, type] : kByExtension) {
    if (extension == known) return type;
  }
  return "text/html";
}

// Without the exception for ".svg", a drawing that opens with "<!-- " would be sniffed as
// text/html.
std::string_view ContentTypeFor(std::string_view bytes, std::string_view requested_path) {
  if (!requested_path.ends_with(".svg")) {
    if (auto sniffed = SniffContentType(bytes)) return *sniffed;
  }
  return ContentTypeByExtension(requested_path);
}

}  // namespace kelvora
