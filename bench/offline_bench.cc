// Benchmarks of the offline commands on a large and a small school's vault, at the cipher's
// default page size (1024 bytes, the program's setting) and at 4096 bytes, in one run. After
// the runs it prints the ratios that matter:
//   queue_offline_change and desktop_status, large school / small school (aim: at most 2);
//   local_workspace / one read of the cached document text, large school (aim: at most 3);
//   the verdict writes of a 500-change run / 500 single-row updates in one transaction
//   (aim: at most 3), both timed from taking the vault lock to releasing it;
//   every measurement at 4096-byte pages / at 1024-byte pages;
//   list_offline_changes (the review list's first page, and the whole list) with 4,000
//   changes waiting / with 25 waiting.
//
// Times are wall-clock: the commands wait on the disk as much as on the processor.
//
// With --refresh-lock-hold it instead lands a full school year's workspace (2,000 learners,
// 400,000 attendance entries) in a vault while marks are being queued every 2 ms, and prints
// how long the streaming read took and how long the marks took, each split into its wait for
// the vault lock and its own work under it: for the save in short steps that a refresh uses, first
// on rows without room (written whole), then on the room that save left (overwritten in place), and
// for the save in one transaction.
//
// With --scoped-reads it caches a full school year (2,000 learners, 200 school days), first in
// classes of 50 learners and then of 500 (a class's attendance of about 25 MB), and prints the
// time (median of several reads) and size of a scoped local_workspace of one class: the whole
// class, a week of it, a month of it, and a versioned read by a reader whose copy is current.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/workspace_cut.h"
#include "cloud/workspace_save.h"
#include "offline/attendance_in_range.h"
#include "offline/change_queue.h"
#include "offline/local_workspace.h"
#include "offline/offline_changes.h"
#include "offline/status_report.h"
#include "offline/sync_verdicts.h"
#include "school_vault.h"
#include "vault/compact_json.h"
#include "vault/document_rows.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora::bench {
namespace {

void Check(benchmark::State& state, bool ok, const std::string& what) {
  if (!ok) state.SkipWithError(what.c_str());
}

// Records one of the waiting changes again (a new status or score), as a teacher correcting
// a mark does; the queue keeps its length.
void QueueOfflineChangeBench(benchmark::State& state, SchoolVault* school) {
  std::size_t next = 0;
  int round = 0;
  for (auto _ : state) {
    const std::size_t index = next++ % school->waiting_payloads().size();
    nlohmann::json payload = school->waiting_payloads()[index];
    if (payload.contains("score")) {
      payload["score"] = round++ % 21;
    } else {
      payload["status"] = round++ % 2 == 0 ? "late" : "present";
    }
    auto id = QueueOfflineChange(
        school->vault(), school->workspace_owners(), school->secrets(),
        OfflineChange{school->waiting_types()[index], std::nullopt, "upsert", 0, payload});
    Check(state, id.has_value(), id ? "" : id.error());
  }
}

void DesktopStatusBench(benchmark::State& state, SchoolVault* school) {
  for (auto _ : state) {
    auto status = DesktopStatus(school->vault(), school->secrets());
    Check(state, status.has_value(), status ? "" : status.error());
    benchmark::DoNotOptimize(status);
  }
}

void LocalWorkspaceBench(benchmark::State& state, SchoolVault* school) {
  for (auto _ : state) {
    auto document = LocalWorkspace(school->vault());
    Check(state, document.has_value(), document ? "" : document.error());
    benchmark::DoNotOptimize(document);
  }
  state.counters["document_MB"] = school->document_bytes() / 1e6;
}

// The floor for local_workspace: the cached document's text read from the vault once.
void ReadCachedDocumentBench(benchmark::State& state, SchoolVault* school) {
  for (auto _ : state) {
    auto access = school->vault().Lock();
    auto text = ReadCachedDocument(access->db());
    Check(state, text.has_value(), "no cached document");
    benchmark::DoNotOptimize(text);
  }
}

// The verdicts of a run that sent the 500 delivered changes and had them all accepted, with
// a new cursor: the whole time the run holds the vault lock to write them.
void VerdictWritesBench(benchmark::State& state, SchoolVault* school) {
  VerdictPlan plan;
  for (const auto& [id, stamp] : school->delivered()) {
    Verdict accepted;
    accepted.kind = Verdict::Kind::kAccepted;
    accepted.operation_id = id;
    plan.verdicts.push_back(accepted);
  }
  plan.cursor = 42;
  for (auto _ : state) {
    auto access = school->vault().Lock();
    auto applied = ApplyVerdicts(access->db(), plan, school->delivered());
    Check(state, applied.has_value(), applied ? "" : applied.error());
  }
  state.counters["verdicts"] = static_cast<double>(plan.verdicts.size());
}

// The floor for the verdict writes: the same rows updated one by one in one transaction.
void SingleRowUpdatesBench(benchmark::State& state, SchoolVault* school) {
  for (auto _ : state) {
    auto access = school->vault().Lock();
    Database& db = access->db();
    bool ok = db.Execute("BEGIN IMMEDIATE;").has_value();
    auto update =
        db.Prepare("UPDATE sync_queue SET sync_status='SYNCED',synced_at=?2 WHERE operation_id=?1");
    ok = ok && update.has_value();
    for (const auto& [id, stamp] : school->delivered()) {
      if (!ok) break;
      ok = update->Run(id, CurrentStamp()).has_value();
    }
    ok = ok && db.Execute("COMMIT;").has_value();
    Check(state, ok, "update failed");
  }
}

// Turns every 7th waiting change into a rejected one and every 11th of the rest into a
// conflict with its record, as the cloud's verdicts would, so the review list has all kinds.
Result<void> AddVerdictsForReview(SchoolVault& school) {
  auto access = school.vault().Lock();
  if (!access) return Fail(access.error());
  return access->db().Execute(
      "BEGIN;"
      "UPDATE sync_queue SET sync_status='REJECTED',last_error='Scores cannot exceed 100.' "
      "WHERE sync_status='PENDING' AND rowid%7=0;"
      "INSERT INTO sync_conflicts(operation_id,entity_type,entity_id,server_payload,"
      "local_payload,message,created_at) SELECT operation_id,entity_type,'rec-'||rowid,payload,"
      "payload,'Changed on the server.',created_at_local FROM sync_queue "
      "WHERE sync_status='PENDING' AND rowid%11=0;"
      "UPDATE sync_queue SET sync_status='CONFLICT',last_error='Changed on the server.' "
      "WHERE operation_id IN (SELECT operation_id FROM sync_conflicts);"
      "COMMIT;");
}

// The review list as the Sync Centre asks for it (`page` rows, or all when 0).
void ListOfflineChangesBench(benchmark::State& state, SchoolVault* school, std::int64_t page) {
  std::int64_t listed = 0;
  for (auto _ : state) {
    auto answer = ListOfflineChanges(
        school->vault(),
        OfflineChangeQuery{std::nullopt, page > 0 ? std::optional(page) : std::nullopt, 0});
    Check(state, answer.has_value(), answer ? "" : answer.error());
    if (answer) listed = static_cast<std::int64_t>(answer->at("changes").size());
    benchmark::DoNotOptimize(answer);
  }
  state.counters["rows"] = static_cast<double>(listed);
}

void ListFirstPageBench(benchmark::State& state, SchoolVault* school) {
  ListOfflineChangesBench(state, school, 100);
}

void ListEverythingBench(benchmark::State& state, SchoolVault* school) {
  ListOfflineChangesBench(state, school, 0);
}

// Prints every run as the console does, and remembers each run's wall and processor time
// per call.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double per_second = benchmark::GetTimeUnitMultiplier(run.time_unit);
      times_[run.run_name.function_name] = {run.GetAdjustedRealTime() / per_second,
                                            run.GetAdjustedCPUTime() / per_second};
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios per call: wall time (processor time)\n");
    for (const char* page : {"page1024", "page4096"}) {
      const std::string p = std::string("/") + page;
      std::printf(" %s\n", page);
      Ratio("queue_offline_change large / small", "queue_offline_change/large" + p,
            "queue_offline_change/small" + p, 2.0);
      Ratio("desktop_status large / small", "desktop_status/large" + p, "desktop_status/small" + p,
            2.0);
      Ratio("local_workspace / read cached document", "local_workspace/large" + p,
            "read_cached_document/large" + p, 3.0);
      Ratio("verdict writes (500) / 500 single-row updates", "verdict_writes_500/large" + p,
            "single_row_updates_500/large" + p, 3.0);
    }
    std::printf(" queue length (small school with 25 waiting instead of 1000)\n");
    Ratio("desktop_status large / small, short queue", "desktop_status/large/page4096",
          "desktop_status/small_short_queue/page4096", 0);
    Ratio("queue_offline_change large / small, short queue", "queue_offline_change/large/page4096",
          "queue_offline_change/small_short_queue/page4096", 0);
    std::printf(" review list, 4000 waiting / 25 waiting\n");
    Ratio("list_offline_changes first 100", "list_offline_changes_first_100/long_review/page4096",
          "list_offline_changes_first_100/small_short_queue/page4096", 0);
    Ratio("list_offline_changes all", "list_offline_changes_all/long_review/page4096",
          "list_offline_changes_all/small_short_queue/page4096", 0);
    std::printf("\nCipher page size 4096 / 1024 (below 1: 4096 is faster)\n");
    for (const char* name :
         {"queue_offline_change/large", "queue_offline_change/small", "desktop_status/large",
          "local_workspace/large", "read_cached_document/large", "verdict_writes_500/large",
          "single_row_updates_500/large"}) {
      Ratio(name, std::string(name) + "/page4096", std::string(name) + "/page1024", 0);
    }
  }

 private:
  struct Times {
    double wall = 0, processor = 0;
  };

  void Ratio(const std::string& label, const std::string& over, const std::string& under,
             double aim) const {
    const auto a = times_.find(over), b = times_.find(under);
    if (a == times_.end() || b == times_.end()) {
      std::printf("  %-50s not measured\n", label.c_str());
      return;
    }
    const double wall = a->second.wall / b->second.wall;
    const double processor = a->second.processor / b->second.processor;
    std::printf("  %-50s %6.2f (%5.2f)   %9.3f ms / %9.3f ms", label.c_str(), wall, processor,
                a->second.wall * 1e3, b->second.wall * 1e3);
    if (aim > 0) std::printf("   aim <= %.0f: %s", aim, wall <= aim ? "met" : "MISSED");
    std::printf("\n");
  }

  std::map<std::string, Times> times_;
};

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Queues marks every 2 ms while `land` runs, and prints the slowest one.
// The median, 99th percentile and slowest of `times`, sorted in place.
struct Spread {
  double median = 0, p99 = 0, slowest = 0;
};
Spread SpreadOf(std::vector<double>& times) {
  if (times.empty()) return {};
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

// Each mark is timed in two parts: its wait for the vault lock (what a landing refresh costs
// it) and its own work under the lock, which ends in the commit's full flush to the disk (slow
// when the disk is busy with the landing's writes, though the mark waits for no one).
void MarksDuring(SchoolVault& school, const char* label, const std::function<bool()>& land) {
  std::atomic<bool> landing{true};
  std::vector<double> waits, works, totals;
  // Marks over 20 ms: (started, ms after the landing began; waited; worked).
  std::vector<std::array<double, 3>> slow;
  const auto began = std::chrono::steady_clock::now();
  std::thread marker([&] {
    int round = 0;
    while (landing.load()) {
      nlohmann::json payload = school.waiting_payloads()[0];
      payload["status"] = round++ % 2 == 0 ? "late" : "present";
      const OfflineChange change{school.waiting_types()[0], std::nullopt, "upsert", 0, payload};
      const Result<std::string> payload_text = CompactJson(change.payload);
      const auto start = std::chrono::steady_clock::now();
      std::chrono::steady_clock::time_point locked;
      Result<std::string> id;
      {
        auto access = school.vault().Lock();
        locked = std::chrono::steady_clock::now();
        id = access ? detail::QueueUnderLock(*access, school.workspace_owners(), school.secrets(),
                                             change, payload_text)
                    : Fail(access.error());
      }
      const double waited = std::chrono::duration<double, std::milli>(locked - start).count();
      const double total = MillisecondsSince(start);
      waits.push_back(waited);
      works.push_back(total - waited);
      totals.push_back(total);
      if (total > 20) {
        slow.push_back({std::chrono::duration<double, std::milli>(start - began).count(), waited,
                        total - waited});
      }
      if (!id) std::fprintf(stderr, "mark failed: %s\n", id.error().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  sqlite3_memory_highwater(/*resetFlag=*/1);
  const auto start = std::chrono::steady_clock::now();
  const bool landed = land();
  const double took = MillisecondsSince(start);
  const double sqlite_peak_mb = static_cast<double>(sqlite3_memory_highwater(0)) / 1e6;
  landing = false;
  marker.join();
  const Spread total = SpreadOf(totals), wait = SpreadOf(waits), work = SpreadOf(works);
  std::printf(
      "  %-34s %s in %8.1f ms; %4zu marks meanwhile, median %6.2f ms, slowest %8.2f ms; SQLite's "
      "memory peak %.0f MB\n",
      label, landed ? "landed" : "FAILED", took, totals.size(), total.median, total.slowest,
      sqlite_peak_mb);
  std::printf(
      "    waiting for the lock: median %6.2f ms, 99th percentile %7.2f ms, slowest %8.2f ms\n"
      "    own work under it:    median %6.2f ms, 99th percentile %7.2f ms, slowest %8.2f ms\n",
      wait.median, wait.p99, wait.slowest, work.median, work.p99, work.slowest);
  if (!slow.empty()) {
    std::printf("    %zu marks took over 20 ms; started at (ms, waited + worked):", slow.size());
    for (std::size_t i = 0; i < slow.size() && i < 12; ++i) {
      std::printf(" %.0f:%.0f+%.0f", slow[i][0], slow[i][1], slow[i][2]);
    }
    std::printf("\n");
  }
}

// How long each kind of step of a save in steps held the vault lock: a mark made meanwhile
// waits at most the longest.
class StepHolds {
 public:
  SaveSteps Steps() {
    held_.clear();
    SaveSteps steps;
    steps.step_held = [this](SaveStep what, std::chrono::steady_clock::duration took) {
      held_[what].push_back(std::chrono::duration<double, std::milli>(took).count());
    };
    return steps;
  }
  void Print() {
    static constexpr std::pair<SaveStep, const char*> kNames[] = {
        {SaveStep::kClassPiece, "cut piece written aside"},
        {SaveStep::kOweCopy, "in-place check"},
        {SaveStep::kCopyPiece, "copy piece in place"},
        {SaveStep::kSwitch, "switch"},
        {SaveStep::kStateValuePiece, "state value piece in place"},
        {SaveStep::kClearDebt, "debt cleared"},
        {SaveStep::kRemoveCopy, "replaced copy removed"},
        {SaveStep::kPayCopy, "copy written whole"},
        {SaveStep::kDropStale, "earlier cut's row dropped"}};
    std::printf("    the landing's lock holds by step (count: median, slowest ms):\n");
    for (const auto& [what, name] : kNames) {
      auto found = held_.find(what);
      if (found == held_.end()) continue;
      const Spread spread = SpreadOf(found->second);
      std::printf("      %-28s %5zu: %7.2f, %8.2f\n", name, found->second.size(), spread.median,
                  spread.slowest);
    }
  }

 private:
  std::map<SaveStep, std::vector<double>> held_;
};

int RefreshLockHold() {
  std::fprintf(stderr, "Building a full school year's vault...\n");
  auto school = SchoolVault::Create(SchoolShape{2000, 400000, 50, 0}, std::nullopt);
  if (!school) {
    std::fprintf(stderr, "cannot build the vault: %s\n", school.error().c_str());
    return 1;
  }
  std::string text;
  {
    auto access = (*school)->vault().Lock();
    text = ReadCachedDocument(access->db()).value_or("");
  }
  const auto read_start = std::chrono::steady_clock::now();
  auto cut = CutDocumentText(text, kWorkspaceBudget);
  const double read_ms = MillisecondsSince(read_start);
  if (!cut) return 1;
  const auto tree_start = std::chrono::steady_clock::now();
  const std::string tree_text = nlohmann::json::parse(text).dump();
  const double tree_ms = MillisecondsSince(tree_start);
  std::printf("Full year: %.1f MB; streaming read and cut %.0f ms, tree parse and write %.0f ms\n",
              text.size() / 1e6, read_ms, tree_ms);
  // First as a vault written before rows had room: the refresh writes both rows whole, the
  // state value in its switch and the copy in a step of its own. That save gives them room,
  // so the next refresh, back to the first document, overwrites them in place.
  {
    auto access = (*school)->vault().Lock();
    if (auto trimmed = access->db().Execute(
            "UPDATE sync_state SET value=rtrim(value,' ') WHERE key='bootstrap';"
            "UPDATE local_cache SET value=rtrim(value,' ') WHERE cache_key='bootstrap';");
        !trimmed) {
      std::fprintf(stderr, "cannot take the room away: %s\n", trimmed.error().c_str());
      return 1;
    }
  }
  // The first refresh brings a slightly larger document (one member more), as a cloud's next
  // copy often is, so that it does not fit the rows as they are.
  const std::string grown_text =
      text.substr(0, text.size() - 1) + R"(,"zz_note":")" + std::string(1000, 'x') + "\"}";
  auto grown = CutDocumentText(grown_text, kWorkspaceBudget);
  if (!grown) return 1;
  StepHolds holds;
  MarksDuring(**school, "save in steps, rows written whole", [&] {
    return SaveWorkspaceInSteps((*school)->vault(), *grown, std::nullopt, holds.Steps())
        .has_value();
  });
  holds.Print();
  std::chrono::steady_clock::time_point landing_began, switched;
  MarksDuring(**school, "save in steps, in place", [&] {
    landing_began = std::chrono::steady_clock::now();
    SaveSteps steps = holds.Steps();
    steps.in_switch = [&](Database&) -> Result<void> {
      switched = std::chrono::steady_clock::now();
      return {};
    };
    return SaveWorkspaceInSteps((*school)->vault(), *cut, std::nullopt, steps).has_value();
  });
  std::printf("    its switch ran %.0f ms after the landing began\n",
              std::chrono::duration<double, std::milli>(switched - landing_began).count());
  holds.Print();
  MarksDuring(**school, "save in one transaction", [&] {
    auto access = (*school)->vault().Lock();
    return SaveWorkspace(access->db(), *cut).has_value();
  });
  return 0;
}

// The median wall time of `runs` calls of `read`, and the size of its last answer (0 when it
// failed).
struct Timed {
  double median_ms = 0;
  std::size_t bytes = 0;
};
Timed TimeRead(int runs, const std::function<Result<std::string>()>& read) {
  std::vector<double> times;
  Timed timed;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = read();
    times.push_back(MillisecondsSince(start));
    if (!answer) std::fprintf(stderr, "read failed: %s\n", answer.error().c_str());
    timed.bytes = answer ? answer->size() : 0;
  }
  timed.median_ms = SpreadOf(times).median;
  return timed;
}

// The scoped reads of one class of the vault's cached year (see the top of this file).
void PrintScopedReads(SchoolVault& school, const char* label, const std::string& class_id) {
  constexpr int kRuns = 9;
  std::printf("%s (class %s):\n", label, class_id.c_str());
  const WorkspaceScope whole{class_id, ""};
  // School days run from Monday 6 January 2025 (school_vault.cc).
  const WorkspaceScope week{class_id, "", "2025-03-03", "2025-03-09"};
  const WorkspaceScope month{class_id, "", "2025-03-01", "2025-03-31"};
  const auto print = [](const char* what, const Timed& timed) {
    std::printf("  %-44s %9.1f ms %12zu bytes\n", what, timed.median_ms, timed.bytes);
  };
  {
    auto cut = LocalWorkspace(school.vault(), whole);  // cut the cached document first
    if (!cut) std::fprintf(stderr, "cannot cut: %s\n", cut.error().c_str());
  }
  print("the whole class", TimeRead(kRuns, [&] { return LocalWorkspace(school.vault(), whole); }));
  print("a week (2025-03-03 to 2025-03-09)",
        TimeRead(kRuns, [&] { return LocalWorkspace(school.vault(), week); }));
  print("a month (2025-03-01 to 2025-03-31)",
        TimeRead(kRuns, [&] { return LocalWorkspace(school.vault(), month); }));
  // Where the time of a ranged read goes: the class's attendance pieces that may hold the
  // week's dates read from the vault, and the same text walked for the week's dates.
  std::string attendance;
  print("  the week's attendance pieces read alone", TimeRead(kRuns, [&]() -> Result<std::string> {
          auto access = school.vault().Lock();
          if (!access) return Fail(access.error());
          auto select = access->db().Prepare(
              "SELECT entries FROM workspace_class_pieces WHERE class_id=?1 AND list=1 AND "
              "generation=(SELECT generation FROM workspace_frame) AND last_date>=?2 AND "
              "first_date<=?3 ORDER BY piece");
          if (!select) return Fail(select.error());
          std::string joined;
          for (auto row = select->Query(class_id, week.from, week.to);; row = select->Step()) {
            if (!row || !*row) break;
            if (!joined.empty()) joined += ',';
            joined += select->Text(0);
          }
          attendance = joined;
          return joined;
        }));
  print("  the same text walked for the week's dates",
        TimeRead(kRuns, [&]() -> Result<std::string> {
          std::string kept;
          if (!detail::AppendAttendanceInRange(kept, attendance, week)) {
            return Fail(std::string("not in the writer's form"));
          }
          return kept;
        }));
  for (const auto& [what, scope] :
       {std::pair{"a week, versioned, copy current", &week},
        std::pair{"the whole class, versioned, copy current", &whole}}) {
    auto first = LocalWorkspaceSince(school.vault(), *scope, "");
    const std::string version =
        first ? nlohmann::json::parse(*first).at("version").get<std::string>() : std::string();
    print(what,
          TimeRead(kRuns, [&] { return LocalWorkspaceSince(school.vault(), *scope, version); }));
  }
}

int ScopedReads() {
  std::fprintf(stderr, "Building a full school year's vault...\n");
  const SchoolShape year{2000, 400000, 50, 0};
  auto school = SchoolVault::Create(year, std::nullopt);
  if (!school) {
    std::fprintf(stderr, "cannot build the vault: %s\n", school.error().c_str());
    return 1;
  }
  std::printf("Full year, %.1f MB cached; scoped local_workspace, median of 9 reads:\n",
              (*school)->document_bytes() / 1e6);
  PrintScopedReads(**school, "Classes of 50 learners", "cls-000");

  // The same year in classes of 500 learners: cls-000 to cls-009 become cls-000, and so on.
  nlohmann::json document = SchoolDocument(year);
  const auto regroup = [](nlohmann::json& entry, const char* member) {
    const auto found = entry.find(member);
    if (found == entry.end() || !found->is_string()) return;
    const int number = std::stoi(found->get<std::string>().substr(4));
    char id[16];
    std::snprintf(id, sizeof id, "cls-%03d", number / 10);
    *found = id;
  };
  for (auto& learner : document["students"]) regroup(learner, "current_class_id");
  for (auto& entry : document["attendance"]) regroup(entry, "class_id");
  for (auto& entry : document["scores"]) regroup(entry, "class_id");
  {
    auto access = (*school)->vault().Lock();
    if (!access) return 1;
    if (auto saved = SaveWorkspace(access->db(), document); !saved) {
      std::fprintf(stderr, "cannot save: %s\n", saved.error().c_str());
      return 1;
    }
  }
  document = nullptr;
  PrintScopedReads(**school, "Classes of 500 learners", "cls-000");
  return 0;
}

}  // namespace
}  // namespace kelvora::bench

int main(int argc, char** argv) {
  using namespace kelvora::bench;
  if (argc == 2 && std::strcmp(argv[1], "--refresh-lock-hold") == 0) return RefreshLockHold();
  if (argc == 2 && std::strcmp(argv[1], "--scoped-reads") == 0) return ScopedReads();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The vaults live until the end of main; the benchmarks hold plain pointers to them.
  struct Build {
    const char* school;
    SchoolShape shape;
    const char* page;
    std::optional<int> page_size;  // none: the program's own OpenVault (4096)
    bool everything;               // else queue_offline_change and desktop_status only
    bool review = false;           // the review list's benchmarks, on the vault as built
  };
  const Build builds[] = {
      {"large", kLargeSchool, "page1024", 1024, true},
      {"small", kSmallSchool, "page1024", 1024, true},
      {"small_short_queue", kSmallSchoolShortQueue, "page4096", std::nullopt, false, true},
      {"long_review", kLongReviewQueue, "page4096", std::nullopt, false, true},
      {"large", kLargeSchool, "page4096", std::nullopt, true},
      {"small", kSmallSchool, "page4096", std::nullopt, true},
  };
  std::vector<std::unique_ptr<SchoolVault>> schools;
  for (const Build& build : builds) {
    std::fprintf(stderr, "Building the %s school's vault (%s)...\n", build.school, build.page);
    auto school = SchoolVault::Create(build.shape, build.page_size);
    if (!school) {
      std::fprintf(stderr, "cannot build the vault: %s\n", school.error().c_str());
      return 1;
    }
    SchoolVault* vault = school->get();
    if (build.review) {
      if (auto marked = AddVerdictsForReview(*vault); !marked) {
        std::fprintf(stderr, "cannot add verdicts: %s\n", marked.error().c_str());
        return 1;
      }
    }
    schools.push_back(std::move(*school));
    const std::string suffix = std::string("/") + build.school + "/" + build.page;
    auto add = [&](const std::string& name, void (*bench)(benchmark::State&, SchoolVault*)) {
      return benchmark::RegisterBenchmark((name + suffix).c_str(), bench, vault)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    };
    add("queue_offline_change", &QueueOfflineChangeBench)->MinTime(1.0);
    add("desktop_status", &DesktopStatusBench)->MinTime(0.5);
    if (build.review) {
      add("list_offline_changes_first_100", &ListFirstPageBench)->MinTime(0.5);
      add("list_offline_changes_all", &ListEverythingBench)->MinTime(1.0);
    }
    if (build.everything && build.shape.learners == kLargeSchool.learners) {
      add("local_workspace", &LocalWorkspaceBench)->MinTime(3.0);
      add("read_cached_document", &ReadCachedDocumentBench)->MinTime(2.0);
      add("verdict_writes_500", &VerdictWritesBench)->MinTime(1.0);
      add("single_row_updates_500", &SingleRowUpdatesBench)->MinTime(1.0);
    }
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
