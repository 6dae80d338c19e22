// The two commands that take what the page shows out of the program: `print_page` prints the
// page (its print style) through the system's print dialog, and `save_csv_file` writes a table
// the page made as a CSV file (csv_text.h) where the person chooses in the system's save
// dialog. The page never names a path: it suggests a file name, the person picks the file,
// and the host writes it whole or not at all (file_output.h).
//
// Called on a command's worker thread (both wait for the person at a dialog). Nothing here
// touches the vault.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/system_dialogs.h"
#include "vault/result.h"

namespace kelvora {

// The failure of either command in a program without a window (the support tool).
inline constexpr std::string_view kNoDialogs =
    "Printing and saving files need the program's window.";

// The largest table save_csv_file takes: a school of 2,000 learners over a month of school
// days is some 46,000 rows of under 200 bytes.
inline constexpr std::size_t kMaxCsvRows = 250'000;
inline constexpr std::size_t kMaxCsvColumns = 64;
inline constexpr std::size_t kMaxCsvBytes = 64u << 20;

// {"printed": true} once printed, {"printed": false} when the person cancelled.
Result<nlohmann::ordered_json> PrintPage(SystemDialogs* dialogs, std::string_view title);

// Checks the table (size, columns, no NUL character), asks where to save it and writes it:
// {"saved": true, "fileName": the chosen file's name} or {"saved": false} when the person
// cancelled. A table that is refused shows no dialog.
Result<nlohmann::ordered_json> SaveCsvFile(SystemDialogs* dialogs, std::string_view file_name,
                                           const std::vector<std::vector<std::string>>& rows);

}  // namespace kelvora
