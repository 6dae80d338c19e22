#include "cloud/workspace_reply.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "cloud/freed_memory.h"

namespace kelvora {
namespace {

// Hands each event to the envelope's writer, except the "bootstrap" member of an object
// reply, whose key is left out and whose value goes to the document's cutter.
class EnvelopeReader {
 public:
  // `body_bytes`: the length of the reply, nearly all of it the document in a large one, asked
  // when the document starts.
  EnvelopeReader(std::string& envelope_text, const JsonBudget& document_budget,
                 std::function<std::size_t()> body_bytes, WorkspaceReply& reply)
      : envelope_(envelope_text, kEnvelopeBudget),
        document_budget_(document_budget),
        body_bytes_(std::move(body_bytes)),
        reply_(reply) {}

  bool null() {
    return Route([&](auto& to) { return to.null(); });
  }
  bool boolean(bool value) {
    return Route([&](auto& to) { return to.boolean(value); });
  }
  bool number_integer(std::int64_t value) {
    return Route([&](auto& to) { return to.number_integer(value); });
  }
  bool number_unsigned(std::uint64_t value) {
    return Route([&](auto& to) { return to.number_unsigned(value); });
  }
  bool number_float(double value, const std::string& text) {
    return Route([&](auto& to) { return to.number_float(value, text); });
  }
  bool string(std::string& value) {
    return Route([&](auto& to) { return to.string(value); });
  }
  bool binary(nlohmann::json::binary_t& value) {
    return Route([&](auto& to) { return to.binary(value); });
  }
  bool start_object(std::size_t elements) {
    return Route([&](auto& to) { return to.start_object(elements); });
  }
  bool end_object() {
    return Route([&](auto& to) { return to.end_object(); });
  }
  bool start_array(std::size_t elements) {
    return Route([&](auto& to) { return to.start_array(elements); });
  }
  bool end_array() {
    return Route([&](auto& to) { return to.end_array(); });
  }
  bool key(std::string& key) {
    if (cutter_) return cutter_->key(key);
    if (envelope_.depth() == 1 && key == "bootstrap") {
      // A repeated member replaces the earlier one, as in a parsed tree.
      reply_.document.emplace();
      cutter_.emplace(*reply_.document, document_budget_, body_bytes_());
      return true;
    }
    return envelope_.key(key);
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    if (cutter_) return cutter_->parse_error(position, token, error);
    return envelope_.parse_error(position, token, error);
  }

  JsonTextFailure failure() const {
    if (cutter_ && cutter_->failure() != JsonTextFailure::kNone) return cutter_->failure();
    return envelope_.failure();
  }

 private:
  template <typename Event>
  bool Route(Event&& event) {
    if (!cutter_) return event(envelope_);
    if (!event(*cutter_)) return false;
    if (cutter_->done()) {
      cutter_->Finish();
      cutter_.reset();
    }
    return true;
  }

  JsonTextWriter envelope_;
  JsonBudget document_budget_;
  std::function<std::size_t()> body_bytes_;
  WorkspaceReply& reply_;
  std::optional<DocumentCutter> cutter_;  // while the document is being read
};

// One pass of `parse` (sax_parse over the reply, given the reader) and the envelope read.
template <typename Parse>
std::expected<WorkspaceReply, JsonTextFailure> ReadReply(const JsonBudget& document_budget,
                                                         std::function<std::size_t()> body_bytes,
                                                         Parse&& parse) {
  WorkspaceReply reply;
  std::string envelope_text;
  EnvelopeReader reader(envelope_text, document_budget, std::move(body_bytes), reply);
  bool parsed = false;
  try {
    parsed = parse(reader);
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonTextFailure::kTooLarge);
  }
  if (!parsed) {
    return std::unexpected(reader.failure() == JsonTextFailure::kNone ? JsonTextFailure::kNotJson
                                                                      : reader.failure());
  }
  // Small, and already checked: written by the writer within the envelope's budget.
  reply.envelope = nlohmann::json::parse(envelope_text);
  return reply;
}

}  // namespace

std::expected<WorkspaceReply, JsonTextFailure> ReadWorkspaceReply(
    std::string_view body, const JsonBudget& document_budget) {
  // The parser takes a NUL for the end of its input, so "{}" NUL "x" would read as {}.
  if (std::memchr(body.data(), '\0', body.size()) != nullptr) {
    return std::unexpected(JsonTextFailure::kNotJson);
  }
  return ReadReply(
      document_budget, [size = body.size()] { return size; },
      [&](EnvelopeReader& reader) {
        return nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
      });
}

std::expected<WorkspaceReply, JsonTextFailure> ReadWorkspaceReply(ArrivingBody& body,
                                                                  const JsonBudget& document_budget,
                                                                  std::size_t expected_bytes) {
  // What earlier work freed goes back before a workspace is read beside it.
  ReturnFreedMemory();
  auto reply = ReadReply(
      document_budget,
      [&body, expected_bytes] { return std::max(body.announced_bytes(), expected_bytes); },
      [&](EnvelopeReader& reader) { return nlohmann::json::sax_parse(body.stream(), &reader); });
  // The stream ended at a NUL byte, which the parser would take for the end of its input.
  if (body.held_nul()) return std::unexpected(JsonTextFailure::kNotJson);
  return reply;
}

}  // namespace kelvora
