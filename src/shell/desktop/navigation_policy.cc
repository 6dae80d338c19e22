/*
 * Answers WebKit's policy question for navigations, new windows and responses, settling each
 * decision at once with use or ignore. The signal handler extracts the target and the click flag,
 * and DecideNavigation turns them into a verdict without touching WebKit, so the rule can be
 * exercised without a view. Web links that were clicked leave through the LinkOpener given at
 * installation.
 */
#include "shell/desktop/navigation_policy.h"

#include <string>

#include "shell/assets/app_origin.h"

namespace kelvora {
namespace {

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer opener_data) {
  auto* opener = static_cast<LinkOpener*>(opener_data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A std::string cannot be built from a null pointer, so a missing address becomes empty
      // text.
      const std::string target = uri != nullptr ? uri : "";
      const bool link_clicked = webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      switch (DecideNavigation(target, link_clicked)) {
        case NavigationVerdict::kFollow:
          webkit_policy_decision_use(decision);
          return TRUE;
        case NavigationVerdict::kHandToSystem:
          webkit_policy_decision_ignore(decision);
          (void)opener->Open(target);  // a refusal leaves the click doing nothing
          return TRUE;
        case NavigationVerdict::kIgnore:
          webkit_policy_decision_ignore(decision);
          return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
  }
  // Reached for a policy type not listed above. Returning TRUE keeps WebKit's default handling,
  // which would let the request proceed, from running.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

NavigationVerdict DecideNavigation(std::string_view target_uri, bool link_clicked) {
  // Own pages are tested first, so they are followed whether a click or a script started the
  // navigation. For an outside https address, a click gives kHandToSystem and a script redirect
  // gives kIgnore.
  if (IsOwnPage(target_uri)) return NavigationVerdict::kFollow;
  const bool web_link = target_uri.starts_with("https://") || target_uri.starts_with("http://");
  if (link_clicked && web_link) return NavigationVerdict::kHandToSystem;
  return NavigationVerdict::kIgnore;
}

void InstallNavigationPolicy(WebKitWebView* view, LinkOpener& opener) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&OnDecidePolicy), &opener);
}

}  // namespace kelvora
