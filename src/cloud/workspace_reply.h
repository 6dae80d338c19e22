// The sign-in and workspace replies, read in one streaming pass without a tree of the
// workspace: the envelope's own members (ok, message, token, grant, ...) into a small JSON
// value, and its "bootstrap" member, the workspace document, written in its stored form and
// cut by class (workspace_cut.h). Each part keeps its own budget: the envelope's is small,
// the document's admits a large school's full year.
//
// Pure text work; any thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "cloud/arriving_body.h"
#include "cloud/json_text_writer.h"
#include "cloud/workspace_cut.h"

namespace kelvora {

// The envelope without its document: a few short members.
inline constexpr JsonBudget kEnvelopeBudget = {
    .max_values = 16384, .max_depth = 256, .max_bytes = std::size_t{256} << 10};

struct WorkspaceReply {
  // The reply without its "bootstrap" member (the whole reply when it is not an object).
  nlohmann::json envelope;
  // The "bootstrap" member (the last one, should the reply repeat it), when there is one.
  std::optional<CutWorkspace> document;
};

// `document_budget` bounds the document; kEnvelopeBudget the rest. A NUL byte anywhere, text
// that is not one JSON value, or nesting beyond a budget's depth is kNotJson or kTooDeep;
// values or text beyond a budget, kTooLarge.
std::expected<WorkspaceReply, JsonTextFailure> ReadWorkspaceReply(
    std::string_view body, const JsonBudget& document_budget);
// The same pass over a body while it arrives (cloud/arriving_body.h), read to its end. The
// document's text is reserved at the larger of the announced length and `expected_bytes`: a
// compressed reply announces its compressed length, and a text grown from that by doubling
// holds its old and new buffers together at each step. Memory that earlier work freed is given back
// first (freed_memory.h).
std::expected<WorkspaceReply, JsonTextFailure> ReadWorkspaceReply(ArrivingBody& body,
                                                                  const JsonBudget& document_budget,
                                                                  std::size_t expected_bytes = 0);

}  // namespace kelvora
