/*
 * Parses the text of a call into JSON and decodes its arguments into typed values, with an error
 * text for what does not fit. ParseCallJson bounds the nesting while it parses. The
 * ArgumentDecoder methods each look at args_ without changing it, so they can be called in any
 * order, and they report failures through Error, which adds the key and the command. Required
 * values are fetched through Member; the optional readers give an empty optional when the key is
 * missing or args_ is not an object.
 */
#include "shell/arguments.h"

#include <limits>

namespace kelvora {
namespace {

// What was found, by its JSON type alone ("a string", "null", ...): never the value's text.
std::string Describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::number_float:
      return "a floating point number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "a value";
  }
}

// Four digits, a dash, two digits, a dash, two digits: the form alone, not the calendar.
bool IsDateForm(std::string_view text) {
  // With the length fixed, the dashes can only stand at positions 4 and 7. "2024-02-31" passes,
  // while "2024-2-01" fails on its nine characters.
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Carries nothing: its type alone lets the catch in ParseCallJson tell excess depth from other
// exceptions, and the message is built there.
struct TooDeep {};

}  // namespace

// Fails in two ways: malformed text comes back from the parser as a discarded value, and excess
// depth arrives as TooDeep. Both become an error result.
Result<nlohmann::json> ParseCallJson(std::string_view text) {
  // The parser reports each value's depth as it opens; the walk stops at the first level
  // too deep, before the value could be built.
  const nlohmann::json::parser_callback_t limit_depth =
      [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The outermost object or array opens at depth 0, so exactly kMaxArgumentDepth nested
        // containers pass. With a limit of 3, [[[1]]] opens at depths 0, 1 and 2 and passes; a
        // fourth bracket opens at depth 3 and is refused. Plain values do not count as a level.
        if (depth >= kMaxArgumentDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                           event == nlohmann::json::parse_event_t::array_start)) {
          // Returning false would only drop this value and let the parse go on. Turning off
          // allow_exceptions covers the parser's own errors, so this throw still gets out.
          throw TooDeep{};
        }
        return true;
      };
  try {
    auto value = nlohmann::json::parse(text, limit_depth, /*allow_exceptions=*/false);
    if (value.is_discarded()) return Fail(std::string(kCallNotJson));
    return value;
  } catch (const TooDeep&) {
    return Fail("The call's arguments are nested more than " + std::to_string(kMaxArgumentDepth) +
                " levels deep.");
  }
}

// Returns the unexpected half of a Result, so a method can return it directly whatever its value
// type is.
std::unexpected<std::string> ArgumentDecoder::Error(std::string_view key,
                                                    std::string_view reason) const {
  std::string message = "invalid args `";
  message += key;
  message += "` for command `";
  message += command_;
  message += "`: ";
  message += reason;
  return Fail(std::move(message));
}

// The pointer aims into args_ and is not a copy. A key holding null is found, so the caller
// reports a wrong type and not a missing key.
Result<const nlohmann::json*> ArgumentDecoder::Member(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  return Error(key, "missing required key " + std::string(key));
}

Result<std::string> ArgumentDecoder::String(std::string_view key) const {
  auto member = Member(key);
  if (!member) return Fail(member.error());
  if (!(*member)->is_string()) return Error(key, "expected a string, found " + Describe(**member));
  return (*member)->get<std::string>();
}

// A missing key and an explicit null give the same empty optional, so the caller cannot tell them
// apart.
Result<std::optional<std::string>> ArgumentDecoder::OptionalString(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) return std::optional<std::string>();
  const nlohmann::json& value = args_.at(key);
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return Error(key, "expected a string or null, found " + Describe(value));
  return std::optional<std::string>(value.get<std::string>());
}

// Stricter than OptionalString: the key may be left out, but an explicit null is an error.
Result<std::optional<std::string>> ArgumentDecoder::OptionalText(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) return std::optional<std::string>();
  const nlohmann::json& value = args_.at(key);
  if (!value.is_string()) return Error(key, "expected a string, found " + Describe(value));
  return std::optional<std::string>(value.get<std::string>());
}

// No conversion takes place: 0, 1, "true" and null are all refused.
Result<std::optional<bool>> ArgumentDecoder::OptionalBool(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) return std::optional<bool>();
  const nlohmann::json& value = args_.at(key);
  if (!value.is_boolean()) return Error(key, "expected true or false, found " + Describe(value));
  return std::optional<bool>(value.get<bool>());
}

Result<std::int64_t> ArgumentDecoder::Int64(std::string_view key) const {
  auto member = Member(key);
  if (!member) return Fail(member.error());
  const nlohmann::json& value = **member;
  // is_number_integer is true for unsigned values as well, so they are excluded here and get their
  // range check below. 9223372036854775808 is refused, and so is 3.0, which is a float.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return Error(key, "expected an integer that fits in 64 bits, found " + Describe(value));
}

// Accepts every JSON type, null included, and returns a copy that does not depend on args_.
Result<nlohmann::json> ArgumentDecoder::Any(std::string_view key) const {
  auto member = Member(key);
  if (!member) return Fail(member.error());
  return **member;
}

// All three fields are required, but empty strings pass and further fields are ignored. A field of
// the wrong type is reported by its type alone, so its content stays out of the error text.
Result<LoginInput> ArgumentDecoder::Login(std::string_view key) const {
  auto member = Member(key);
  if (!member) return Fail(member.error());
  const nlohmann::json& input = **member;
  if (!input.is_object()) return Error(key, "expected an object, found " + Describe(input));
  LoginInput login;
  const std::pair<const char*, std::string*> fields[] = {
      {"email", &login.email}, {"password", &login.password}, {"device_name", &login.device_name}};
  for (const auto& [field, target] : fields) {
    auto it = input.find(field);
    if (it == input.end()) return Error(key, std::string("missing field ") + field);
    if (!it->is_string()) {
      return Error(key,
                   std::string("field ") + field + " expected a string, found " + Describe(*it));
    }
    *target = it->get<std::string>();
  }
  return login;
}

// An empty object gives a scope with empty texts, which is not the same as the empty optional for
// a missing key: by WorkspaceScope's rule, nothing is in scope without a class.
Result<std::optional<WorkspaceScope>> ArgumentDecoder::OptionalScope(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) return std::optional<WorkspaceScope>();
  const nlohmann::json& value = args_.at(key);
  if (!value.is_object()) return Error(key, "expected an object, found " + Describe(value));
  WorkspaceScope scope;
  const std::pair<const char*, std::string*> fields[] = {{"classId", &scope.class_id},
                                                         {"armId", &scope.arm_id}};
  for (const auto& [field, target] : fields) {
    auto it = value.find(field);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return Error(key, std::string("field ") + field + " expected a string or null, found " +
                            Describe(*it));
    }
    *target = it->get<std::string>();
  }
  // The bounds are compared as texts later, which follows date order only at fixed width:
  // "2024-9-01" would sort after "2024-10-01". An empty string fails the form check, so an open
  // bound must be null or left out. The order of the two bounds is not checked here.
  const std::pair<const char*, std::string*> bounds[] = {{"from", &scope.from}, {"to", &scope.to}};
  for (const auto& [field, target] : bounds) {
    auto it = value.find(field);
    if (it == value.end() || it->is_null()) continue;
    const std::string reason =
        std::string("field ") + field + " expected a date (YYYY-MM-DD) or null, found ";
    if (!it->is_string()) return Error(key, reason + Describe(*it));
    const std::string& text = it->get_ref<const std::string&>();
    if (!IsDateForm(text)) return Error(key, reason + "a string of another form");
    *target = text;
  }
  return std::optional<WorkspaceScope>(std::move(scope));
}

// Zero is accepted; -1, 2.0 and null are refused.
Result<std::optional<std::int64_t>> ArgumentDecoder::OptionalCount(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) return std::optional<std::int64_t>();
  const nlohmann::json& value = args_.at(key);
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::optional<std::int64_t>(static_cast<std::int64_t>(value.get<std::uint64_t>()));
  }
  // A value built in code can hold a non-negative number in signed form, so the sign is tested and
  // not only the storage type.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0) {
    return std::optional<std::int64_t>(value.get<std::int64_t>());
  }
  return Error(key, "expected a whole number of zero or more, found " + Describe(value));
}

// One item of another type refuses the whole list. An empty array gives an empty list, which
// differs from the empty optional for a missing key.
Result<std::optional<std::vector<std::string>>> ArgumentDecoder::OptionalStringList(
    std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) {
    return std::optional<std::vector<std::string>>();
  }
  const nlohmann::json& value = args_.at(key);
  if (!value.is_array()) return Error(key, "expected a list of strings, found " + Describe(value));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const nlohmann::json& item : value) {
    if (!item.is_string()) {
      return Error(key, "expected a list of strings, found an item that is " + Describe(item));
    }
    items.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(items));
}

Result<std::vector<std::vector<std::string>>> ArgumentDecoder::StringTable(
    std::string_view key) const {
  auto member = Member(key);
  if (!member) return Fail(member.error());
  const nlohmann::json& value = **member;
  if (!value.is_array() || value.empty()) {
    return Error(key, "expected a non-empty list of rows, found " +
                          (value.is_array() ? std::string("an empty array") : Describe(value)));
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(value.size());
  for (const nlohmann::json& row : value) {
    // Only accepted rows are in `rows`, so its size plus one is the current row's number, counted
    // from 1.
    const std::string place = "row " + std::to_string(rows.size() + 1);
    if (!row.is_array())
      return Error(key, place + " expected a list of strings, found " + Describe(row));
    // The first row sets the width for the rest: [["a","b"],["c"]] fails with "row 2 has 1 cells,
    // expected 2". The width is checked before the cells, so it is reported first when both are
    // wrong.
    if (!rows.empty() && row.size() != rows.front().size()) {
      return Error(key, place + " has " + std::to_string(row.size()) + " cells, expected " +
                            std::to_string(rows.front().size()));
    }
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const nlohmann::json& cell : row) {
      if (!cell.is_string()) {
        return Error(key,
                     place + " expected a list of strings, found a cell that is " + Describe(cell));
      }
      cells.push_back(cell.get<std::string>());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The optional readers take a missing key as "not given", so a misspelt optional key would pass
// unnoticed without this check. With only "scope" known, a call carrying "scpe" fails with
// "unknown key scpe". An empty list refuses every key, while arguments that are not an object
// pass.
Result<void> ArgumentDecoder::OnlyKeys(std::initializer_list<std::string_view> known) const {
  if (!args_.is_object()) return {};
  for (const auto& [key, value] : args_.items()) {
    bool listed = false;
    for (std::string_view name : known) listed = listed || name == key;
    if (!listed) return Error(key, "unknown key " + key);
  }
  return {};
}

}  // namespace kelvora
