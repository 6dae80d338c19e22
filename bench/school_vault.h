// Vaults shaped like a real school's, for the benchmarks: a cached workspace with learners,
// classes and the attendance already recorded, changes waiting in the queue, and delivered
// changes from earlier runs. Everything is written through the program's own code (the
// workspace save steps and the change queue), so the stored text has the program's form.
//
// One thread builds and uses a vault at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "offline/sync_verdicts.h"
#include "offline/workspace_owner.h"
#include "vault/memory_secret_store.h"
#include "vault/result.h"
#include "vault/vault.h"

namespace kelvora::bench {

struct SchoolShape {
  int learners = 0;
  int attendance_entries = 0;  // already in the cached document
  int waiting_changes = 0;     // in the queue, 'PENDING'
  int delivered_changes = 0;   // in the queue, 'SYNCED' by an earlier run
};

// 2,000 learners and 120,000 attendance entries: a document of about 20 MB. The small
// school keeps as many changes waiting, so that the two differ in their workspace alone;
// the short queue is the small school as it usually is.
inline constexpr SchoolShape kLargeSchool{2000, 120000, 1000, 500};
inline constexpr SchoolShape kSmallSchool{50, 3000, 1000, 500};
inline constexpr SchoolShape kSmallSchoolShortQueue{50, 3000, 25, 500};
// A school after weeks offline: 4,000 changes waiting (400 learners, ten each), some of them
// then rejected or in conflict, for the review list.
inline constexpr SchoolShape kLongReviewQueue{400, 3000, 4000, 500};

// The cached workspace document of a school of this shape.
nlohmann::json SchoolDocument(const SchoolShape& shape);

class SchoolVault {
 public:
  // Creates the vault in a new folder under the system's temporary folder. With
  // `cipher_page_size`, the cipher's page size is set right after the key on this one
  // connection (to compare another size); without, the program's own OpenVaultConnections is
  // used.
  static Result<std::unique_ptr<SchoolVault>> Create(const SchoolShape& shape,
                                                     std::optional<int> cipher_page_size);
  ~SchoolVault();

  VaultHandle& vault() { return *vault_; }
  WorkspaceOwnerCache& workspace_owners() { return workspace_owners_; }
  MemorySecretStore& secrets() { return secrets_; }
  std::size_t document_bytes() const { return document_bytes_; }

  // The payloads of the waiting changes, in the order queued, so a benchmark can record
  // the same changes again.
  const std::vector<nlohmann::json>& waiting_payloads() const { return waiting_payloads_; }
  const std::vector<std::string>& waiting_types() const { return waiting_types_; }

  // The delivered changes: their ids and the created_at_local each carries.
  const SentStamps& delivered() const { return delivered_; }

 private:
  SchoolVault() = default;
  Result<void> Fill(const SchoolShape& shape);

  std::filesystem::path folder_;
  MemorySecretStore secrets_;
  std::optional<VaultHandle> vault_;
  WorkspaceOwnerCache workspace_owners_;
  std::size_t document_bytes_ = 0;
  std::vector<nlohmann::json> waiting_payloads_;
  std::vector<std::string> waiting_types_;
  SentStamps delivered_;
};

}  // namespace kelvora::bench
