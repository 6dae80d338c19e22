// Content types: signatures first (unless the path ends in .svg), then the extension table.
#include "shell/assets/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora {
namespace {

using namespace std::string_literals;

// Checks how a content type is chosen, first from the bytes alone, then from the path alone, then
// from both together. The first two tests walk tables of inputs and expected types through
// SniffContentType and ContentTypeByExtension. The last calls ContentTypeFor with bytes and paths
// that disagree, to fix which one wins. The tests share no state and can run in any order.
struct SniffCase {
  // A std::string built from s literals keeps embedded zero bytes. A plain C string would end at
  // the first one, leaving the icon, TrueType and MP4 rows empty.
  std::string bytes;
  const char* type;  // nullptr: no signature
};

TEST(ContentType, KnownSignatures) {
  std::string pe(128, '\0');
  // The four bytes at 0x3C hold the PE header's offset in little-endian order, here 0x40 (64),
  // which is where the next line puts the PE mark. "MZ short" below has the first two letters but
  // no such header, and must not match.
  pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x40;
  pe.replace(0x40, 4, "PE\0\0"s);
  // 26 bytes in all. "BMW is a car" below starts with the same two letters and must stay
  // unmatched, so the letters alone cannot decide.
  std::string bmp = "BM"s + std::string(24, '\0');
  const SniffCase cases[] = {
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"GIF87a\x01\0"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
      {bmp, "image/bmp"},
      {"\0\0\x01\0\x01\0\x10\x10"s, "image/vnd.microsoft.icon"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0\0\0"s, "application/gzip"},
      {"wOFF\0\x01\0\0"s, "font/woff"},
      {"wOF2\0\x01\0\0"s, "font/woff2"},
      {"\0\x01\0\0\0\x0F\0\x80"s, "font/ttf"},
      {"OTTO\0\x0B\0\x80"s, "font/otf"},
      {"ID3\x03\0\0\0"s, "audio/mpeg"},
      {"\xFF\xFB\x90\x64"s, "audio/mpeg"},
      {"\0\0\0\x20"
       "ftypisom\0\0\x02\0"s,
       "video/mp4"},
      {"\0\0\0\x1C"
       "ftypavif\0\0\0\0"s,
       "image/avif"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, "video/webm"},
      {"OggS\0\x02\0\0"s, "audio/ogg"},
      {"fLaC\0\0\0\x22"s, "audio/flac"},
      {"\x7F"
       "ELF\x02\x01\x01"s,
       "application/x-executable"},
      {pe, "application/vnd.microsoft.portable-executable"},
      {"\0asm\x01\0\0\0"s, "application/wasm"},
      // HTML by its first tag, any case, after white space, with a space or ">" after it.
      {"<!doctype html>\n<html>"s, "text/html"},
      {"<!DOCTYPE HTML>"s, "text/html"},
      {"  \r\n\t<html lang=\"en\">"s, "text/html"},
      {"<HEAD>"s, "text/html"},
      {"<body>"s, "text/html"},
      {"<script>let a;</script>"s, "text/html"},
      {"<!-- comment -->"s, "text/html"},
      {"<p>text</p>"s, "text/html"},
      {"\xEF\xBB\xBF<!doctype html>"s, "text/html"},
      // No signature: text and the like.
      {"body { color: red; }"s, nullptr},
      {"// a script\nconst a = 1;"s, nullptr},
      {"{\"json\":true}"s, nullptr},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, nullptr},
      {"<htmlx>"s, nullptr},
      {"<!doctype htm>"s, nullptr},
      {"BMW is a car"s, nullptr},
      {"MZ short"s, nullptr},
      {""s, nullptr},
      {"\x89PNG"s, nullptr},  // cut short
  };
  for (const SniffCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 16));
    const auto sniffed = SniffContentType(c.bytes);
    if (c.type == nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is, when there is
      // a value to dereference.
      EXPECT_FALSE(sniffed.has_value()) << *sniffed;
    } else {
      // ASSERT leaves the test on failure, so the next line never dereferences an empty optional;
      // the remaining rows are then not run.
      ASSERT_TRUE(sniffed.has_value());
      EXPECT_EQ(*sniffed, c.type);
    }
  }
}

TEST(ContentType, ExtensionTable) {
  // Only the text after the last dot of the last path segment counts, and its case matters:
  // "/a.min.js" is a script, while "/dir.css/file" and "/a.JS" get the text/html fallback. The
  // fallback also covers "/a.png", whose type has to come from its bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.bin", "application/octet-stream"},
      {"/a.css", "text/css"},
      {"/a.less", "text/css"},
      {"/a.sass", "text/css"},
      {"/a.styl", "text/css"},
      {"/a.csv", "text/csv"},
      {"/a.html", "text/html"},
      {"/a.ico", "image/vnd.microsoft.icon"},
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.json", "application/json"},
      {"/a.jsonld", "application/ld+json"},
      {"/a.mp4", "video/mp4"},
      {"/a.rtf", "application/rtf"},
      {"/a.svg", "image/svg+xml"},
      {"/a.txt", "text/plain"},
      {"/a.png", "text/html"},
      {"/a.woff2", "text/html"},
      {"/noextension", "text/html"},
      {"", "text/html"},
      {"/a.min.js", "text/javascript"},
      {"/dir.css/file", "text/html"},
      {"/a.", "text/html"},
      {"/a.JS", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(ContentTypeByExtension(path), type) << path;
}

TEST(ContentType, SignatureWinsUnlessThePathIsAnSvg) {
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  EXPECT_EQ(ContentTypeFor(png, "/logo.css"), "image/png");
  EXPECT_EQ(ContentTypeFor(png, "/logo"), "image/png");
  EXPECT_EQ(ContentTypeFor(png, "/logo.svg"), "image/svg+xml");
  // The same bytes as on the next line: the leading comment sniffs as HTML, so only the .svg path
  // keeps this icon an image.
  EXPECT_EQ(ContentTypeFor("<!-- icon --><svg/>", "/icon.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("<!-- icon --><svg/>", "/icon"), "text/html");
  // No signature matches here, so the extension decides.
  EXPECT_EQ(ContentTypeFor("const a = 1;", "/app.js"), "text/javascript");
  EXPECT_EQ(ContentTypeFor("<!doctype html>", "/app.js"), "text/html");
}

}  // namespace
}  // namespace kelvora
