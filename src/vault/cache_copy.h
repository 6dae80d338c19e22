// The copy of the cached workspace in table local_cache: one row, 'bootstrap', holding the
// same document text as the vault state value "bootstrap" (vault_state.h), with whose
// workspace it is (school and user ids). Its owner columns say whose workspace is cached; its
// text is read back only while the state value is being overwritten (document_rows.h).
//
// A save in short steps (cloud/workspace_save.h) writes the state value in the step that
// switches readers to the new document, and the copy in a step of its own just after, so that
// no step writes two whole documents. From the one step to the other the state value
// "cache_copy_owed" names the copy owed (the save's generation and the owners). A save that
// is overtaken leaves the copy to the later one; a crash between the steps leaves it to the
// next opening of the vault (OpenVault), which writes it from the state value itself. So the
// two rows agree whenever no save is under way. A document written in place takes the same
// debt while the copy is overwritten piece by piece (document_rows.h).
//
// Every function here expects the caller to hold the vault lock, or to be opening the vault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

inline constexpr std::string_view kStateCacheCopyOwed = "cache_copy_owed";

struct CacheOwner {
  std::string tenant_id;
  std::string user_id;
  bool operator==(const CacheOwner&) const = default;
};

// Writes the copy: removes every row of another owner, writes the 'bootstrap' row with `text`
// (bound in place: it must outlive the call) and `stamp`, and clears any copy owed. The caller
// runs it in the transaction that writes the same text into the state value.
Result<void> WriteCacheCopy(Database& db, const CacheOwner& owner, std::string_view text,
                            std::string_view stamp);

// Records that the copy of the document just written into the state value is owed, for
// `owner`, by the save of `generation`. In the same transaction as that write.
Result<void> OweCacheCopy(Database& db, std::int64_t generation, const CacheOwner& owner);

// Removes the copy that the one owed by the save of `generation` replaces (the 'bootstrap' row
// and every row of another owner), when that copy is still owed, so that paying it writes new pages
// and frees none: the two halves of a rewrite in steps of their own. True when removed.
Result<bool> RemoveReplacedCacheCopy(Database& db, std::int64_t generation);

// Pays the copy owed by the save of `generation` with `text`, the document it wrote (bound in
// place), in one transaction: true when written, false when no copy of that save is owed any
// more (a later save owes or wrote its own).
Result<bool> PayCacheCopy(Database& db, std::int64_t generation, std::string_view text,
                          std::string_view stamp);

// Writes an owed copy from the state value "bootstrap" as it stands, with its stamp; nothing
// owed, nothing done. OpenVault runs it.
Result<void> FinishOwedCacheCopy(Database& db);

// The generation of the save that owes the copy, when one does.
std::optional<std::int64_t> OwedCopyGeneration(Database& db);

// Whose workspace is cached: the owners of a copy owed, else those of the 'bootstrap' row;
// nothing when neither is there or the vault cannot be read.
std::optional<CacheOwner> CachedWorkspaceOwner(Database& db);

}  // namespace kelvora
