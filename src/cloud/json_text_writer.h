// Writing JSON text again in the one form this program stores and sends, in one streaming pass
// over the text received and without building a tree of it: no white space, each object's
// members in ascending key order (bytes compared as unsigned), a repeated member keeping its
// last value, numbers and strings spelt as the JSON library writes them. For any JSON text the
// result is exactly what parsing it into a tree and writing that tree out would give.
//
// The pass also keeps a budget: it stops at the first value beyond `max_values`, the first
// level of nesting beyond `max_depth` and the first byte of output beyond `max_bytes`, so a
// hostile reply costs no more than the budget allows, whatever its size on the wire.
//
// JsonTextWriter is the JSON library's SAX handler (nlohmann::json::sax_parse); one instance
// writes one value, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vault/result.h"

namespace kelvora {

struct JsonBudget {
  std::uint64_t max_values = 0;  // scalars, arrays and objects, each counted once
  int max_depth = 0;             // open arrays and objects at once
  std::size_t max_bytes = 0;     // of the text written
};

// Why a pass stopped.
enum class JsonTextFailure { kNone, kNotJson, kTooDeep, kTooLarge };

class JsonTextWriter {
 public:
  JsonTextWriter(std::string& out, const JsonBudget& budget) : out_(out), budget_(budget) {}

  // The SAX interface. Each returns false to stop the pass (failure() tells why).
  bool null();
  bool boolean(bool value);
  bool number_integer(std::int64_t value);
  bool number_unsigned(std::uint64_t value);
  bool number_float(double value, const std::string& text);
  bool string(std::string& value);
  bool binary(nlohmann::json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& key);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error);

  JsonTextFailure failure() const { return failure_; }
  // Where the value last begun starts in `out`.
  std::size_t value_begin() const { return value_begin_; }
  // Open arrays and objects.
  int depth() const { return static_cast<int>(frames_.size()); }
  // Whether the object just closed had to be put in key order (its text moved).
  bool last_object_reordered() const { return last_object_reordered_; }

 private:
  struct Frame {
    std::size_t begin = 0;  // the opening bracket in out_
    bool is_object = false;
    bool empty = true;
    bool in_order = true;  // keys so far ascending, none repeated
    bool escaped_keys = false;
    std::size_t last_key_begin = 0, last_key_end = 0;  // between the quotes, in out_
  };

  bool BeginValue();
  bool Stop(JsonTextFailure failure);
  bool CheckSize();
  void PutInKeyOrder(const Frame& frame);

  std::string& out_;
  JsonBudget budget_;
  std::vector<Frame> frames_;
  std::uint64_t values_ = 0;
  std::size_t value_begin_ = 0;
  bool last_object_reordered_ = false;
  JsonTextFailure failure_ = JsonTextFailure::kNone;
};

// Appends `text` as a JSON string the way the JSON library writes it: '"' and '\\' escaped,
// control characters as \b \f \n \r \t or \u00xx, everything else as it is.
void AppendJsonString(std::string& out, std::string_view text);

// The compact sorted text of the JSON text `text` (one value, white space around it allowed),
// or why not. A NUL byte anywhere makes the text not JSON.
std::expected<std::string, JsonTextFailure> RewriteJsonText(std::string_view text,
                                                            const JsonBudget& budget);

namespace detail {

// The text of a JSON string as this writer or the JSON library writes it (the short escapes
// and \u00XX below 0x20 only), between its quotes, decoded.
std::string DecodeWrittenString(std::string_view raw);

}  // namespace detail

}  // namespace kelvora
