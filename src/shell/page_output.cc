/*
 * Runs the page's print and save requests through the dialogs and reports each outcome as a small
 * JSON object. For a save, the table is checked, turned into CSV text and given a place by the
 * person, and only then written. A cancelled dialog is a success with a false flag; a failure
 * carries the message of the step that failed.
 */
#include "shell/page_output.h"

#include "shell/csv_text.h"
#include "shell/file_output.h"

namespace kelvora {
namespace {

// The table's refusal, or the empty text when it can be written.
std::string TableRefusal(const std::vector<std::vector<std::string>>& rows) {
  if (rows.size() > kMaxCsvRows) {
    return "The table has " + std::to_string(rows.size()) + " rows; at most " +
           std::to_string(kMaxCsvRows) + " can be saved at once.";
  }
  if (!rows.empty() && rows.front().size() > kMaxCsvColumns) {
    return "The table has " + std::to_string(rows.front().size()) + " columns; at most " +
           std::to_string(kMaxCsvColumns) + " can be saved.";
  }
  std::size_t bytes = 0;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (const std::string& cell : rows[row]) {
      if (cell.find('\0') != std::string::npos) {
        return "Row " + std::to_string(row + 1) +
               " of the table holds a NUL character, which a CSV file cannot carry.";
      }
      // Three bytes are counted for each cell beyond its text, so "ab" and "c" count 5 + 4 = 9,
      // and empty cells use up the limit too.
      bytes += cell.size() + 3;
    }
  }
  if (bytes > kMaxCsvBytes) {
    return "The table is larger than " + std::to_string(kMaxCsvBytes >> 20) +
           " MiB and cannot be saved at once.";
  }
  return {};
}

}  // namespace

Result<nlohmann::ordered_json> PrintPage(SystemDialogs* dialogs, std::string_view title) {
  if (dialogs == nullptr) return Fail(std::string(kNoDialogs));
  auto printed = dialogs->PrintPage(SuggestedFileName(title, ""));
  if (!printed) return Fail(printed.error());
  nlohmann::ordered_json answer;
  answer["printed"] = *printed;
  return answer;
}

Result<nlohmann::ordered_json> SaveCsvFile(SystemDialogs* dialogs, std::string_view file_name,
                                           const std::vector<std::vector<std::string>>& rows) {
  if (dialogs == nullptr) return Fail(std::string(kNoDialogs));
  // Refused before the text is built, so an oversized table costs no second copy in memory.
  if (std::string refusal = TableRefusal(rows); !refusal.empty()) return Fail(refusal);
  const std::string text = CsvText(rows);
  auto chosen =
      dialogs->ChooseFileToSave("Save as a CSV file", SuggestedFileName(file_name, ".csv"));
  if (!chosen) return Fail(chosen.error());
  nlohmann::ordered_json answer;
  // The Result says whether the dialog worked, the optional inside it whether a file was chosen;
  // hence the double dereference below.
  if (!chosen->has_value()) {
    answer["saved"] = false;
    return answer;
  }
  if (auto written = ReplaceFileAtomically(**chosen, text); !written) return Fail(written.error());
  answer["saved"] = true;
  answer["fileName"] = (*chosen)->filename().string();
  return answer;
}

}  // namespace kelvora
