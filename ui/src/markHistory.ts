// One mark's history as the host's `mark_history` tells it, read defensively, and the words
// the History panel shows for it. All functions are pure.

import type { MarkKey } from './host';

export interface HistoryVerdict {
  readonly result: 'accepted' | 'refused' | 'questioned';
  readonly at: string | null;
  readonly message: string | null;
}

export interface HistoryEntry {
  readonly kind: 'recorded' | 'discarded' | 'undone';
  readonly at: string;
  readonly userId: string;
  readonly userName: string | null;
  readonly status: string | null;
  readonly remarks: string | null;
  readonly fate: 'current' | 'replaced' | 'undone' | 'discarded' | null;
  readonly verdict: HistoryVerdict | null;
}

export interface MarkHistory {
  readonly entries: readonly HistoryEntry[];
  /** The change still in the queue: its state and the cloud's last word on it. */
  readonly queue: { state: string; lastError: string | null } | null;
  readonly conflict: { message: string; cloudStatus: string | null } | null;
  /** The status Kelvora Cloud holds for the mark (as of the last refresh), or null. */
  readonly cloudStatus: string | null;
  readonly cloudHasMark: boolean;
}

/** What the panel is asked to show: the mark and the learner's name. */
export interface HistoryRequest {
  readonly key: MarkKey;
  readonly learnerName: string;
}

type Loose = Record<string, unknown>;
const asLoose = (value: unknown): Loose =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Loose) : {};
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

function verdictOf(value: unknown): HistoryVerdict | null {
  const record = asLoose(value);
  const result = record.result;
  if (result !== 'accepted' && result !== 'refused' && result !== 'questioned') return null;
  return { result, at: textOrNull(record.at), message: textOrNull(record.message) };
}

function entryOf(value: unknown): HistoryEntry | null {
  const record = asLoose(value);
  const kind = record.kind;
  if (kind !== 'recorded' && kind !== 'discarded' && kind !== 'undone') return null;
  const fate = record.fate;
  return {
    kind,
    at: textOrNull(record.at) ?? '',
    userId: textOrNull(record.user_id) ?? '',
    userName: textOrNull(record.user_name),
    status: textOrNull(record.status),
    remarks: textOrNull(record.remarks),
    fate:
      fate === 'current' || fate === 'replaced' || fate === 'undone' || fate === 'discarded'
        ? fate
        : null,
    verdict: verdictOf(record.verdict),
  };
}

export function historyFromHost(value: unknown): MarkHistory {
  const record = asLoose(value);
  const entries = Array.isArray(record.entries)
    ? record.entries.map(entryOf).filter((entry): entry is HistoryEntry => entry !== null)
    : [];
  const queue = record.queue === null ? null : asLoose(record.queue);
  const conflict = record.conflict === null ? null : asLoose(record.conflict);
  const cloud = asLoose(record.cloud);
  return {
    entries,
    queue:
      queue === null || typeof queue.state !== 'string'
        ? null
        : { state: queue.state, lastError: textOrNull(queue.last_error) },
    conflict:
      conflict === null || typeof conflict.message !== 'string'
        ? null
        : {
            message: conflict.message,
            cloudStatus: textOrNull(asLoose(conflict.cloud_payload).status),
          },
    cloudStatus: textOrNull(cloud.status),
    cloudHasMark: record.cloud !== null && typeof record.cloud === 'object',
  };
}

/** A stored RFC 3339 stamp as local "YYYY-MM-DD HH:MM", or the text itself. */
export function momentText(stamp: string | null): string {
  if (stamp === null || stamp === '') return 'unknown time';
  const moment = new Date(stamp);
  if (Number.isNaN(moment.getTime())) return stamp;
  const pad = (value: number) => String(value).padStart(2, '0');
  return (
    `${moment.getFullYear()}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())} ` +
    `${pad(moment.getHours())}:${pad(moment.getMinutes())}`
  );
}

const statusWord = (status: string | null) =>
  status === null ? 'No status' : status.charAt(0).toUpperCase() + status.slice(1);

/** The row's heading: "Absent, recorded by Ada Obi" and the like. */
export function entryHeading(entry: HistoryEntry): string {
  const who = entry.userName ?? (entry.userId !== '' ? entry.userId : 'an unknown user');
  const what =
    entry.kind === 'recorded' ? 'recorded' : entry.kind === 'undone' ? 'undone' : 'discarded';
  return `${statusWord(entry.status)}, ${what} by ${who}`;
}

/** What became of a recorded change on this computer. */
export function fateText(entry: HistoryEntry): string | null {
  switch (entry.fate) {
    case 'replaced':
      return 'Replaced by a later change';
    case 'undone':
      return 'Undone';
    case 'discarded':
      return 'Discarded from this computer';
    case 'current':
      return 'The latest change on this computer';
    default:
      return null;
  }
}

/** The cloud's word on a recorded change. */
export function verdictText(entry: HistoryEntry): string {
  const verdict = entry.verdict;
  if (verdict === null) {
    return entry.kind === 'recorded' ? 'Not sent to Kelvora Cloud' : '';
  }
  const when = verdict.at === null ? '' : ` on ${momentText(verdict.at)}`;
  switch (verdict.result) {
    case 'accepted':
      return `Reached Kelvora Cloud${when}: accepted`;
    case 'refused':
      return `Reached Kelvora Cloud${when}: rejected${verdict.message ? ` (${verdict.message})` : ''}`;
    case 'questioned':
      return `Reached Kelvora Cloud${when}: held for review${verdict.message ? ` (${verdict.message})` : ''}`;
  }
}

/** "Kelvora Cloud holds: Present" */
export function cloudHoldsText(history: MarkHistory): string {
  if (!history.cloudHasMark)
    return 'Kelvora Cloud holds no mark for this day (as of the last refresh).';
  return `Kelvora Cloud holds: ${statusWord(history.cloudStatus)} (as of the last refresh).`;
}

/** The History panel's request for a learner's mark on the register's date, or null. */
export function historyRequestForLearner(
  learner: Readonly<Record<string, unknown>>,
  date: string,
  learnerName: string,
): HistoryRequest | null {
  const { id, current_class_id: classId, current_arm_id: armId } = learner;
  if (typeof id !== 'string' || typeof classId !== 'string' || id === '' || classId === '') {
    return null;
  }
  return {
    key: {
      classId,
      armId: typeof armId === 'string' && armId !== '' ? armId : null,
      date,
      studentId: id,
    },
    learnerName,
  };
}

/** The same for a row of the review list that holds an attendance mark. */
export function historyRequestForChange(
  place: { view: string; studentId: string; classId: string; armId: string; date?: string } | null,
  learnerName: string,
): HistoryRequest | null {
  if (place === null || place.view !== 'attendance' || place.date === undefined) return null;
  return {
    key: {
      classId: place.classId,
      armId: place.armId !== '' ? place.armId : null,
      date: place.date,
      studentId: place.studentId,
    },
    learnerName,
  };
}
