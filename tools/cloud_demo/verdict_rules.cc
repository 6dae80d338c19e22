/*
 * Turns option text into rules, finds the first one a change's payload satisfies and words the
 * reason given for it.
 */
#include "verdict_rules.h"

namespace kelvora::cloud_demo {

Result<VerdictRule> ParseVerdictRule(std::string_view option, VerdictRule::Kind kind,
                                     std::string_view text) {
  // Only the first '=' splits, so "remarks=a=b" gives member "remarks" and value "a=b"; "status="
  // is accepted and matches only an empty string.
  const auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    return Fail(std::string{option} + " needs MEMBER=VALUE (for example status=late), not \"" +
                std::string{text} + "\".");
  }
  return VerdictRule{kind, std::string{text.substr(0, equals)},
                     std::string{text.substr(equals + 1)}};
}

const VerdictRule* MatchingRule(const std::vector<VerdictRule>& rules,
                                const nlohmann::json& payload) {
  if (!payload.is_object()) return nullptr;
  for (const VerdictRule& rule : rules) {
    const auto member = payload.find(rule.member);
    if (member == payload.end() || member->is_object() || member->is_array()) continue;
    // Strings compare without JSON quotes, so the text "true" and the boolean both match "true";
    // numbers compare as text, so 5.0 dumps as "5.0" and misses "5".
    const bool matches = member->is_string() ? member->get_ref<const std::string&>() == rule.value
                                             : member->dump() == rule.value;
    // Points into `rules`, so it is valid only while that vector is alive and unmodified.
    if (matches) return &rule;
  }
  return nullptr;
}

std::string RuleMessage(const VerdictRule& rule) {
  const std::string condition = rule.member + " \"" + rule.value + "\"";
  return rule.kind == VerdictRule::Kind::kReject
             ? "The school does not accept changes with " + condition + "."
             : "A colleague asked to review changes with " + condition + " before they are kept.";
}

}  // namespace kelvora::cloud_demo
