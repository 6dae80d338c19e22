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

// The reply envelope on success as compact text, every member but "access_token" (the bearer
// token goes to the credential store and nowhere else), or the message. What was stored before
// a failing step stays stored. The reply is read in one streaming pass: the envelope's own
// members within kEnvelopeBudget, the workspace it carries within kWorkspaceBudget (the same
// document a refresh brings), so a sign-in admits a full-year workspace and nothing else large.
Result<std::string> DesktopSignIn(VaultHandle& vault, SecretStore& secrets,
                                  const ServiceSettings& settings, const LoginInput& input);

}  // namespace kelvora
