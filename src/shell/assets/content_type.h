// The Content-Type of an answered page request: from the file's leading bytes when they carry
// a known signature, otherwise from the extension of the path that was asked for (not the
// path of the asset finally served, so the index page served for /missing.css still reads as
// HTML by its bytes).
#pragma once

#include <optional>
#include <string_view>

namespace kelvora {

// Requested paths ending in ".svg" are typed by extension alone: an SVG file is text and
// may begin with anything.
std::string_view ContentTypeFor(std::string_view bytes, std::string_view requested_path);

// The type of a known image, audio, video, font, archive, document or executable signature,
// or of HTML (a leading tag such as <!doctype html, <html, <head, <body or <!--, in any
// case, after white space). Plain text gives nothing.
std::optional<std::string_view> SniffContentType(std::string_view bytes);

// The type for the text after the last "." of the path; "text/html" when the path has no
// "." or the extension is not one of the known ones.
std::string_view ContentTypeByExtension(std::string_view requested_path);

}  // namespace kelvora
