// Decoding one command's arguments from the JSON object the page sent. A missing key or a
// value of the wrong type gives the bridge's argument error, which names the key, the
// command and the reason; the handler is then never called. A reason names the type of the
// value found, never its text: a member that holds a password (or a secret put in the wrong
// member) must not come back in a message, on a screen or in a terminal.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/login_input.h"
#include "offline/workspace_scope.h"
#include "vault/result.h"

namespace kelvora {

// The deepest nesting accepted in a call's arguments. Copying and writing a JSON value recurse
// once per level, so a deeper value from a page or a command line could exhaust the stack.
inline constexpr int kMaxArgumentDepth = 256;
inline constexpr std::string_view kCallNotJson = "The call's arguments are not valid JSON.";

// Parses the JSON text of a call or its arguments; text that is not JSON, or nested deeper
// than kMaxArgumentDepth, is refused with a message saying which.
Result<nlohmann::json> ParseCallJson(std::string_view text);

class ArgumentDecoder {
 public:
  ArgumentDecoder(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  // A JSON string; missing is refused.
  Result<std::string> String(std::string_view key) const;
  // A JSON string or null; missing counts as null.
  Result<std::optional<std::string>> OptionalString(std::string_view key) const;
  // A JSON string, or std::nullopt when the key is missing; null and other values are refused.
  Result<std::optional<std::string>> OptionalText(std::string_view key) const;
  // A JSON boolean, or std::nullopt when the key is missing; null and other values are refused.
  Result<std::optional<bool>> OptionalBool(std::string_view key) const;
  // A JSON integer that fits a signed 64-bit value; fractions, exponents, larger
  // integers and strings are refused, as is a missing key.
  Result<std::int64_t> Int64(std::string_view key) const;
  // Any JSON value, null included; missing is refused.
  Result<nlohmann::json> Any(std::string_view key) const;
  // An object with the string members "email", "password" and "device_name".
  Result<LoginInput> Login(std::string_view key) const;
  // An object with the members "classId" and "armId", each a string or null, either may be
  // missing (missing, null and "" all mean none), and "from" and "to", each a date of the form
  // YYYY-MM-DD or null, either may be missing (missing and null leave that side of the range
  // open; workspace_scope.h has the rule); std::nullopt when the key is missing. Other members
  // are ignored; null and every other value are refused, as is a bound of another form.
  Result<std::optional<WorkspaceScope>> OptionalScope(std::string_view key) const;
  // A JSON integer from 0 to the largest signed 64-bit value, or std::nullopt when the key
  // is missing; null, negative numbers, fractions and strings are refused.
  Result<std::optional<std::int64_t>> OptionalCount(std::string_view key) const;
  // A JSON array of strings, or std::nullopt when the key is missing; null, other values and
  // arrays holding anything but strings are refused.
  Result<std::optional<std::vector<std::string>>> OptionalStringList(std::string_view key) const;
  // A non-empty JSON array of rows, each an array of strings as long as the first row (a
  // table with a header); other values, ragged rows and cells that are not strings are refused.
  Result<std::vector<std::vector<std::string>>> StringTable(std::string_view key) const;
  // Refuses the first member whose key is not one of `known` (for commands whose arguments
  // are all optional, so that a misspelt key is not silently ignored).
  Result<void> OnlyKeys(std::initializer_list<std::string_view> known) const;
  // The argument error for a value that decoded but that the command cannot take.
  std::string Refusal(std::string_view key, std::string_view reason) const {
    return Error(key, reason).error();
  }

 private:
  std::unexpected<std::string> Error(std::string_view key, std::string_view reason) const;
  // The member, or the "missing" error (also when the arguments are not an object).
  Result<const nlohmann::json*> Member(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace kelvora
