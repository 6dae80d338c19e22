#include "cloud/workspace_save.h"

#include "vault/compact_json.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

std::string StringMember(const nlohmann::json& object, const char* key) {
  auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Replaces the one local_cache row, keyed 'bootstrap', keeping its place if it exists. The
// SQLite core under the cipher predates upsert, so the insert-or-update is two statements
// inside one savepoint, setting exactly the columns an upsert would.
Result<void> UpsertCacheRow(Database& db, const WorkspaceOwner& owner, const std::string& text,
                            const std::string& stamp) {
  return WithSavepoint(db, [&]() -> Result<void> {
    for (const char* sql :
         {"INSERT OR IGNORE INTO local_cache(cache_key,tenant_id,user_id,value,updated_at) "
          "VALUES('bootstrap',?1,?2,?3,?4)",
          "UPDATE local_cache SET tenant_id=?1,user_id=?2,value=?3,updated_at=?4 "
          "WHERE cache_key='bootstrap'"}) {
      auto statement = db.Prepare(sql);
      if (!statement) return Fail(statement.error());
      if (auto ran = statement->Run(owner.tenant_id, owner.user_id, text, stamp); !ran) {
        return ran;
      }
    }
    return {};
  });
}

}  // namespace

WorkspaceOwner WorkspaceOwnerOfDocument(const nlohmann::json& document) {
  if (!document.is_object()) return {};
  auto user = document.find("user");
  if (user == document.end() || !user->is_object()) return {};
  return WorkspaceOwner{StringMember(*user, "school_id"), StringMember(*user, "id")};
}

bool IsUsableEntityTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 1024) return false;
  for (char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> ReadSavedWorkspaceEtag(Database& db) {
  auto tag = ReadStateValue(db, kStateBootstrapEtag);
  if (!tag || !IsUsableEntityTag(*tag)) return std::nullopt;
  return tag;
}

Result<void> SaveWorkspace(Database& db, const nlohmann::json& document,
                           const std::optional<std::string>& etag) {
  const WorkspaceOwner owner = WorkspaceOwnerOfDocument(document);
  // Only a value not built by the parser can fail.
  const Result<std::string> written = CompactJson(document);
  if (!written) return Fail(written.error());
  const std::string& text = *written;

  auto untagged = db.Prepare("DELETE FROM sync_state WHERE key=?1");
  if (!untagged) return Fail(untagged.error());
  if (auto ran = untagged->Run(kStateBootstrapEtag); !ran) return ran;

  auto removal = db.Prepare("DELETE FROM local_cache WHERE tenant_id<>?1 OR user_id<>?2");
  if (!removal) return Fail(removal.error());
  if (auto ran = removal->Run(owner.tenant_id, owner.user_id); !ran) return ran;

  if (auto upserted = UpsertCacheRow(db, owner, text, CurrentStamp()); !upserted) {
    return upserted;
  }
  if (auto written = WriteStateValue(db, kStateBootstrap, text); !written) return written;
  if (!etag || !IsUsableEntityTag(*etag)) return {};
  return WriteStateValue(db, kStateBootstrapEtag, *etag);
}

}  // namespace kelvora
