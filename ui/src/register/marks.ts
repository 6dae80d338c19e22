// The marks in force in a register: for each learner and school date, the attendance entry
// that counts and where it stands. The document lists the cloud's entries first and the
// waiting changes laid over after them, so the last entry for a learner and date is the one
// in force. A change the cloud refused or questioned is no longer laid over; the review list
// names those, and they are shown on the learner's cell until recorded again.

import { asEntry, type AttendanceStatus, type Entry, type Workspace } from '../workspace';

/** Where a mark stands: confirmed by the cloud, waiting to sync, or refused or questioned. */
export type MarkState = 'cloud' | 'waiting' | 'refused' | 'questioned';

export interface MarkInForce {
  readonly status: AttendanceStatus | string;
  readonly state: MarkState;
  readonly entry: Entry;
}

/** Marks keyed by learner id, then by date. */
export type MarkBook = ReadonlyMap<unknown, ReadonlyMap<string, MarkInForce>>;

/** A change the cloud did not accept, as the review list reports it. */
export interface UnacceptedMark {
  readonly state: 'refused' | 'questioned';
  readonly payload: Entry;
}

export const markStateLabels: Readonly<Record<MarkState, string>> = {
  cloud: 'saved in Kelvora Cloud',
  waiting: 'waiting to sync',
  refused: 'refused by Kelvora Cloud',
  questioned: 'questioned by Kelvora Cloud',
};

/**
 * The marks in force for `dates` in the class (and arm) given, read in one pass over the
 * document's attendance. Refused and questioned changes count for a learner and date that the
 * document holds no entry for.
 */
export function markBook(
  doc: Workspace | null,
  classId: string,
  armId: string,
  dates: readonly string[],
  unaccepted: readonly UnacceptedMark[] = [],
): MarkBook {
  const wanted = new Set(dates);
  const book = new Map<unknown, Map<string, MarkInForce>>();
  const put = (entry: Entry, state: MarkState) => {
    const date = entry.attendance_date;
    if (typeof date !== 'string' || !wanted.has(date)) return;
    if (classId !== '' && entry.class_id !== classId) return;
    if (armId !== '' && entry.arm_id !== armId) return;
    let days = book.get(entry.student_id);
    if (days === undefined) book.set(entry.student_id, (days = new Map()));
    if (state === 'refused' || state === 'questioned') {
      if (days.has(date)) return;
    }
    days.set(date, { status: String(entry.status ?? ''), state, entry });
  };
  const attendance = doc?.attendance;
  if (Array.isArray(attendance)) {
    for (const value of attendance as unknown[]) {
      const entry = asEntry(value);
      put(entry, entry.local_pending === true ? 'waiting' : 'cloud');
    }
  }
  for (const change of unaccepted) put(change.payload, change.state);
  return book;
}

export function markOf(book: MarkBook, learnerId: unknown, date: string): MarkInForce | undefined {
  return book.get(learnerId)?.get(date);
}
