// Reading JSON text that this program wrote itself without building a tree of it.
//
// Every JSON value the vault holds was written by the JSON writer in its compact form: no
// white space, each object's members in ascending key order, numbers and strings spelt the
// way the writer spells them. A 20 MB workspace document in that form can be checked and
// taken apart in one quick pass, where parsing it into a tree and writing it out again takes
// many times longer. The scanner here accepts exactly such text: whenever it accepts, parsing
// the text and writing the value again gives the very same bytes, so a caller can splice the
// text instead. Anything else (white space, another member order, a repeated key, another
// spelling of a number or an escape, invalid UTF-8, invalid JSON) is refused, and the caller
// falls back to the JSON library.
//
// Pure functions on text; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// One member of the outermost object. Offsets are byte positions in the scanned text.
struct TopLevelMember {
  std::string key;              // the key with its escapes decoded
  std::size_t key_begin = 0;    // the opening quote of the key
  std::size_t value_begin = 0;  // the first byte of the value
  std::size_t value_end = 0;    // one past the last byte of the value
};

// The members of an outermost object, in text order (which is ascending key order).
struct CanonicalObject {
  std::vector<TopLevelMember> members;
  // The position of the closing brace of the outermost object.
  std::size_t closing_brace = 0;

  const TopLevelMember* Find(std::string_view key) const;
};

// The layout of `text` when it is a JSON object in the writer's exact compact form;
// std::nullopt for anything else, other JSON values included. Nesting depth is unlimited
// (the scan keeps its own stack).
std::optional<CanonicalObject> ScanCanonicalObject(std::string_view text);

// The length of the escape at `text[at]` (a backslash) when the writer spells it so: the short
// forms \" \\ \b \f \n \r \t (2 bytes), and \u00xx in lowercase hex for the other control
// characters (6 bytes). 0 for every other escape, or text that ends inside one.
std::size_t WriterEscapeLength(std::string_view text, std::size_t at);

// Entries to add to one array member of an object: compact JSON values joined by ',' (the
// empty text for none).
struct ListSplice {
  std::string_view member;
  std::string_view entries;
};

// `text`, an object in the writer's exact form, with each splice's entries appended to the
// end of its member's array: a member that is not an array becomes the array of the entries
// alone, and a missing member is added where its key sorts. The result is in the writer's
// form again (when the entries are). std::nullopt when `text` is not such an object. The
// members named must differ.
std::optional<std::string> SpliceIntoLists(std::string_view text,
                                           std::span<const ListSplice> splices);

// `text`, an object in the writer's exact form without a member `key`, with the member
// `key`: `value` (compact JSON) added where its key sorts. std::nullopt when `text` is not
// such an object or already has the member.
std::optional<std::string> InsertMember(std::string_view text, std::string_view key,
                                        std::string_view value);

}  // namespace kelvora
