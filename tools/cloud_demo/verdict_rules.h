// Rules that make the demo cloud reject a change, or hold it for review as a conflict, by a
// value in its payload, so that a device can be shown real verdicts of either kind. Given on
// the command line as MEMBER=VALUE ("--reject-if status=late", "--question-if
// student_id=stu-002"); a change matches when its payload's member MEMBER is the text VALUE,
// or a number, true, false or null whose JSON text is VALUE. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/result.h"

namespace kelvora::cloud_demo {

struct VerdictRule {
  enum class Kind { kReject, kQuestion };
  Kind kind = Kind::kReject;
  std::string member;
  std::string value;
};

// "MEMBER=VALUE" with a non-empty member; the failure text names the option.
Result<VerdictRule> ParseVerdictRule(std::string_view option, VerdictRule::Kind kind,
                                     std::string_view text);

// The first rule the payload matches, or null.
const VerdictRule* MatchingRule(const std::vector<VerdictRule>& rules,
                                const nlohmann::json& payload);

// The reason the cloud gives for a change that matched `rule`.
std::string RuleMessage(const VerdictRule& rule);

}  // namespace kelvora::cloud_demo
