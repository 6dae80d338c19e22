// The status record as the interface keeps it. The host's `desktop_status` answer is read
// member by member so that a record with a missing or mistyped member still draws; `online`
// is never taken from the host: the load sequence decides it from its own refresh.

export interface StatusRecord {
  online: boolean;
  session_valid: boolean;
  last_sync?: string | null;
  pending: number;
  failed: number;
  conflicts: number;
  device_id: string;
  app_version: string;
  /** The offline grant's end as the host stored it (RFC 3339), or null when there is none. */
  offline_grant_expires_at: string | null;
  /** Seconds Kelvora Cloud's clock was ahead of this computer's at its last answer, or null. */
  cloud_clock_offset: number | null;
  /** The user asked for automatic synchronisation. */
  auto_sync: boolean;
}

/** Used before the host has answered and whenever desktop_status fails. */
export const defaultStatus: StatusRecord = Object.freeze({
  online: false,
  session_valid: false,
  pending: 0,
  failed: 0,
  conflicts: 0,
  device_id: '',
  app_version: __KELVORA_STATUS_VERSION__,
  offline_grant_expires_at: null,
  cloud_clock_offset: null,
  auto_sync: false,
});

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function statusFromHost(value: unknown): StatusRecord {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return defaultStatus;
  const record = value as Record<string, unknown>;
  return {
    online: false,
    session_valid: record.session_valid === true,
    last_sync: typeof record.last_sync === 'string' ? record.last_sync : null,
    pending: count(record.pending),
    failed: count(record.failed),
    conflicts: count(record.conflicts),
    device_id: typeof record.device_id === 'string' ? record.device_id : '',
    app_version:
      typeof record.app_version === 'string' ? record.app_version : defaultStatus.app_version,
    offline_grant_expires_at:
      typeof record.offline_grant_expires_at === 'string' && record.offline_grant_expires_at !== ''
        ? record.offline_grant_expires_at
        : null,
    cloud_clock_offset:
      typeof record.cloud_clock_offset === 'number' && Number.isFinite(record.cloud_clock_offset)
        ? record.cloud_clock_offset
        : null,
    auto_sync: record.auto_sync === true,
  };
}

/**
 * Changes that a local sign-out would throw away: those still waiting, those that failed or
 * were rejected, and those in conflict. All of them live only in this computer's queue.
 */
export function unsentChanges(status: StatusRecord): number {
  return status.pending + status.failed + status.conflicts;
}

/** "Last sync" as the dashboard shows it: in the computer's locale, or the stored text. */
export function lastSyncText(status: StatusRecord): string {
  if (!status.last_sync) return 'Not synced yet';
  const moment = new Date(status.last_sync);
  return Number.isNaN(moment.getTime()) ? status.last_sync : moment.toLocaleString();
}

function lastSyncMoment(status: StatusRecord): Date | null {
  if (!status.last_sync) return null;
  const moment = new Date(status.last_sync);
  return Number.isNaN(moment.getTime()) ? null : moment;
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** The frame's line: "Last synced at HH:MM" in local time, or null before any sync. */
export function lastSyncedAtText(status: StatusRecord): string | null {
  const moment = lastSyncMoment(status);
  if (moment === null) return null;
  return `Last synced at ${twoDigits(moment.getHours())}:${twoDigits(moment.getMinutes())}`;
}

/** The Sync Centre's line: the full local date and time of the last sync. */
export function lastSyncedOnText(status: StatusRecord): string {
  const moment = lastSyncMoment(status);
  if (moment === null) return status.last_sync ? status.last_sync : 'Not synced yet';
  const date = `${moment.getFullYear()}-${twoDigits(moment.getMonth() + 1)}-${twoDigits(moment.getDate())}`;
  return `${date} ${twoDigits(moment.getHours())}:${twoDigits(moment.getMinutes())}`;
}
