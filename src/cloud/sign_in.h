// `desktop_login`: authorises this computer with the user's cloud account. Sends the e-mail,
// password, device identifier and device name to the sign-in endpoint; on acceptance keeps
// the access token (credential store), the offline grant end and the workspace document
// (vault). Runs on a worker thread; the vault lock is taken only after the reply was judged.
// The password is sent and forgotten: never stored, logged or returned.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cloud/login_input.h"
#include "cloud/service_settings.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kSignInUnreachable =
    "Kelvora Desktop could not reach the secure app service. Check your connection and try "
    "again.";
inline constexpr std::string_view kSignInUnreadable =
    "The secure service returned an unreadable response.";
inline constexpr std::string_view kSignInNotAccepted = "Sign-in was not accepted.";
inline constexpr std::string_view kNoAccessToken = "No access token was issued.";
// The start of the refusal when another account's changes wait; the page recognises it and
// asks before signing in again with `switch_account`.
inline constexpr std::string_view kOtherAccountChangesWaiting =
    "Changes recorded by another account are still waiting on this computer";

// The members of the sign-in reply handed back to the caller; everything else the cloud
// sends (the access token, any refresh token or other secret) stays in the host.
inline constexpr std::string_view kSignInResultMembers[] = {
    "ok", "message", "offline_grant_expires_at", "bootstrap"};

struct SignInOptions {
  // Sign in even when changes recorded by another account wait in the queue. They stay in the
  // vault, unsent (a sync sends only the signed-in account's changes), until that account
  // signs in again or they are discarded.
  bool switch_account = false;
};

// The reply envelope on success as compact text, cut down to kSignInResultMembers, or the
// message. The reply is read in one streaming pass: the envelope's own members within
// kEnvelopeBudget, the workspace it carries within kWorkspaceBudget (the same document a
// refresh brings), so a sign-in admits a full-year workspace and nothing else large. Before
// anything is stored, a reply whose workspace belongs to another school or user than the
// changes still waiting on this computer is refused with kOtherAccountChangesWaiting (and how
// many wait), unless `options.switch_account`. The token is written, and the grant and the
// workspace saved, under the vault lock; what was stored before a failing step stays stored.
// Only a sign-in that succeeds ends the signed-out state that a local sign-out left, and it
// sets the latest time seen (time_seen.h) to the cloud's "Date", else the clock.
Result<std::string> DesktopSignIn(VaultHandle& vault, SecretStore& secrets,
                                  const ServiceSettings& settings, const LoginInput& input,
                                  const SignInOptions& options = {});

// A sign-in whose answer leaves the workspace out: the envelope as DesktopSignIn answers it
// without "bootstrap", for a caller that answers with a part of the saved workspace instead
// (the page, which holds one class). The document's text is let go as soon as it is stored.
struct SignInWithoutWorkspace {
  std::string envelope;
  // Whether the reply brought a workspace (and it was saved): when DesktopSignIn's answer
  // would carry "bootstrap".
  bool workspace_saved = false;
};
Result<SignInWithoutWorkspace> DesktopSignInWithoutWorkspace(VaultHandle& vault,
                                                             SecretStore& secrets,
                                                             const ServiceSettings& settings,
                                                             const LoginInput& input,
                                                             const SignInOptions& options = {});

}  // namespace kelvora
