#include "cloud/cloud_clock.h"

#include <charconv>
#include <string>

#include "vault/vault_state.h"

namespace kelvora {

std::int64_t ClockOffsetSeconds(Instant cloud_time, Instant local_time) {
  // Rounded to the nearest second; the header itself has no finer grain.
  return std::chrono::round<std::chrono::seconds>(cloud_time - local_time).count();
}

std::optional<std::int64_t> ReadCloudClockOffset(Database& db) {
  const auto stored = ReadStateValue(db, kStateCloudClockOffset);
  if (!stored || stored->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = stored->data() + stored->size();
  const auto [stop, error] = std::from_chars(stored->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

Result<void> WriteCloudClockOffset(Database& db, std::int64_t offset_seconds) {
  return WriteStateValue(db, kStateCloudClockOffset, std::to_string(offset_seconds));
}

ServiceSettings WatchingCloudClock(ServiceSettings settings, VaultHandle& vault) {
  settings.on_cloud_date = [&vault](Instant cloud_time, Instant local_time) {
    const std::int64_t offset = ClockOffsetSeconds(cloud_time, local_time);
    auto access = vault.Lock();
    if (!access) return;
    // The header counts whole seconds, so readings of one clock differ by a second or so;
    // such jitter is not written again and again.
    const auto stored = ReadCloudClockOffset(access->db());
    if (stored && *stored - offset <= 1 && offset - *stored <= 1) return;
    (void)WriteCloudClockOffset(access->db(), offset);
  };
  return settings;
}

}  // namespace kelvora
