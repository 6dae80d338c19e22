// The vault schema, applied in full at every open. Every statement is of the IF NOT EXISTS
// (or IF EXISTS) kind, so an existing vault is left as it is; there is no version number and no
// migration.
//
// Beside the cached workspace ("bootstrap" in sync_state) the vault keeps the same document cut
// by class, so that a reader of one class never reads the school: workspace_frame holds the
// document without its learners, attendance and scores (one row, the current generation of the
// cut), workspace_class_pieces each class's lists in pieces, rows of other generations being
// either a cut not yet switched to or one left behind. A piece's date bounds come before its
// entries, so that a read that passes the piece over by its dates does not read its text.
// Whatever writes "bootstrap" (this program, an older one, a hand) deletes the frame through
// the triggers, so a frame never stands beside a document it was not cut from; a missing frame,
// or one of another form, is cut again at the next read. Writes in place (document_rows.h) fire
// no trigger: the save that makes them replaces the frame itself, in the step that switches
// readers to the new document.
//
// workspace_classes held the pieces of the cut's first form. A cut is only ever made from the
// cached document, so that table is dropped rather than carried over.
#pragma once

#include <string_view>

namespace kelvora {

inline constexpr std::string_view kSchemaBatch = R"sql(
PRAGMA foreign_keys=ON;
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS sync_state(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS local_cache(
  cache_key TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_queue(
  operation_id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT,
  action TEXT NOT NULL,
  base_version INTEGER NOT NULL DEFAULT 0,
  payload TEXT NOT NULL,
  created_at_local TEXT NOT NULL,
  sync_status TEXT NOT NULL DEFAULT 'PENDING',
  retry_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  synced_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_sync_queue_status ON sync_queue(sync_status, created_at_local);
CREATE TABLE IF NOT EXISTS sync_conflicts(
  operation_id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT,
  server_payload TEXT,
  local_payload TEXT NOT NULL,
  message TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'CONFLICT',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace_frame(
  generation INTEGER PRIMARY KEY,
  form INTEGER NOT NULL,
  frame TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
DROP TABLE IF EXISTS workspace_classes;
CREATE TABLE IF NOT EXISTS workspace_class_pieces(
  generation INTEGER NOT NULL,
  class_id TEXT NOT NULL,
  list INTEGER NOT NULL,
  piece INTEGER NOT NULL,
  first_date TEXT,
  last_date TEXT,
  entries TEXT NOT NULL,
  runs TEXT NOT NULL,
  PRIMARY KEY(generation, class_id, list, piece)
);
CREATE TRIGGER IF NOT EXISTS workspace_cut_stale_on_insert AFTER INSERT ON sync_state
  WHEN new.key='bootstrap' BEGIN DELETE FROM workspace_frame; END;
CREATE TRIGGER IF NOT EXISTS workspace_cut_stale_on_update AFTER UPDATE ON sync_state
  WHEN new.key='bootstrap' OR old.key='bootstrap' BEGIN DELETE FROM workspace_frame; END;
CREATE TRIGGER IF NOT EXISTS workspace_cut_stale_on_delete AFTER DELETE ON sync_state
  WHEN old.key='bootstrap' BEGIN DELETE FROM workspace_frame; END;
CREATE TABLE IF NOT EXISTS local_audit_events(
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  action TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT,
  old_value TEXT,
  new_value TEXT,
  local_timestamp TEXT NOT NULL,
  sync_timestamp TEXT,
  sync_result TEXT NOT NULL DEFAULT 'SAVED_OFFLINE'
);
CREATE TABLE IF NOT EXISTS learner_photos(
  learner_id TEXT PRIMARY KEY,
  source_url TEXT NOT NULL,
  content_type TEXT NOT NULL,
  bytes BLOB NOT NULL,
  fetched_at TEXT NOT NULL
);
)sql";

}  // namespace kelvora
