#include "offline/attendance_in_range.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "cloud/canonical_json.h"
#include "cloud/json_text_writer.h"

namespace kelvora::detail {
namespace {

constexpr std::string_view kDateKey = "attendance_date";

// Walks entries joined by ',', one entry per Next(). Each entry must be an object; its
// "attendance_date" member is taken when it is a JSON string.
class EntryWalker {
 public:
  explicit EntryWalker(std::string_view text) : text_(text) {}

  struct Entry {
    std::string_view text;
    bool has_date = false;      // "attendance_date" is a JSON string
    std::string_view raw_date;  // its text between the quotes
    bool date_escaped = false;  // then `decoded_date` holds it decoded
    std::string decoded_date;

    std::optional<std::string_view> date() const {
      if (!has_date) return std::nullopt;
      return date_escaped ? std::string_view(decoded_date) : raw_date;
    }
  };

  // The next entry, or std::nullopt at the end or at a fault (then failed() is true).
  std::optional<Entry> Next();
  bool failed() const { return failed_; }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  std::optional<Entry> Fail() {
    failed_ = true;
    return std::nullopt;
  }
  bool ScanString(bool& escaped);
  bool ScanEscape();
  bool ScanWord(std::string_view word);
  bool ScanNumber();
  bool ScanEntry(Entry& entry);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::vector<bool> open_;  // the containers open in the entry: true for an object
};

// The bytes a string holds as they are: all but the quote, the backslash and the control
// characters (bytes of 0x80 and above pass as they are).
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 256; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

// From an opening quote to just past the closing one.
bool EntryWalker::ScanString(bool& escaped) {
  escaped = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  ++pos_;
  for (;;) {
    while (pos_ < size && kPlain[bytes[pos_]]) ++pos_;
    if (pos_ >= size) return false;
    if (bytes[pos_] == '"') {
      ++pos_;
      return true;
    }
    if (bytes[pos_] != '\\' || !ScanEscape()) return false;  // a raw control character
    escaped = true;
  }
}

// Only the escapes the writer writes (cloud/canonical_json.h).
bool EntryWalker::ScanEscape() {
  const std::size_t length = WriterEscapeLength(text_, pos_);
  pos_ += length;
  return length != 0;
}

bool EntryWalker::ScanWord(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

// A JSON number's grammar.
bool EntryWalker::ScanNumber() {
  const auto digit = [&] { return Peek() >= '0' && Peek() <= '9'; };
  const auto digits = [&] {
    if (!digit()) return false;
    while (digit()) ++pos_;
    return true;
  };
  if (Peek() == '-') ++pos_;
  if (Peek() == '0') {
    ++pos_;
  } else if (!digits()) {
    return false;
  }
  if (Peek() == '.') {
    ++pos_;
    if (!digits()) return false;
  }
  if (Peek() == 'e' || Peek() == 'E') {
    ++pos_;
    if (Peek() == '+' || Peek() == '-') ++pos_;
    if (!digits()) return false;
  }
  return true;
}

// One object from `pos_`, its date taken from its own members only (not from nested ones).
bool EntryWalker::ScanEntry(Entry& entry) {
  if (Peek() != '{') return false;
  open_.clear();
  enum class Step { kValue, kKey, kAfterValue } step = Step::kValue;
  bool date_follows = false;  // the value about to be read is the entry's date member
  bool date_seen = false;
  for (;;) {
    switch (step) {
      case Step::kValue: {
        const char c = Peek();
        const bool is_date = date_follows;
        date_follows = false;
        step = Step::kAfterValue;
        if (c == '{' || c == '[') {
          ++pos_;
          if (Peek() == (c == '{' ? '}' : ']')) {
            ++pos_;
          } else {
            open_.push_back(c == '{');
            step = c == '{' ? Step::kKey : Step::kValue;
          }
          break;
        }
        if (c == '"') {
          const std::size_t begin = pos_;
          bool escaped = false;
          if (!ScanString(escaped)) return false;
          if (is_date) {
            entry.has_date = true;
            entry.raw_date = text_.substr(begin + 1, pos_ - begin - 2);
            entry.date_escaped = escaped;
            if (escaped) entry.decoded_date = DecodeWrittenString(entry.raw_date);
          }
          break;
        }
        const bool scanned = c == 't'   ? ScanWord("true")
                             : c == 'f' ? ScanWord("false")
                             : c == 'n' ? ScanWord("null")
                                        : ScanNumber();
        if (!scanned) return false;
        break;
      }
      case Step::kKey: {
        if (Peek() != '"') return false;
        const std::size_t begin = pos_;
        bool escaped = false;
        if (!ScanString(escaped)) return false;
        if (open_.size() == 1) {
          const std::string_view raw = text_.substr(begin + 1, pos_ - begin - 2);
          date_follows = escaped ? DecodeWrittenString(raw) == kDateKey : raw == kDateKey;
          // The writer never repeats a key; a repeat would leave the date in doubt.
          if (date_follows && date_seen) return false;
          date_seen = date_seen || date_follows;
        }
        if (Peek() != ':') return false;
        ++pos_;
        step = Step::kValue;
        break;
      }
      case Step::kAfterValue: {
        if (open_.empty()) return true;
        const char c = Peek();
        if (c == ',') {
          ++pos_;
          step = open_.back() ? Step::kKey : Step::kValue;
        } else if (c == (open_.back() ? '}' : ']')) {
          ++pos_;
          open_.pop_back();
        } else {
          return false;
        }
        break;
      }
    }
  }
}

std::optional<EntryWalker::Entry> EntryWalker::Next() {
  if (failed_ || pos_ >= text_.size()) return std::nullopt;
  if (pos_ > 0) {
    if (text_[pos_] != ',') return Fail();
    ++pos_;
  }
  const std::size_t begin = pos_;
  Entry entry;
  if (!ScanEntry(entry)) return Fail();
  entry.text = text_.substr(begin, pos_ - begin);
  return entry;
}

}  // namespace

bool AppendAttendanceInRange(std::string& kept, std::string_view entries,
                             const WorkspaceScope& scope) {
  const auto append = [&kept](std::string_view entry) {
    if (entry.empty()) return;
    if (!kept.empty()) kept += ',';
    kept += entry;
  };
  if (!scope.HasRange()) {
    append(entries);
    return true;
  }
  EntryWalker walker(entries);
  while (auto entry = walker.Next()) {
    if (scope.KeepsAttendanceOn(entry->date())) append(entry->text);
  }
  return !walker.failed();
}

}  // namespace kelvora::detail
