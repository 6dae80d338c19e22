#!/usr/bin/env bash
# The support tool end to end, in a private session with a real keyring (run it through
# scripts/with-test-session.sh): output and exit status for each outcome, and the vault it
# leaves behind readable only with the key the keyring holds.
set -uo pipefail
cli=$(readlink -f "$1")
status_version="${2//./\\.}"  # the build's status version, as a pattern
failures=0
check() {  # check DESCRIPTION CONDITION...
  local description="$1"; shift
  if "$@"; then echo "ok - $description"; else echo "FAILED - $description"; failures=$((failures + 1)); fi
}
matches() { [[ "$1" =~ $2 ]]; }

vault_dir="$XDG_DATA_HOME/com.kelvora.desktop"
vault_file="$vault_dir/kelvora-desktop.sqlite3"

out=$("$cli" desktop_status); rc=$?
uuid='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'
check "status succeeds" [ "$rc" -eq 0 ]
check "status record with a new v4 device id" matches "$out" \
  "^\\{\"online\":false,\"session_valid\":false,\"last_sync\":null,\"pending\":0,\"failed\":0,\"conflicts\":0,\"device_id\":\"$uuid\",\"app_version\":\"$status_version\",\"offline_grant_expires_at\":null,\"cloud_clock_offset\":null,\"auto_sync\":false\\}$"
check "same device id on the next run" [ "$("$cli" desktop_status)" = "$out" ]
check "vault file in the application-data folder" [ -f "$vault_file" ]

key=$(secret-tool lookup service "Kelvora Desktop" account database_key)
check "keyring holds a 64-digit key" matches "$key" '^[0-9a-f]{64}$'
tables=$(printf 'PRAGMA key = "x'"'"'%s'"'"'";\nPRAGMA cipher_page_size = 4096;\nSELECT name FROM sqlite_master ORDER BY name;\n' "$key" |
         sqlcipher "$vault_file" 2>&1 | grep -v '^sqlite_autoindex' | tr '\n' ' ')
check "the tables, index and triggers with the key" [ "$tables" = "idx_sync_queue_status learner_photos local_audit_events local_cache sync_conflicts sync_queue sync_state workspace_class_pieces workspace_cut_stale_on_delete workspace_cut_stale_on_insert workspace_cut_stale_on_update workspace_frame " ]
check "unreadable without the key" bash -c "! sqlcipher '$vault_file' 'SELECT count(*) FROM sqlite_master;' >/dev/null 2>&1"

out=$("$cli" Desktop_Status); rc=$?
check "unknown command refused as a JSON string, exit 1" [ "$rc" -eq 1 -a "$out" = '"command Desktop_Status not found"' ]
out=$("$cli" desktop_status '{not json'); rc=$?
check "ARGS_JSON that is not JSON refused, exit 1" [ "$rc" -eq 1 ]
check "... as a JSON string" matches "$out" '^"invalid args .*"$'
out=$("$cli" --bogus desktop_status 2>&1); rc=$?
check "unknown option is a usage error" [ "$rc" -eq 64 ]
out=$("$cli" --help); rc=$?
check "--help explains the commands" [ "$rc" -eq 0 ]
check "... naming desktop_status" matches "$out" 'desktop_status'

blocker=$(mktemp); err=$("$cli" --data-dir "$blocker/vault" desktop_status 2>&1 >/dev/null); rc=$?
check "unusable data folder: exit 2 with the local database message" [ "$rc" -eq 2 -a "$err" = "local database: Not a directory" ]
rm -f "$blocker"

other=$(mktemp -d)
err=$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelvora-bus "$cli" --data-dir "$other" desktop_status 2>&1 >/dev/null); rc=$?
check "credential store unreachable: exit 2" [ "$rc" -eq 2 ]
check "... with the store's error text" matches "$err" '^local database: .+'
check "... and no key written over the stored one" [ "$(secret-tool lookup service "Kelvora Desktop" account database_key)" = "$key" ]

printf 'not a key' | secret-tool store --label=test service "Kelvora Desktop" account database_key
err=$("$cli" desktop_status 2>&1 >/dev/null); rc=$?
check "stored key that is not 64 hex digits: exit 2" [ "$rc" -eq 2 -a "$err" = "local database: The stored vault key is not valid." ]
check "... and the stored value is left as it was" [ "$(secret-tool lookup service "Kelvora Desktop" account database_key)" = "not a key" ]
rm -rf "$other"

# The good key back for the checks below.
printf '%s' "$key" | secret-tool store --label=test service "Kelvora Desktop" account database_key

# --data-dir is a plain path: a name that reads like an SQLite URI is a folder like any other,
# and the vault made there is on disk.
scratch=$(mktemp -d)
( cd "$scratch" && "$cli" --data-dir 'file:x?mode=memory' queue_offline_change '{}' >/dev/null 2>&1 )
check "a --data-dir named like an SQLite URI is a folder on disk" \
  [ -f "$scratch/file:x?mode=memory/kelvora-desktop.sqlite3" ]
out=$(umask 022; "$cli" --data-dir "$scratch/a/b/c" desktop_status); rc=$?
check "missing parent folders are made" [ "$rc" -eq 0 ]
check "... each owner-only" [ "$(stat -c %a "$scratch/a" "$scratch/a/b" "$scratch/a/b/c" | tr '\n' ' ')" = "700 700 700 " ]
mkdir "$scratch/theirs"
if chown 65534:65534 "$scratch/theirs" 2>/dev/null; then
  err=$("$cli" --data-dir "$scratch/theirs" desktop_status 2>&1 >/dev/null); rc=$?
  check "a folder owned by another account is refused" [ "$rc" -eq 2 ]
  check "... saying so" matches "$err" 'belongs to another account'
fi
rm -rf "$scratch"

# Secrets stay off the command line.
err=$("$cli" --cloud http://127.0.0.1:9 desktop_login '{"input":{"email":"a","password":"hunter2-secret","device_name":"PC"}}' 2>&1 >/dev/null); rc=$?
check "a password in ARGS_JSON on the command line is refused before any request" [ "$rc" -eq 64 ]
check "... without echoing it" [ "$(grep -c hunter2 <<<"$err")" -eq 0 ]
out=$("$cli" desktop_login '{"input":"hunter2-secret"}' </dev/null); rc=$?
check "an argument error names the type of a wrong value, not its text" [ "$rc" -eq 1 ]
check "... (the message)" matches "$out" 'expected an object, found a string"$'
out=$(printf '{}' | "$cli" desktop_status -); rc=$?
check "ARGS_JSON - is read from standard input" [ "$rc" -eq 0 ]
out=$("$cli" --help)
check "--help tells how the password is given" matches "$out" 'asked for'

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
