/*
 * Rewrites JSON text in compact form with sorted keys while the library's parser reads it,
 * appending to one string and keeping a stack of open brackets. RewriteJsonText starts the parser,
 * which calls JsonTextWriter; a value passes BeginValue first (count, comma) and CheckSize after
 * it is written. key() tracks whether the keys still ascend, and an object where they do not is
 * cut up and sorted by PutInKeyOrder as it closes. Inner objects close first, so the text moved
 * there is already final. The Skip and Decode helpers rely on the writer's own spelling and must
 * be given nothing else.
 */
#include "cloud/json_text_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <numeric>

namespace kelvora {
namespace {

// Which bytes of a string the writer escapes, and how.
constexpr std::array<char, 32> MakeShortEscapes() {
  std::array<char, 32> escapes{};
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  return escapes;
}
constexpr std::array<char, 32> kShortEscapes = MakeShortEscapes();

// The byte must be unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative and
// count as control characters.
bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// One past the closing quote of the written string whose opening quote is at `at`.
std::size_t SkipWrittenString(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1;; ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
}

// The end of the written member value that starts at `at`: the comma after it, or the end of
// `text`, which holds an object's members without its braces.
std::size_t SkipWrittenValue(std::string_view text, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Strings are skipped whole, since brackets and commas inside them must not count.
      i = SkipWrittenString(text, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return text.size();
}

}  // namespace

std::string detail::DecodeWrittenString(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      decoded += raw[i];
      continue;
    }
    switch (const char kind = raw[++i]) {
      case 'b':
        decoded += '\b';
        break;
      case 'f':
        decoded += '\f';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 'r':
        decoded += '\r';
        break;
      case 't':
        decoded += '\t';
        break;
      case 'u': {
        const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        decoded += static_cast<char>(hex(raw[i + 3]) * 16 + hex(raw[i + 4]));
        i += 4;
        break;
      }
      default:
        decoded += kind;  // '"' and '\\'
        break;
    }
  }
  return decoded;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Start of the run not yet copied; unescaped stretches are appended in one piece rather than
  // byte by byte.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = bytes[i];
    if (!NeedsEscape(byte)) continue;
    out.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    out += '\\';
    if (byte == '"' || byte == '\\') {
      out += static_cast<char>(byte);
    } else if (kShortEscapes[byte] != 0) {
      out += kShortEscapes[byte];
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out += '"';
}

bool JsonTextWriter::Stop(JsonTextFailure failure) {
  // The first reason stays, so a later call cannot hide why the pass stopped.
  if (failure_ == JsonTextFailure::kNone) failure_ = failure;
  return false;
}

bool JsonTextWriter::CheckSize() {
  // Tested after the write, so `out_` may exceed the limit by the last piece when the pass stops.
  // Members later dropped as repeats count until their object closes.
  return out_.size() <= budget_.max_bytes || Stop(JsonTextFailure::kTooLarge);
}

bool JsonTextWriter::BeginValue() {
  if (++values_ > budget_.max_values) return Stop(JsonTextFailure::kTooLarge);
  // Commas between array elements are written here; those between object members come from key(),
  // as a member's value follows its colon directly.
  if (!frames_.empty() && !frames_.back().is_object) {
    Frame& array = frames_.back();
    if (!array.empty) out_ += ',';
    array.empty = false;
  }
  value_begin_ = out_.size();
  return true;
}

bool JsonTextWriter::null() {
  if (!BeginValue()) return false;
  out_ += "null";
  return CheckSize();
}

bool JsonTextWriter::boolean(bool value) {
  if (!BeginValue()) return false;
  out_ += value ? "true" : "false";
  return CheckSize();
}

bool JsonTextWriter::number_integer(std::int64_t value) {
  if (!BeginValue()) return false;
  // Enough for both integer writers: the longest int64_t and uint64_t texts take 20 characters.
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out_.append(digits, written.ptr);
  return CheckSize();
}

bool JsonTextWriter::number_unsigned(std::uint64_t value) {
  if (!BeginValue()) return false;
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out_.append(digits, written.ptr);
  return CheckSize();
}

bool JsonTextWriter::number_float(double value, const std::string&) {
  if (!BeginValue()) return false;
  // The library's own shortest form, so that the text reads back as the same number.
  out_ += nlohmann::json(value).dump();
  return CheckSize();
}

bool JsonTextWriter::string(std::string& value) {
  if (!BeginValue()) return false;
  AppendJsonString(out_, value);
  return CheckSize();
}

bool JsonTextWriter::binary(nlohmann::json::binary_t&) {
  return Stop(JsonTextFailure::kNotJson);  // JSON text holds none
}

bool JsonTextWriter::start_object(std::size_t) {
  if (!BeginValue()) return false;
  // The new bracket is not yet on the stack: with a `max_depth` of 2, two may be open and the
  // third stops the pass.
  if (depth() >= budget_.max_depth) return Stop(JsonTextFailure::kTooDeep);
  // Frames hold offsets, not pointers, because `out_` may move its buffer as it grows.
  frames_.push_back(Frame{.begin = out_.size(), .is_object = true});
  out_ += '{';
  return CheckSize();
}

bool JsonTextWriter::key(std::string& key) {
  Frame& object = frames_.back();
  if (!object.empty) out_ += ',';
  const std::size_t begin = out_.size() + 1;
  AppendJsonString(out_, key);
  const std::size_t end = out_.size() - 1;
  // Every escape is longer than the byte it stands for, so equal lengths mean nothing was escaped.
  const bool escaped = end - begin != key.size();
  // Once false, the flag stays false until the object closes. The comparison is strict, so a
  // repeated key also clears it and gets dropped by PutInKeyOrder.
  if (!object.empty && object.in_order) {
    const std::string_view previous(out_.data() + object.last_key_begin,
                                    object.last_key_end - object.last_key_begin);
    // Escaped text sorts differently from what it means: a newline (0x0a) comes before "A" (0x41),
    // but its written form starts with a backslash (0x5c) and would come after. The decoded keys
    // are compared instead.
    if (escaped || object.escaped_keys) {
      object.in_order = detail::DecodeWrittenString(previous) < key;
    } else {
      object.in_order = previous < std::string_view(key);
    }
  }
  object.empty = false;
  object.escaped_keys = object.escaped_keys || escaped;
  object.last_key_begin = begin;
  object.last_key_end = end;
  out_ += ':';
  return CheckSize();
}

bool JsonTextWriter::end_object() {
  // A copy, because the frame is still needed after it leaves the stack.
  const Frame object = frames_.back();
  frames_.pop_back();
  last_object_reordered_ = !object.in_order;
  if (object.in_order) {
    out_ += '}';
  } else {
    PutInKeyOrder(object);
  }
  return CheckSize();
}

bool JsonTextWriter::start_array(std::size_t) {
  if (!BeginValue()) return false;
  if (depth() >= budget_.max_depth) return Stop(JsonTextFailure::kTooDeep);
  frames_.push_back(Frame{.begin = out_.size(), .is_object = false});
  out_ += '[';
  return CheckSize();
}

bool JsonTextWriter::end_array() {
  frames_.pop_back();
  out_ += ']';
  return CheckSize();
}

bool JsonTextWriter::parse_error(std::size_t, const std::string&,
                                 const nlohmann::detail::exception&) {
  return Stop(JsonTextFailure::kNotJson);
}

// The object's members, written as they came, are sorted by key (the decoded keys compared
// as bytes); of members with the same key only the last one stays, as in a parsed tree.
void JsonTextWriter::PutInKeyOrder(const Frame& frame) {
  // A view into `out_`, which must therefore stay unchanged until `sorted` is complete. The
  // closing brace is not written yet, so the view ends with the last member.
  const std::string_view members(out_.data() + frame.begin + 1, out_.size() - frame.begin - 1);
  struct Member {
    std::string key;
    std::size_t begin, end;  // the whole "key":value, in `members`
  };
  std::vector<Member> found;
  for (std::size_t at = 0; at < members.size();) {
    const std::size_t key_end = SkipWrittenString(members, at);
    const std::size_t value_end = SkipWrittenValue(members, key_end + 1);
    // `key_end` is one past the closing quote. For "ab":1 at 0 it is 4, the key is the 2 bytes
    // from 1, and the value starts at 5, after the colon.
    const std::string_view raw_key = members.substr(at + 1, key_end - at - 2);
    found.push_back(
        {frame.escaped_keys ? detail::DecodeWrittenString(raw_key) : std::string(raw_key), at,
         value_end});
    at = value_end + 1;  // past the comma
  }
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted, not members. Keys b, a, b give the order 1, 0, 2; the loop below skips 0
  // and writes members 1 and 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return found[a].key < found[b].key; });
  std::string sorted;
  sorted.reserve(members.size() + 1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Of a run of equal keys, the last one received (stable order keeps it last) stays.
    if (i + 1 < order.size() && found[order[i]].key == found[order[i + 1]].key) continue;
    const Member& member = found[order[i]];
    // Tests the text rather than `i`, since the first entries may have been skipped as repeats.
    if (!sorted.empty()) sorted += ',';
    sorted.append(members.substr(member.begin, member.end - member.begin));
  }
  sorted += '}';
  // Cuts back to just after the opening brace. Enclosing frames point before it, so their offsets
  // stay valid.
  out_.resize(frame.begin + 1);
  out_ += sorted;
}

std::expected<std::string, JsonTextFailure> RewriteJsonText(std::string_view text,
                                                            const JsonBudget& budget) {
  // The parser takes a NUL for the end of its input, so "1" NUL "x" would read as 1. No JSON
  // text holds a raw NUL (inside strings it must be escaped).
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return std::unexpected(JsonTextFailure::kNotJson);
  }
  std::string out;
  JsonTextWriter writer(out, budget);
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &writer);
  // A failure without a recorded reason is reported as not JSON; the partial `out` is dropped.
  if (!parsed) {
    return std::unexpected(writer.failure() == JsonTextFailure::kNone ? JsonTextFailure::kNotJson
                                                                      : writer.failure());
  }
  return out;
}

}  // namespace kelvora
