// The part of the school a reader works on: one class, and optionally one arm of it. A scoped
// read of the workspace carries only that class's learners, attendance and scores; the rest
// of the document (school, user, access, academic structure) comes whole.
//
// Ids are compared exactly, as texts: an entry belongs to the scope when its class id is the
// JSON string equal to `class_id` and, when `arm_id` is not empty, its arm id is the JSON
// string equal to `arm_id`. An empty `class_id` is no class: nothing is in scope.
#pragma once

#include <string>

namespace kelvora {

struct WorkspaceScope {
  std::string class_id;  // empty: no class chosen
  std::string arm_id;    // empty: every arm of the class

  bool HasClass() const { return !class_id.empty(); }
};

}  // namespace kelvora
