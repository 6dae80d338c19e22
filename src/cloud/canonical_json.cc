#include "cloud/canonical_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cloud/json_text_writer.h"

namespace kelvora {
namespace {

// How a byte inside a JSON string is handled.
enum class StringByte : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kMultibyte };

constexpr std::array<StringByte, 256> MakeStringByteTable() {
  std::array<StringByte, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x20) {
      table[byte] = StringByte::kControl;
    } else if (byte == '"') {
      table[byte] = StringByte::kQuote;
    } else if (byte == '\\') {
      table[byte] = StringByte::kBackslash;
    } else if (byte >= 0x80) {
      table[byte] = StringByte::kMultibyte;
    } else {
      table[byte] = StringByte::kPlain;
    }
  }
  return table;
}

constexpr std::array<StringByte, 256> kStringByte = MakeStringByteTable();

int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether `integer` (optional minus, then digits without a leading zero) is read by the JSON
// library as a 64-bit integer, which it writes back unchanged. "-0" is read as 0, and an
// integer beyond the 64-bit ranges is read as a floating-point number.
bool IsCanonicalInteger(std::string_view integer) {
  const bool negative = integer.front() == '-';
  const std::string_view digits = negative ? integer.substr(1) : integer;
  if (negative && digits == "0") return false;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Whether a number with a fraction or exponent is written back by the JSON library exactly
// as it stands (the library writes the shortest text that reads back as the same double).
bool IsCanonicalFloat(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  return nlohmann::json(value).dump() == number;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<CanonicalObject> Run();

 private:
  // Each open container; for objects, the raw text of the last key seen.
  struct Frame {
    bool is_object = false;
    bool has_key = false;
    bool key_escaped = false;
    std::string_view key{};
  };

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool ScanString(bool& escaped);
  bool ScanEscape();
  bool ScanMultibyte();
  bool ScanNumber();
  bool ScanWord(std::string_view word);
  static bool KeyFollows(const Frame& frame, std::string_view key, bool escaped);

  std::string_view text_;
  std::size_t pos_ = 0;
};

// From an opening quote to just past the closing one.
bool Scanner::ScanString(bool& escaped) {
  escaped = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  ++pos_;
  for (;;) {
    while (pos_ < size && kStringByte[bytes[pos_]] == StringByte::kPlain) ++pos_;
    if (pos_ >= size) return false;
    switch (kStringByte[bytes[pos_]]) {
      case StringByte::kQuote:
        ++pos_;
        return true;
      case StringByte::kBackslash:
        if (!ScanEscape()) return false;
        escaped = true;
        break;
      case StringByte::kMultibyte:
        if (!ScanMultibyte()) return false;
        break;
      default:
        return false;  // a raw control character
    }
  }
}

bool Scanner::ScanEscape() {
  const std::size_t length = WriterEscapeLength(text_, pos_);
  pos_ += length;
  return length != 0;
}

// One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no surrogates,
// nothing above U+10FFFF), the same rule the JSON reader applies.
bool Scanner::ScanMultibyte() {
  const auto byte = [&](std::size_t offset) -> unsigned {
    return pos_ + offset < text_.size() ? static_cast<unsigned char>(text_[pos_ + offset]) : 0u;
  };
  const auto in = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned second_low = 0x80, second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, second_low = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, second_high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, second_low = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, second_high = 0x8F;
  } else {
    return false;
  }
  if (!in(byte(1), second_low, second_high)) return false;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in(byte(i), 0x80, 0xBF)) return false;
  }
  pos_ += length;
  return true;
}

bool Scanner::ScanNumber() {
  const std::size_t begin = pos_;
  const auto digit = [&] { return Peek() >= '0' && Peek() <= '9'; };
  if (Peek() == '-') ++pos_;
  if (Peek() == '0') {
    ++pos_;
  } else if (digit()) {
    while (digit()) ++pos_;
  } else {
    return false;
  }
  bool is_float = false;
  if (Peek() == '.') {
    is_float = true;
    ++pos_;
    if (!digit()) return false;
    while (digit()) ++pos_;
  }
  if (Peek() == 'e' || Peek() == 'E') {
    is_float = true;
    ++pos_;
    if (Peek() == '+' || Peek() == '-') ++pos_;
    if (!digit()) return false;
    while (digit()) ++pos_;
  }
  const std::string_view number = text_.substr(begin, pos_ - begin);
  return is_float ? IsCanonicalFloat(number) : IsCanonicalInteger(number);
}

bool Scanner::ScanWord(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

// Whether `key` sorts strictly after the frame's previous key, comparing the decoded keys
// byte by byte as the writer's object type orders them (equal keys are a repeat).
bool Scanner::KeyFollows(const Frame& frame, std::string_view key, bool escaped) {
  if (!frame.has_key) return true;
  if (!frame.key_escaped && !escaped) return frame.key < key;
  return detail::DecodeWrittenString(frame.key) < detail::DecodeWrittenString(key);
}

std::optional<CanonicalObject> Scanner::Run() {
  if (Peek() != '{') return std::nullopt;
  CanonicalObject object;
  std::vector<Frame> stack;
  enum class Step { kValue, kKey, kAfterValue } step = Step::kValue;

  for (;;) {
    switch (step) {
      case Step::kValue: {
        const char c = Peek();
        if (c == '{' || c == '[') {
          ++pos_;
          if (Peek() == (c == '{' ? '}' : ']')) {
            if (stack.empty()) object.closing_brace = pos_;
            ++pos_;
            step = Step::kAfterValue;
          } else {
            stack.push_back(Frame{.is_object = c == '{'});
            step = c == '{' ? Step::kKey : Step::kValue;
          }
          break;
        }
        bool escaped = false;
        const bool scanned = c == '"'   ? ScanString(escaped)
                             : c == 't' ? ScanWord("true")
                             : c == 'f' ? ScanWord("false")
                             : c == 'n' ? ScanWord("null")
                                        : ScanNumber();
        if (!scanned) return std::nullopt;
        step = Step::kAfterValue;
        break;
      }
      case Step::kKey: {
        if (Peek() != '"') return std::nullopt;
        const std::size_t key_begin = pos_;
        bool escaped = false;
        if (!ScanString(escaped)) return std::nullopt;
        const std::string_view key = text_.substr(key_begin + 1, pos_ - key_begin - 2);
        Frame& frame = stack.back();
        if (!KeyFollows(frame, key, escaped)) return std::nullopt;
        frame.has_key = true;
        frame.key = key;
        frame.key_escaped = escaped;
        if (Peek() != ':') return std::nullopt;
        ++pos_;
        if (stack.size() == 1) {
          object.members.push_back(TopLevelMember{
              .key = escaped ? detail::DecodeWrittenString(key) : std::string(key),
              .key_begin = key_begin,
              .value_begin = pos_,
          });
        }
        step = Step::kValue;
        break;
      }
      case Step::kAfterValue: {
        if (stack.empty()) {
          if (pos_ != text_.size()) return std::nullopt;
          return object;
        }
        const Frame& frame = stack.back();
        if (stack.size() == 1) object.members.back().value_end = pos_;
        const char c = Peek();
        if (c == ',') {
          ++pos_;
          step = frame.is_object ? Step::kKey : Step::kValue;
        } else if (c == (frame.is_object ? '}' : ']')) {
          if (stack.size() == 1) object.closing_brace = pos_;
          ++pos_;
          stack.pop_back();
        } else {
          return std::nullopt;
        }
        break;
      }
    }
  }
}

// A member name as the writer writes it (the names spliced here need no escapes, but any
// text comes out right).
void AppendQuotedKey(std::string& out, std::string_view key) {
  out += nlohmann::json(std::string(key)).dump();
}

// The parts one after the other, in one allocation. Also what keeps GCC 12 at -O3 quiet:
// it takes `"[" + std::string(...)` for an overlapping copy (a false -Wrestrict, GCC bug
// 105651).
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

}  // namespace

const TopLevelMember* CanonicalObject::Find(std::string_view key) const {
  for (const TopLevelMember& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

std::optional<CanonicalObject> ScanCanonicalObject(std::string_view text) {
  return Scanner(text).Run();
}

std::optional<std::string> InsertMember(std::string_view text, std::string_view key,
                                        std::string_view value) {
  const auto layout = ScanCanonicalObject(text);
  if (!layout || layout->Find(key) != nullptr) return std::nullopt;
  std::string member;
  AppendQuotedKey(member, key);
  member += ':';
  member += value;
  const auto greater = std::find_if(layout->members.begin(), layout->members.end(),
                                    [&](const TopLevelMember& other) { return other.key > key; });
  const std::size_t at =
      greater != layout->members.end() ? greater->key_begin : layout->closing_brace;
  std::string result;
  result.reserve(text.size() + member.size() + 1);
  result.append(text.substr(0, at));
  if (greater != layout->members.end()) {
    result += member;
    result += ',';
  } else {
    if (!layout->members.empty()) result += ',';
    result += member;
  }
  result.append(text.substr(at));
  return result;
}

std::optional<std::string> SpliceIntoLists(std::string_view text,
                                           std::span<const ListSplice> splices) {
  const auto layout = ScanCanonicalObject(text);
  if (!layout) return std::nullopt;

  // New members that sort before the same key are inserted in key order.
  std::vector<ListSplice> sorted(splices.begin(), splices.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const ListSplice& a, const ListSplice& b) { return a.member < b.member; });

  // Each edit replaces [begin, end) of the text; edits never overlap.
  struct Edit {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Edit> edits;
  bool object_has_members = !layout->members.empty();
  for (const ListSplice& splice : sorted) {
    const TopLevelMember* found = layout->Find(splice.member);
    if (found != nullptr && text[found->value_begin] == '[') {
      if (splice.entries.empty()) continue;
      const bool was_empty = found->value_end - found->value_begin == 2;
      edits.push_back({found->value_end - 1, found->value_end - 1,
                       Joined({was_empty ? "" : ",", splice.entries})});
    } else if (found != nullptr) {
      edits.push_back({found->value_begin, found->value_end, Joined({"[", splice.entries, "]"})});
    } else {
      std::string member;
      AppendQuotedKey(member, splice.member);
      member += ":[";
      member += splice.entries;
      member += ']';
      // A new member goes where its key sorts: before the first greater key, else at the end.
      const auto greater =
          std::find_if(layout->members.begin(), layout->members.end(),
                       [&](const TopLevelMember& other) { return other.key > splice.member; });
      if (greater != layout->members.end()) {
        edits.push_back({greater->key_begin, greater->key_begin, Joined({member, ","})});
      } else {
        const std::size_t at = layout->closing_brace;
        edits.push_back({at, at, Joined({object_has_members ? "," : "", member})});
        object_has_members = true;
      }
    }
  }
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });

  std::size_t size = text.size();
  for (const Edit& edit : edits) size += edit.text.size() - (edit.end - edit.begin);
  std::string result;
  result.reserve(size);
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    result.append(text.substr(copied, edit.begin - copied));
    result.append(edit.text);
    copied = edit.end;
  }
  result.append(text.substr(copied));
  return result;
}

// The writer escapes '"', '\\' and the control characters, with the short forms where they
// exist and \u00xx (lowercase) for the rest; no other escape comes out of it.
std::size_t WriterEscapeLength(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\') return 0;
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return 2;
    case 'u': {
      if (at + 6 > text.size() || text[at + 2] != '0' || text[at + 3] != '0') return 0;
      const int high = LowerHexValue(text[at + 4]);
      const int low = LowerHexValue(text[at + 5]);
      if (high < 0 || high > 1 || low < 0) return 0;
      const int code = high * 16 + low;
      if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return 0;
      return 6;
    }
    default:
      return 0;
  }
}

}  // namespace kelvora
