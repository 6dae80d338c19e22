/*
 * Wraps each entry of the program's command table in a function that times and sizes the call, and
 * gathers the notes in one process-wide store. A command is run through a plain function pointer,
 * which carries no state, so the table index is a template argument and each index gets its own
 * wrapper. The wrapper looks its command up again by that index on every call, so the order of
 * AllCommands must not change.
 */
#include "bridge_meter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

namespace kelvora::bench {
namespace {

// More than the program has; MeteredCommands refuses a program that outgrows it.
constexpr std::size_t kMaxCommands = 48;

struct Notes {
  std::atomic<int> running = 0;
  std::mutex mutex;
  std::vector<BridgeCall> calls;  // guarded by mutex
};

Notes& TheNotes() {
  static Notes notes;
  return notes;
}

// Counts the characters a serializer writes, so that a large answer is measured without a
// second copy of its text.
class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

std::int64_t TextSize(const nlohmann::ordered_json& value) {
  auto output = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
      output, ' ', nlohmann::detail::error_handler_t::replace);
  // Compact and without ASCII escaping, so {"a":1} counts 7; invalid UTF-8 is counted as its
  // replacement character instead of throwing.
  serializer.dump(value, false, false, 0);
  return static_cast<std::int64_t>(output->count);
}

std::int64_t AnswerSize(const CommandResult& result) {
  if (!result) return static_cast<std::int64_t>(result.error().size());
  if (const auto* raw = std::get_if<RawJson>(&*result)) {
    return static_cast<std::int64_t>(raw->text.size());
  }
  return TextSize(std::get<nlohmann::ordered_json>(*result));
}

template <std::size_t I>
CommandResult MeteredRun(CommandContext& context, const nlohmann::json& args) {
  const Command& command = AllCommands()[I];
  BridgeCall call;
  call.command = std::string{command.name};
  call.argument_bytes = static_cast<std::int64_t>(args.dump().size());
  Notes& notes = TheNotes();
  // Also when the command throws (the runner turns that into its failure text).
  struct Running {
    std::atomic<int>& count;
    explicit Running(std::atomic<int>& count) : count(count) { ++count; }
    ~Running() { --count; }
  } running(notes.running);
  call.started_ms = WallClockMs();
  CommandResult result = command.run(context, args);
  call.ended_ms = WallClockMs();
  // Sized after the end time is taken, so that walking a large answer does not lengthen the
  // measured call.
  call.answer_bytes = AnswerSize(result);
  {
    // The note goes in before `running` is destroyed, so a finished call is listed by the time the
    // count drops. A command that throws leaves no note.
    const std::lock_guard lock(notes.mutex);
    notes.calls.push_back(std::move(call));
  }
  return result;
}

template <std::size_t... I>
constexpr std::array<CommandResult (*)(CommandContext&, const nlohmann::json&), sizeof...(I)>
MeteredRuns(std::index_sequence<I...>) {
  return {&MeteredRun<I>...};
}

}  // namespace

std::span<const Command> MeteredCommands() {
  static const std::vector<Command> table = [] {
    std::vector<Command> metered;
    const std::span<const Command> own = AllCommands();
    if (own.size() > kMaxCommands) return metered;
    // All 48 wrappers are instantiated, but with 40 commands only 0 to 39 enter the table, so no
    // wrapper indexes past AllCommands.
    static constexpr auto runs = MeteredRuns(std::make_index_sequence<kMaxCommands>{});
    for (std::size_t i = 0; i < own.size(); ++i) {
      metered.push_back(Command{own[i].name, own[i].kind, runs[i]});
    }
    return metered;
  }();
  return table;
}

std::vector<BridgeCall> BridgeCalls() {
  Notes& notes = TheNotes();
  const std::lock_guard lock(notes.mutex);
  // A copy made under the lock, so the caller can walk it while further calls are noted.
  return notes.calls;
}

int BridgeCallsRunning() { return TheNotes().running; }

double WallClockMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kelvora::bench
