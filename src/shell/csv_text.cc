/*
 * Turns rows of cells into CSV text: CsvCell escapes one cell, and CsvText joins the cells with
 * commas and ends each row, the last included, with CRLF.
 */
#include "shell/csv_text.h"

namespace kelvora {
namespace {

bool StartsLikeAFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

bool NeedsQuotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

std::string CsvCell(std::string_view text) {
  std::string cell;
  // The apostrophe makes a spreadsheet take the cell as text, not a formula. It is added before
  // quoting so that it lands inside the quotes: =1,2 becomes "'=1,2".
  if (StartsLikeAFormula(text)) cell += '\'';
  cell += text;
  if (!NeedsQuotes(cell)) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvText(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      text += CsvCell(row[i]);
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace kelvora
