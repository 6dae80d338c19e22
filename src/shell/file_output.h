// Files the person asked the program to write (an exported register), whole or not at all.
//
// ReplaceFileAtomically writes the text to a new temporary file beside the chosen one (same
// folder, so the rename never crosses file systems), flushes it to disk and renames it over
// the chosen name. On any failure the temporary file is removed, the chosen name is left as it
// was, and the message names the folder and the system's reason. The file gets the ordinary
// permissions of a new file (0666 less the umask), as any file the person saves.
//
// Pure functions of their arguments and the file system, callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vault/result.h"

namespace kelvora {

Result<void> ReplaceFileAtomically(const std::filesystem::path& file, std::string_view contents);

// A file name a save or print dialog can offer, made from the page's suggestion: path
// separators and control characters become "-", leading dots and spaces are dropped, it is cut
// to at most 120 bytes (never inside a UTF-8 character) and ends in `extension` (".csv");
// "register" when nothing is left. Only ever a suggestion: the person picks the file.
std::string SuggestedFileName(std::string_view suggestion, std::string_view extension);

}  // namespace kelvora
