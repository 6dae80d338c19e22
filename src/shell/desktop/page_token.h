// The secret that tells the application's own page apart from any other script that can post
// to the web view's message handlers. Each start makes a new one; the shell writes it into the
// bridge and link scripts (page_scripts.h), which keep it in their closures, never on `window`
// or in the page's DOM, and send it with every message. The host serves no message that does
// not carry it, so a page of another origin, or one that was in the view a moment ago, cannot
// call a command even while the view's address already names the application's page.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// The refusal of any message without the page's token, or posted by a page of another origin.
inline constexpr char kNotOwnPage[] = "Host calls are served only to the application's own pages.";

// 64 lowercase hexadecimal digits (244 random bits) from the kernel's secure random source.
std::string NewPageToken();

// Compares a posted token with the page's in time that depends on the lengths only.
bool IsPageToken(std::string_view posted, std::string_view page_token);

}  // namespace kelvora
