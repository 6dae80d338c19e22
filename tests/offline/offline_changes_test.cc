/*
 * Checks how changes that have not reached the cloud are listed and discarded, both directly and
 * through the command table. Most tests put rows and conflict records straight into the vault,
 * which allows states and broken texts to be set up at will, and then read the result through
 * ListOfflineChanges or plain SQL. A queue row and its conflict record are linked by operation id
 * alone, and several tests leave one without the other or let the two disagree. Refusals and
 * failures are checked by comparing a Snapshot of the vault from before and after.
 */
#include "offline/offline_changes.h"

#include <gtest/gtest.h>

#include "offline/sync_verdicts.h"
#include "shell/command_table.h"
#include "tests/offline/offline_vault.h"

namespace kelvora {
namespace {

using nlohmann::json;

// A real vault holding one change in every state, with conflict records stored the way a
// synchronisation run stores them.
class OfflineChangesTest : public testing::OfflineVault {
 protected:
  // The cached owner is sch1 and u1, while InsertRow stores t, u and d. The difference lets the
  // audit test see whose identity is written.
  void SetUp() override {
    OfflineVault::SetUp();
    GrantOffline();
    CacheSchool("sch1", "u1");
  }

  // Binds both payloads as plain text, so they may be invalid JSON, and needs no queue row for the
  // id. The default stamp is later than those of the rows in these tests, which shows when a list
  // is sorted by the wrong date.
  void Conflict(std::string_view operation_id, std::string_view server_payload,
                std::string_view local_payload, std::string_view message,
                std::string_view created_at = "2025-01-09T00:00:00+00:00") {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto insert = access->db().Prepare(
        "INSERT INTO sync_conflicts(operation_id,entity_type,entity_id,server_payload,"
        "local_payload,message,created_at) VALUES(?1,'attendance','rec-1',?2,?3,?4,?5)");
    ASSERT_TRUE(insert.has_value());
    auto ran = insert->Run(operation_id, server_payload, local_payload, message, created_at);
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }

  // InsertRow leaves last_error NULL, so it is set in a second step. The row must exist already:
  // an UPDATE that matches nothing also succeeds in SQLite, and the message would be lost without
  // a failure here.
  void SetLastError(std::string_view operation_id, std::string_view message) {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto update = access->db().Prepare("UPDATE sync_queue SET last_error=?2 WHERE operation_id=?1");
    ASSERT_TRUE(update.has_value());
    auto ran = update->Run(operation_id, message);
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }

  // A default query asks for every listable state without a limit. On failure this records the
  // error and returns a null json, on which the caller's checks fail in turn.
  json List(OfflineChangeQuery query = {}) {
    auto listed = ListOfflineChanges(*vault_, query);
    EXPECT_TRUE(listed.has_value()) << listed.error();
    return listed ? json::parse(listed->dump()) : json();
  }

  // Keeps the order of the answer, so comparing the result checks sorting as well as content.
  static std::vector<std::string> Ids(const json& answer) {
    std::vector<std::string> ids;
    for (const json& change : answer["changes"]) ids.push_back(change["operation_id"]);
    return ids;
  }

  // One change per state, created a day apart (op-pending newest), and a conflict record.
  void FillEveryState() {
    // Has the latest stamp of the five rows, so it would lead the list if synced changes were not
    // left out.
    InsertRow("op-synced", "attendance", R"({"student_id":"s0"})", "2025-01-06T00:00:00+00:00",
              "SYNCED");
    InsertRow("op-conflict", "attendance", R"({"student_id":"s1"})", "2025-01-02T00:00:00+00:00",
              "CONFLICT");
    InsertRow("op-rejected", "score", R"({"score":101,"student_id":"s2"})",
              "2025-01-03T00:00:00+00:00", "REJECTED");
    InsertRow("op-failed", "attendance", R"({"student_id":"s3"})", "2025-01-04T00:00:00+00:00",
              "FAILED");
    InsertRow("op-pending", "attendance", R"({"student_id":"s4"})", "2025-01-05T00:00:00+00:00",
              "PENDING");
    // Only these two rows get an error text; op-failed and op-pending keep NULL.
    SetLastError("op-rejected", "Scores cannot exceed 100.");
    SetLastError("op-conflict", "Changed on the server.");
    Conflict("op-conflict", R"({"status":"present"})", R"({"status":"absent"})",
             "Changed on the server.");
  }
};

TEST_F(OfflineChangesTest, ListsEveryUnsyncedChangeNewestFirstWithItsConflict) {
  FillEveryState();
  const json answer = List();
  // Five rows are stored and op-synced is not counted.
  EXPECT_EQ(answer["total"], 4);
  // The conflict record of op-conflict dates from 9 January, but the change itself from 2 January,
  // and the change's own date puts it last.
  EXPECT_EQ(Ids(answer),
            (std::vector<std::string>{"op-pending", "op-failed", "op-rejected", "op-conflict"}));

  const json& rejected = answer["changes"][2];
  // Compares the whole object, so a field added to or dropped from the answer fails here. Key
  // order does not matter. entity_id is null because InsertRow does not set that column.
  EXPECT_EQ(rejected, json::parse(R"({"operation_id":"op-rejected","entity_type":"score",
      "entity_id":null,"action":"upsert","state":"REJECTED",
      "created_at_local":"2025-01-03T00:00:00+00:00","last_error":"Scores cannot exceed 100.",
      "payload":{"score":101,"student_id":"s2"},"conflict":null,"unreadable":[]})"));

  const json& conflict = answer["changes"][3];
  EXPECT_EQ(conflict["state"], "CONFLICT");
  // The server_payload column appears in the answer as cloud_payload, parsed into JSON like
  // local_payload.
  EXPECT_EQ(conflict["conflict"], json::parse(R"({"message":"Changed on the server.",
      "local_payload":{"status":"absent"},"cloud_payload":{"status":"present"},
      "created_at":"2025-01-09T00:00:00+00:00"})"));
}

TEST_F(OfflineChangesTest, StatesLimitAndOffsetChooseThePage) {
  FillEveryState();
  // The query's fields are states, limit and offset, in that order; nullopt as limit means no
  // limit.
  const json waiting = List({std::vector<std::string>{"PENDING", "FAILED"}, std::nullopt, 0});
  EXPECT_EQ(waiting["total"], 2);
  EXPECT_EQ(Ids(waiting), (std::vector<std::string>{"op-pending", "op-failed"}));

  // Of the four changes, offset 1 skips op-pending and limit 2 takes the next two, which leaves
  // op-conflict out. The total still counts all four, as it is taken before paging.
  const json second_page = List({std::nullopt, 2, 1});
  EXPECT_EQ(second_page["total"], 4);
  EXPECT_EQ(Ids(second_page), (std::vector<std::string>{"op-failed", "op-rejected"}));

  // A limit of 0 is a real limit and gives no changes, unlike nullopt, but the total is still
  // counted.
  const json count_only = List({std::nullopt, 0, 0});
  EXPECT_EQ(count_only["total"], 4);
  EXPECT_TRUE(count_only["changes"].empty());

  // An empty list selects no state, whereas leaving the states out selects all four that can be
  // listed.
  EXPECT_EQ(List({std::vector<std::string>{}, std::nullopt, 0})["total"], 0);

  // Asking for SYNCED is an error instead of an empty answer.
  auto refused = ListOfflineChanges(*vault_, {std::vector<std::string>{"SYNCED"}, {}, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("\"SYNCED\" is not a state"), std::string::npos);
}

TEST_F(OfflineChangesTest, UnreadableTextsAndOrphanConflictsStillShow) {
  // Both the payload here and the server text of its conflict record fail to parse, while the
  // local text is valid.
  InsertRow("op-broken", "attendance", "{not json", "2025-01-05T00:00:00+00:00", "CONFLICT");
  Conflict("op-broken", "[unclosed", R"({"a":1})", "Broken record.");
  // A conflict whose queue row is gone, and one whose change was recorded again since.
  Conflict("op-orphan", R"({"status":"late"})", R"({"status":"absent"})", "Orphaned.",
           "2025-01-07T00:00:00+00:00");
  // Stored as PENDING by default, so the conflict record added next no longer describes its state.
  InsertRow("op-again", "attendance", R"({"student_id":"s9"})", "2025-01-06T00:00:00+00:00");
  Conflict("op-again", "{}", "{}", "Outdated.");

  const json answer = List();
  // Two queue rows and one orphan record; the records of op-broken and op-again add nothing to the
  // count.
  EXPECT_EQ(answer["total"], 3);
  // The orphan has no row to take a date from and is sorted by its record's stamp, 7 January,
  // ahead of the 6th and the 5th.
  EXPECT_EQ(Ids(answer), (std::vector<std::string>{"op-orphan", "op-again", "op-broken"}));

  const json& orphan = answer["changes"][0];
  // With no queue row, the entry is built from the conflict record: the state is CONFLICT, the
  // local payload serves as payload and the message as last error.
  EXPECT_EQ(orphan["state"], "CONFLICT");
  EXPECT_EQ(orphan["payload"], json::parse(R"({"status":"absent"})"));
  EXPECT_EQ(orphan["conflict"]["cloud_payload"], json::parse(R"({"status":"late"})"));
  EXPECT_EQ(orphan["last_error"], "Orphaned.");

  EXPECT_EQ(answer["changes"][1]["conflict"], nullptr) << "an outdated record is not shown";

  const json& broken = answer["changes"][2];
  // A text that does not parse is returned as a JSON string holding the stored characters, and its
  // field is named in unreadable. local_payload parsed, so it is missing from that list.
  EXPECT_EQ(broken["payload"], "{not json");
  EXPECT_EQ(broken["conflict"]["cloud_payload"], "[unclosed");
  EXPECT_EQ(broken["unreadable"], json::parse(R"(["payload","cloud_payload"])"));

  // Only op-again is counted; including the orphan would give 2.
  EXPECT_EQ(List({std::vector<std::string>{"PENDING"}, std::nullopt, 0})["total"], 1)
      << "an orphan conflict is listed only when conflicts are asked for";
}

TEST_F(OfflineChangesTest, DiscardRemovesChangeAndConflictAndAuditsIt) {
  FillEveryState();
  // Goes through the real queue code, so the id is computed there and must be kept for the loop
  // below.
  const std::string recorded = Queue("attendance", {{"student_id", "s5"},
                                                    {"class_id", "c1"},
                                                    {"attendance_date", "2025-03-04"},
                                                    {"status", "late"}});
  // One change for each state that can be discarded; recorded is the pending one.
  for (const std::string& id : {std::string("op-conflict"), std::string("op-rejected"),
                                std::string("op-failed"), recorded}) {
    auto discarded = DiscardOfflineChange(*vault_, owners_, secrets_, id);
    ASSERT_TRUE(discarded.has_value()) << id << ": " << discarded.error();
    EXPECT_FALSE(Row(id).has_value()) << id;
  }
  // The only record belonged to op-conflict and must go together with its row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_conflicts"), 0);
  // Listed before the lock is taken below, since List locks the vault itself.
  EXPECT_EQ(Ids(List()), (std::vector<std::string>{"op-pending"}));

  auto access = vault_->Lock();
  ASSERT_TRUE(access.has_value());
  auto audit = access->db().Prepare(
      "SELECT tenant_id,user_id,device_id,entity_type,old_value,new_value IS NULL,sync_result "
      "FROM local_audit_events WHERE action='offline_discarded' ORDER BY local_timestamp");
  ASSERT_TRUE(audit.has_value());
  std::vector<std::string> old_values;
  // An error ends this loop just as the last row does; the comparison of old_values afterwards
  // would show any entries that were missed.
  while (audit->Step().value_or(false)) {
    // The audit names the owner of the cached workspace and this device, not the t, u and d stored
    // in the inserted rows.
    EXPECT_EQ(audit->Text(0), "sch1");
    EXPECT_EQ(audit->Text(1), "u1");
    EXPECT_EQ(audit->Text(2), *secrets_.Read(kDeviceUuidAccount));
    // Column 5 is the test new_value IS NULL, so 1 means that nothing takes the place of the
    // discarded change.
    EXPECT_EQ(audit->Int64(5), 1);
    EXPECT_EQ(audit->Text(6), "SAVED_OFFLINE");
    old_values.push_back(audit->Text(4));
  }
  // The entries follow the order of the discards. The last text has its keys in alphabetical
  // order, though they were given in another, because nlohmann::json sorts object keys when it
  // stores them.
  EXPECT_EQ(old_values, (std::vector<std::string>{
                            R"({"student_id":"s1"})", R"({"score":101,"student_id":"s2"})",
                            R"({"student_id":"s3"})",
                            R"({"attendance_date":"2025-03-04","class_id":"c1","status":"late",)"
                            R"("student_id":"s5"})"}));
}

TEST_F(OfflineChangesTest, DiscardRefusesSyncedAndUnknownChangesAndChangesNothing) {
  FillEveryState();
  // Gives the synced change a leftover conflict record, which must not let it pass as an orphan
  // that can be discarded.
  Conflict("op-synced", "{}", "{}", "Outdated.");
  const std::string before = Snapshot();
  // The empty id and the upper-case form of an existing one count as unknown, so ids are matched
  // exactly.
  const struct {
    const char* id;
    std::string_view message;
  } cases[] = {{"op-synced", kChangeAlreadySynced},
               {"op-missing", kNoSuchOfflineChange},
               {"", kNoSuchOfflineChange},
               {"OP-PENDING", kNoSuchOfflineChange}};
  for (const auto& c : cases) {
    auto refused = DiscardOfflineChange(*vault_, owners_, secrets_, c.id);
    ASSERT_FALSE(refused.has_value()) << c.id;
    EXPECT_EQ(refused.error(), c.message);
  }
  // Taken once after all four refusals, so it covers their combined effect on the queue, the
  // conflicts, the audit trail and the stored state.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(OfflineChangesTest, UnreadableAndOrphanChangesCanBeDiscarded) {
  InsertRow("op-broken", "attendance", "{not json", "2025-01-05T00:00:00+00:00", "REJECTED");
  // Has no queue row, and its local text is not valid JSON. The audit check below expects that
  // text, not the server's, as the old value.
  Conflict("op-orphan", "null", "[1", "Orphaned.");
  ASSERT_TRUE(DiscardOfflineChange(*vault_, owners_, secrets_, "op-broken").has_value());
  ASSERT_TRUE(DiscardOfflineChange(*vault_, owners_, secrets_, "op-orphan").has_value());
  // Neither broken text may stop the removal, and both are audited with their characters
  // unchanged.
  EXPECT_EQ(List()["total"], 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='offline_discarded' "
                  "AND old_value IN ('{not json','[1')"),
            2);
}

TEST_F(OfflineChangesTest, DiscardWritesNothingWhenTheAuditCannotBeWritten) {
  FillEveryState();
  // A trigger stands in for a failing audit insert; the removal must roll back with it.
  Execute(
      "CREATE TRIGGER no_audit BEFORE INSERT ON local_audit_events "
      "BEGIN SELECT RAISE(ABORT,'audit trail is full'); END;");
  const std::string before = Snapshot();
  // op-conflict has both a queue row and a conflict record, so the comparison below shows that
  // each of them is back. RAISE(ABORT) undoes only the failing insert in SQLite; restoring the
  // earlier deletions takes a rollback of the whole transaction.
  auto refused = DiscardOfflineChange(*vault_, owners_, secrets_, "op-conflict");
  ASSERT_FALSE(refused.has_value());
  // The trigger's own message reaches the caller without a prefix.
  EXPECT_EQ(refused.error(), "audit trail is full");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(OfflineChangesTest, BrokenLockMakesBothUnavailable) {
  // The id op used below does not exist, yet the answer is the lock error, so the vault is locked
  // before the change is looked up.
  BreakVaultLock();
  EXPECT_EQ(ListOfflineChanges(*vault_, {}).error(), "Local vault is unavailable.");
  EXPECT_EQ(DiscardOfflineChange(*vault_, owners_, secrets_, "op").error(),
            "Local vault is unavailable.");
}

// Through the command table, as the page and the support tool call it.
TEST_F(OfflineChangesTest, CommandsDecodeTheirArgumentsStrictly) {
  FillEveryState();
  CommandContext context{&*vault_, &secrets_, {}};
  // Each error is compared as a whole, because callers see this exact text. A key may be left out,
  // but an unknown key or an explicit null is refused. The op-synced case has valid arguments and
  // fails in the discard itself, so its message lacks the prefix about invalid args.
  const struct {
    const char* command;
    const char* args;
    const char* error;  // null: succeeds
  } cases[] = {
      {"list_offline_changes", R"({})", nullptr},
      {"list_offline_changes", R"({"states":["REJECTED"],"limit":1,"offset":0})", nullptr},
      {"list_offline_changes", R"({"state":["REJECTED"]})",
       "invalid args `state` for command `list_offline_changes`: unknown key state"},
      {"list_offline_changes", R"({"states":"REJECTED"})",
       "invalid args `states` for command `list_offline_changes`: expected a list of strings, "
       "found a string"},
      {"list_offline_changes", R"({"states":["rejected"]})",
       "invalid args `states` for command `list_offline_changes`: \"rejected\" is not a state "
       "that can be listed (PENDING, FAILED, REJECTED or CONFLICT)"},
      {"list_offline_changes", R"({"states":[1]})",
       "invalid args `states` for command `list_offline_changes`: expected a list of strings, "
       "found an item that is an integer"},
      {"list_offline_changes", R"({"limit":-1})",
       "invalid args `limit` for command `list_offline_changes`: expected a whole number of "
       "zero or more, found an integer"},
      {"list_offline_changes", R"({"offset":1.5})",
       "invalid args `offset` for command `list_offline_changes`: expected a whole number of "
       "zero or more, found a floating point number"},
      {"list_offline_changes", R"({"limit":null})",
       "invalid args `limit` for command `list_offline_changes`: expected a whole number of "
       "zero or more, found null"},
      {"discard_offline_change", R"({})",
       "invalid args `operationId` for command `discard_offline_change`: missing required key "
       "operationId"},
      {"discard_offline_change", R"({"operationId":7})",
       "invalid args `operationId` for command `discard_offline_change`: expected a string, "
       "found an integer"},
      {"discard_offline_change", R"({"operationId":"op-synced"})",
       "This change has already reached Kelvora Cloud and cannot be discarded."},
      {"discard_offline_change", R"({"operationId":"op-failed"})", nullptr},
  };
  // The cases share one vault and run in order; the one that changes data comes last, so the
  // earlier ones see every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto result = RunCommand(c.command, context, json::parse(c.args));
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Shows that the successful command really removed the row, which its result alone would not
  // prove.
  EXPECT_FALSE(Row("op-failed").has_value());
}

}  // namespace
}  // namespace kelvora
