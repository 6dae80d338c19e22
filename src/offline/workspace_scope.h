// The part of the school a reader works on: one class, optionally one arm of it, and
// optionally a range of dates. A scoped read of the workspace carries only that class's
// learners, attendance and scores; the rest of the document (school, user, access, academic
// structure) comes whole.
//
// Ids are compared exactly, as texts: an entry belongs to the scope when its class id is the
// JSON string equal to `class_id` and, when `arm_id` is not empty, its arm id is the JSON
// string equal to `arm_id`. An empty `class_id` is no class: nothing is in scope.
//
// The range cuts attendance alone (learners and scores are not dated). With neither bound set
// every attendance entry of the class stays. With a bound, an entry stays exactly when its
// "attendance_date" is a JSON string s with from <= s (when `from` is set) and s <= to (when
// `to` is set), compared byte by byte; an entry without such a string is left out. A start
// after the end keeps no attendance. Bounds are texts of the form YYYY-MM-DD (the argument
// decoder checks the form, not the calendar), so text order is date order.
//
// Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// The bounds have default initializers, so that {class, arm} names a scope without dates.
struct WorkspaceScope {
  std::string class_id;   // empty: no class chosen
  std::string arm_id;     // empty: every arm of the class
  std::string from = {};  // empty: no first date
  std::string to = {};    // empty: no last date

  bool HasClass() const { return !class_id.empty(); }
  bool HasRange() const { return !from.empty() || !to.empty(); }

  // Whether an attendance entry of the class stays, given its "attendance_date" when that is
  // a JSON string (std::nullopt when it is missing or anything else).
  bool KeepsAttendanceOn(std::optional<std::string_view> date) const {
    if (!HasRange()) return true;
    if (!date) return false;
    return (from.empty() || from <= *date) && (to.empty() || *date <= to);
  }
};

}  // namespace kelvora
