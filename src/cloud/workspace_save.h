// The workspace save steps: how a workspace document the cloud granted is written into the
// vault, as the state value "bootstrap" and as the one local_cache row that records which
// school and user the copy belongs to, both the whole document, and cut by class into the
// rows that readers of one class use (vault/schema.h). Beside them
// the state value "bootstrap_etag" keeps the cloud's entity tag of the reply that brought the
// cached copy, when it sent one, so that a refresh can ask whether the copy still holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/json_text_writer.h"
#include "cloud/workspace_cut.h"
#include "vault/result.h"
#include "vault/sqlite.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kStateBootstrapEtag = "bootstrap_etag";

// Whose workspace a document is (WorkspaceOwner, workspace_cut.h), from a tree.
WorkspaceOwner WorkspaceOwnerOfDocument(const nlohmann::json& document);

// A budget that admits a large school's full year (2,000 learners, 200 days: about 6 million
// values in 103 MB) several times over, and stops a reply made of nothing but tiny values.
inline constexpr JsonBudget kWorkspaceBudget = {
    .max_values = 32'000'000, .max_depth = 256, .max_bytes = std::size_t{512} << 20};

// Caches `document` (any JSON value, null included) as compact text with sorted members (a
// large one with room after it, vault/document_rows.h), and cut by class (workspace_cut.h). The
// caller holds the vault lock. Everything is written in one transaction: on failure nothing has
// changed and SQLite's text is returned. Any stored entity tag is dropped, so that a tag never
// stands beside a document it was not sent with; `etag`, when given and usable, is stored with the
// document.
// The document's text gets its room added in place for the writes and is the same text again
// on return.
Result<void> SaveWorkspace(Database& db, CutWorkspace& document,
                           const std::optional<std::string>& etag = std::nullopt);
// The same for a document held as a tree (tools and tests).
Result<void> SaveWorkspace(Database& db, const nlohmann::json& document,
                           const std::optional<std::string>& etag = std::nullopt);

// A save in short steps, for a refresh landing while marks are being made: the cut's classes
// are written aside (invisible to readers) one piece per step, each step taking the vault
// lock for itself. When the whole-document rows have room for the document, it is then
// written over the copy in local_cache in place, a piece per step; one step switches readers
// to the copy and the new cut, running `in_switch` in the same transaction; and the state
// value "bootstrap" is overwritten in place the same way (vault/document_rows.h). Otherwise
// the switch writes the state value whole, with room, and the copy follows in a step of its
// own (vault/cache_copy.h), so that no step writes the document twice. Rows of earlier cuts
// are dropped after, a few per step. A sign-out during the save (`signed_out`, asked under the
// lock) ends it before the switch, writing nothing more, with kSignedOutWhileRunning's text
// given by the caller. Once switched the save has landed: the steps after it report no failure
// (a row not written stays owed, a stale row stays). A save overtaken by a later one before its
// switch leaves the rows to that one and reports no failure either.
//
// While the rows are overwritten in place, SQLite's page cache holds a whole row; the
// document's text is then held packed (cloud/packed_text.h) and read back a piece at a time,
// and is whole again on return only when `text_wanted_after` says the caller reads it.
//
// `step_held`, when set, is told after each step what it did and how long it held the vault
// lock (the benchmarks' view of what a mark made meanwhile may wait for).
enum class SaveStep {
  kClassPiece,       // a piece of the new cut, written aside
  kOweCopy,          // whether the rows take the document in place
  kCopyPiece,        // a piece of the copy, overwritten in place
  kSwitch,           // readers switched to the new document and cut
  kStateValuePiece,  // a piece of the state value, overwritten in place
  kClearDebt,        // the state value's debt cleared
  kRemoveCopy,       // the replaced copy removed (rows written whole)
  kPayCopy,          // the new copy written whole
  kDropStale,        // a row of an earlier cut dropped
};
struct SaveSteps {
  std::function<bool()> signed_out;
  std::string signed_out_message;
  std::function<Result<void>(Database&)> in_switch;
  bool text_wanted_after = true;
  std::function<void(SaveStep, std::chrono::steady_clock::duration)> step_held;
};
Result<void> SaveWorkspaceInSteps(VaultHandle& vault, CutWorkspace& document,
                                  const std::optional<std::string>& etag, const SaveSteps& steps);

// Cuts the cached document again (a vault cut under another form, or not at all) and switches
// readers to that cut, in one transaction; the document rows are not touched. Fails when no
// usable document is cached. The caller holds the vault lock.
Result<void> CutCachedWorkspace(Database& db);

// Where readers find the cut: its generation and form, and the frame.
struct SavedFrame {
  std::int64_t generation = 0;
  std::int64_t form = 0;
  std::string frame;
};
// The current frame, or nothing (none written, or the cached document changed since).
std::optional<SavedFrame> ReadSavedFrame(Database& db);

// Whether `tag` can be kept and sent back as it is: 1 to 1024 visible characters (no white
// space, no control character), as an entity tag is.
bool IsUsableEntityTag(std::string_view tag);

// The stored entity tag of the cached document; nothing when none is stored, the read fails,
// or the stored text is not a usable tag. The caller holds the vault lock.
std::optional<std::string> ReadSavedWorkspaceEtag(Database& db);

}  // namespace kelvora
