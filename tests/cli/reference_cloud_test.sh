#!/usr/bin/env bash
# The support tool against the reference cloud over HTTPS with a throwaway certificate
# authority, in a private session with a real keyring (run it through
# scripts/with-test-session.sh): sign in, queue attendance and scores, see them laid over
# the workspace, synchronise with accepted, rejected and conflicting verdicts, review and
# discard them, keep the cursor, refresh, sign out.
set -uo pipefail
cli="$1"
cloud="$2"
failures=0
check() {  # check DESCRIPTION CONDITION...
  local description="$1"; shift
  if "$@"; then echo "ok - $description"; else echo "FAILED - $description"; failures=$((failures + 1)); fi
}
matches() { [[ "$1" =~ $2 ]]; }
count() { grep -o "$2" <<<"$1" | wc -l; }

work=$(mktemp -d)
cloud_pid=""
cleanup() {
  [ -n "$cloud_pid" ] && kill "$cloud_pid" 2>/dev/null && wait "$cloud_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A throwaway authority and a certificate for 127.0.0.1 only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kelvora Test Root" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

"$cloud" --port 0 --cert "$work/server.pem" --key "$work/server.key" \
  --state "$work/cloud.json" >"$work/cloud.out" 2>&1 &
cloud_pid=$!
url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's/^listening on \(https:\/\/[^ ]*\).*/\1/p' "$work/cloud.out")
  [ -n "$url" ] && break
  sleep 0.1
done
check "reference cloud listens over HTTPS" [ -n "$url" ]
port=${url##*:}

run() { "$cli" --cloud "$url" --ca-file "$work/ca.pem" "$@"; }
# The password never goes on the command line: it comes on standard input.
login='{"input":{"email":" teacher.one@demo.kelvora.school\n","device_name":"Test PC"}}'
password='Demo-Teacher-One'
unreachable='"Kelvora Desktop could not reach the secure app service. Check your connection and try again."'

check "connection check" [ "$(run check_connection)" = true ]
check "untrusted certificate: transport message" [ "$("$cli" --cloud "$url" desktop_login "$login" <<<"$password")" = "$unreachable" ]
check "wrong host name: transport message" \
  [ "$("$cli" --cloud "https://localhost:$port" --ca-file "$work/ca.pem" desktop_login "$login" <<<"$password")" = "$unreachable" ]
check "wrong password: the cloud's message" \
  [ "$(run desktop_login '{"input":{"email":"teacher.one@demo.kelvora.school","device_name":"PC"}}' <<<"nope")" = '"Invalid email or password."' ]

with_password='{"input":{"email":"teacher.one@demo.kelvora.school","password":"Demo-Teacher-One","device_name":"PC"}}'
err=$(run desktop_login "$with_password" 2>&1 >/dev/null); rc=$?
check "a password on the command line is refused before anything is sent" [ "$rc" -eq 64 ]
check "... saying why, without the password" matches "$err" 'password on the command line'
check "... and never echoing it" [ "$(grep -c -F "Demo-Teacher-One" <<<"$err")" -eq 0 ]
check "... so nothing was signed in" [ -z "$(secret-tool lookup service "Kelvora Desktop" account access_token)" ]
err=$(run desktop_login '{"input":{"email":"a","device_name":"PC"}}' </dev/null 2>&1 >/dev/null); rc=$?
check "no password to read: a usage error" [ "$rc" -eq 64 ]

# The whole arguments, password included, on standard input.
envelope=$(run desktop_login - <<<"$with_password"); rc=$?
check "sign-in with ARGS_JSON on standard input" [ "$rc" -eq 0 ]

envelope=$(run desktop_login "$login" <<<"$password"); rc=$?
check "sign-in accepted" [ "$rc" -eq 0 ]
check "... returns the envelope with its workspace" matches "$envelope" '"bootstrap":\{.*"ok":true'
token=$(secret-tool lookup service "Kelvora Desktop" account access_token)
check "... keeps the token in the credential store" [ -n "$token" ]
check "... and never prints it" [ "$(grep -c -F -e access_token -e "$token" <<<"$envelope")" -eq 0 ]
status=$(run desktop_status)
check "offline grant valid after sign-in" matches "$status" '"session_valid":true'
out=$("$cli" --cloud "https://localhost:$port" --ca-file "$work/ca.pem" refresh_workspace); rc=$?
check "the token is not sent to another origin than the one that issued it" [ "$rc" -eq 1 ]
check "... saying which cloud it belongs to" matches "$out" "signed in to https://127\\.0\\.0\\.1:$port"
out=$(run desktop_status -  <<<'{}'); rc=$?
check "ARGS_JSON - reads the arguments from standard input" [ "$rc" -eq 0 ]

workspace=$(run local_workspace)
recorded=$(grep -o '"attendance":\[{[^}]*}' <<<"$workspace")
recorded_date=$(sed -n 's/.*"attendance_date":"\([^"]*\)".*/\1/p' <<<"$recorded")
recorded_student=$(sed -n 's/.*"student_id":"\([^"]*\)".*/\1/p' <<<"$recorded")
check "the workspace holds recorded attendance" [ -n "$recorded_date" -a -n "$recorded_student" ]
today=$(date -u +%F)

queue() {  # queue ENTITY PAYLOAD
  run queue_offline_change "{\"entityType\":\"$1\",\"entityId\":null,\"action\":\"upsert\",\"baseVersion\":0,\"payload\":$2}"
}
attendance() {  # attendance STUDENT DATE
  printf '{"student_id":"%s","class_id":"cls-jss1","arm_id":"arm-jss1-a","term_id":"trm-second","attendance_date":"%s","status":"present","remarks":""}' "$1" "$2"
}
score() {  # score COMPONENT VALUE [SUBJECT]
  printf '{"student_id":"stu-001","class_id":"cls-jss1","arm_id":"arm-jss1-a","subject_id":"%s","assessment_component_id":"%s","term_id":"trm-second","score":%s}' "${3:-sub-mth}" "$1" "$2"
}
accepted_mark=$(queue attendance "$(attendance stu-001 "$today")")
check "attendance queued under its operation id" [ "$accepted_mark" = "\"desktop-attendance-7.sch-kda-8.cls-jss1-10.arm-jss1-a-10.$today-7.stu-001\"" ]
queue attendance "$(attendance stu-unknown "$today")" >/dev/null
queue attendance "$(attendance "$recorded_student" "$recorded_date")" >/dev/null
check "score queued under its operation id" \
  [ "$(queue score "$(score cmp-ca2 15.5)")" = '"desktop-score-7.sch-kda-7.stu-001-7.sub-mth-7.cmp-ca2"' ]
queue score "$(score cmp-exam 75)" >/dev/null

workspace=$(run local_workspace)
check "five waiting changes laid over the workspace" [ "$(count "$workspace" '"local_pending":true')" -eq 5 ]
check "status counts them as pending" matches "$(run desktop_status)" '"pending":5,"failed":0,"conflicts":0'

result=$(run sync_now); rc=$?
check "sync accepted by the cloud" [ "$rc" -eq 0 ]
check "... two accepted" [ "$(count "$(grep -o '"accepted":\[[^]]*\]' <<<"$result")" '"idempotency_key"')" -eq 2 ]
check "... two rejected" [ "$(count "$(grep -o '"rejected":\[[^]]*\]' <<<"$result")" '"idempotency_key"')" -eq 2 ]
check "... one conflict" matches "$result" '"conflicts":\[\{"entity":"attendance"'
cursor=$(sed -n 's/.*"cursor":\([0-9]*\).*/\1/p' <<<"$(sed 's/"conflicts":\[.*\],"cursor"/"cursor"/' <<<"$result")")
check "... and an integer cursor" [ -n "$cursor" ]
check "status after the verdicts" matches "$(run desktop_status)" '"pending":0,"failed":2,"conflicts":1'
check "nothing waiting any more" [ "$(run sync_now)" = '{"message":"Nothing is waiting to synchronize.","ok":true}' ]

vault="$XDG_DATA_HOME/com.kelvora.desktop/kelvora-desktop.sqlite3"
key=$(secret-tool lookup service "Kelvora Desktop" account database_key)
vault_query() {
  printf 'PRAGMA key = "x'"'"'%s'"'"'";\nPRAGMA cipher_page_size = 4096;\n%s\n' "$key" "$1" |
    sqlcipher "$vault" 2>&1 | tail -n 1
}
check "the cursor is kept for the next run" [ "$(vault_query "SELECT value FROM sync_state WHERE key='cursor';")" = "$cursor" ]
check "the conflict is recorded for review" \
  [ "$(vault_query "SELECT count(*) FROM sync_conflicts WHERE server_payload IS NOT NULL;")" = 1 ]

# The review list and discarding, after the mixed verdicts.
conflict_id="desktop-attendance-7.sch-kda-8.cls-jss1-10.arm-jss1-a-10.$recorded_date-${#recorded_student}.$recorded_student"
review=$(run list_offline_changes); rc=$?
check "review list succeeds" [ "$rc" -eq 0 ]
check "... with the two rejected changes and the conflict" matches "$review" '^\{"total":3,"changes":\['
check "... each rejected one with the cloud's reason" \
  [ "$(count "$review" '"state":"REJECTED","created_at_local":"[^"]*","last_error":"[^"]\+"')" -eq 2 ]
check "... the conflict with the cloud's version" \
  matches "$review" "\"operation_id\":\"$conflict_id\"[^{]*\"state\":\"CONFLICT\".*\"conflict\":\\{\"message\":\"[^\"]+\",\"local_payload\":\\{[^}]*\\},\"cloud_payload\":\\{"
check "... and the accepted ones left out" [ "$(count "$review" "$today-stu-001\"")" -eq 0 ]
page=$(run list_offline_changes '{"states":["REJECTED"],"limit":1}')
check "a page of the rejected ones counts both" matches "$page" '^\{"total":2,"changes":\[\{[^]]*"state":"REJECTED"'
check "... and holds one" [ "$(count "$page" '"operation_id"')" -eq 1 ]
out=$(run list_offline_changes '{"states":["SYNCED"]}'); rc=$?
check "listing delivered changes is refused" [ "$rc" -eq 1 ]
check "... naming the argument" matches "$out" '^"invalid args `states` for command `list_offline_changes`: '
out=$(run discard_offline_change "{\"operationId\":$accepted_mark}"); rc=$?
check "an accepted change cannot be discarded" \
  [ "$rc" -eq 1 -a "$out" = '"This change has already reached Kelvora Cloud and cannot be discarded."' ]
check "the conflict is discarded" [ "$(run discard_offline_change "{\"operationId\":\"$conflict_id\"}")" = null ]
check "... with its record" [ "$(vault_query "SELECT count(*) FROM sync_conflicts;")" = 0 ]
check "... and an audit event" \
  [ "$(vault_query "SELECT count(*) FROM local_audit_events WHERE action='offline_discarded' AND new_value IS NULL AND old_value LIKE '{%';")" = 1 ]
check "status counts no conflict any more" matches "$(run desktop_status)" '"pending":0,"failed":2,"conflicts":0'
check "discarding it again: unknown id" \
  [ "$(run discard_offline_change "{\"operationId\":\"$conflict_id\"}")" = '"There is no offline change with this operation id."' ]

queue score "$(score cmp-oral 8 sub-eng)" >/dev/null
second=$(run sync_now)
next_cursor=$(sed -n 's/.*"cursor":\([0-9]*\).*/\1/p' <<<"$(sed 's/"conflicts":\[.*\],"cursor"/"cursor"/' <<<"$second")")
check "a later run moves the cursor on" [ "${next_cursor:-0}" -gt "$cursor" ]
check "... and it is stored" [ "$(vault_query "SELECT value FROM sync_state WHERE key='cursor';")" = "$next_cursor" ]

refreshed=$(run refresh_workspace); rc=$?
check "refresh succeeds" [ "$rc" -eq 0 ]
check "... and carries the mark the cloud accepted" matches "$refreshed" "\"attendance_date\":\"$today\"[^}]*\"student_id\":\"stu-001\""
check "... with no waiting marker" [ "$(count "$refreshed" '"local_pending"')" -eq 0 ]

check "sign-out" [ "$(run local_logout)" = null ]
check "status after sign-out" matches "$(run desktop_status)" '"session_valid":false,"last_sync":null,"pending":0,"failed":0,"conflicts":0'
check "refresh now needs a sign-in" [ "$(run refresh_workspace)" = '"Sign in online to authorize this Windows device."' ]
check "the cloud keeps the accepted data for the next sign-in" \
  matches "$(run desktop_login "$login" <<<"$password")" "\"attendance_date\":\"$today\"[^}]*\"student_id\":\"stu-001\""

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
