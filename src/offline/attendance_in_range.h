// Cutting a stored run of attendance entries to a scope's date range without parsing them into
// trees. A class's attendance for a school year runs to tens of megabytes while a reader asks
// for a week or a month of it, so the entries are walked as text, once, and the kept ones are
// copied through byte for byte.
//
// The text is this program's own (cloud/workspace_cut.h): entries in the JSON writer's compact
// form joined by ','. It is still stored data, so the walk checks the JSON grammar as it goes
// (strings, escapes as the writer writes them, literals, numbers, matching brackets) and gives
// up on anything else: the caller then treats the piece as not what this program wrote.
//
// Pure text work; any thread.
#pragma once

#include <string>
#include <string_view>

#include "offline/workspace_scope.h"

namespace kelvora::detail {

// Appends to `kept` (compact entries joined by ',', possibly empty) the entries of `entries`
// that `scope` keeps by their date (WorkspaceScope::KeepsAttendanceOn), in order; the class and
// arm are not looked at. Without a range every entry is kept and the text is not walked. False
// when `entries` is not objects joined by commas in the writer's form; `kept` may then hold
// part of them.
bool AppendAttendanceInRange(std::string& kept, std::string_view entries,
                             const WorkspaceScope& scope);

}  // namespace kelvora::detail
