// Answering the web view's requests under the application scheme from the embedded asset
// set. Pure and GUI-free: the desktop shell's scheme handler turns the answer into a
// response; nothing here touches the disk or the network.
//
// Every request gets an answer: a path that names no asset (encoded, traversing, overlong,
// with NUL or invalid UTF-8) is answered with the index page. Only a set without a usable
// index page gives a 500 answer. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets/app_origin.h"
#include "shell/assets/asset_set.h"

namespace kelvora {

struct PageResponse {
  int status = 0;
  std::string content_type;
  // Every header of the answer, Content-Type included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One answer of the application scheme. Every answer, whatever it carries (a page, a script,
// an SVG document, an image, the 500 answer), names the own origin in
// "Access-Control-Allow-Origin", forbids type sniffing ("X-Content-Type-Options: nosniff")
// and carries `content_policy` as its "Content-Security-Policy" unless that is empty
// (content_policy.h builds the program's), so no document the scheme serves runs unguarded.
PageResponse SchemeAnswer(int status, std::string_view content_type, std::string body,
                          std::string_view content_policy);

// `url` is the request's full URL as the web view gives it.
PageResponse AnswerPageRequest(const AssetSet& assets, std::string_view url,
                               std::string_view content_policy = {});

}  // namespace kelvora
