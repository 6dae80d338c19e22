// Writing a table as CSV text (RFC 4180): cells separated by commas, rows ended by CRLF, a
// cell quoted when it holds a comma, a double quote, CR or LF, with its double quotes
// doubled. The text is UTF-8 as the cells are; no byte-order mark is written.
//
// The cells come from the page and, through it, from the cloud (learners' names), so a cell
// that a spreadsheet would run as a formula is neutralised the usual way: one that begins with
// =, +, -, @, a tab or a carriage return gets a leading apostrophe, which spreadsheets show as
// text and never evaluate. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// One cell as it is written in a row: neutralised, then quoted when it needs it.
std::string CsvCell(std::string_view text);

// The whole table, every row ended by CRLF.
std::string CsvText(const std::vector<std::vector<std::string>>& rows);

}  // namespace kelvora
