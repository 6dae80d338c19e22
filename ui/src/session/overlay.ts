// What a document read for one class holds, and how a change the page has just queued is laid
// over it, by the rules the host uses for its answers:
// - a document read for a class (and arm) holds the learners whose current class (and arm)
//   it is and the attendance and scores entries of that class (and arm); read for no class,
//   it holds none; every other member is the school's;
// - a read names a range of dates too, which cuts "attendance" alone: with a bound given, an
//   entry stays when its "attendance_date" is a text inside the range (compared as text; an
//   entry without one goes); a range whose start lies after its end keeps none;
// - a queued change's payload, marked "local_pending": true, goes to the end of "attendance"
//   (or "scores"), and only into a document read for its class (and arm) and, for a mark, its
//   date;
// - a change recorded again replaces the waiting entry of the same learner and date (or
//   learner, subject and component) instead of adding another: the queue keeps one change per
//   operation;
// - a versioned read (src/offline/local_workspace.h) sends the scope's waiting changes apart
//   from the class's document, which the page keeps between reads: its "attendance" entries
//   go after the copy's attendance, its "scores" after the copy's scores, in queue order.
// The case file tests/cases/workspace_overlay.json holds the host's answers these rules must
// reproduce.

import type { Entry, Workspace } from '../workspace';

export type ChangeMember = 'attendance' | 'scores';

/**
 * The class (and arm) a document was read for, the empty class meaning none chosen, and the
 * first and last date of the attendance it holds (YYYY-MM-DD), null leaving that side open.
 */
export interface ReadScope {
  readonly classId: string;
  readonly armId: string;
  readonly from: string | null;
  readonly to: string | null;
}

/** A range of dates whose start lies after its end: it keeps no attendance at all. */
export const NO_DATES = Object.freeze({ from: '9999-12-31', to: '0000-01-01' });

/**
 * Whether an attendance entry lies inside the range `scope` names. Texts compare by UTF-16
 * code units here and by bytes in the host; with bounds of ASCII digits and dashes the two
 * orders agree.
 */
function dateInRange(entry: Entry, scope: ReadScope): boolean {
  if (scope.from === null && scope.to === null) return true;
  const date = entry.attendance_date;
  if (typeof date !== 'string') return false;
  return (scope.from === null || scope.from <= date) && (scope.to === null || date <= scope.to);
}

/** The parts of a change that name its operation, each with the word used when it is absent. */
const operationParts: Record<ChangeMember, ReadonlyArray<readonly [string, string]>> = {
  attendance: [
    ['class_id', 'class'],
    ['arm_id', 'all'],
    ['attendance_date', 'date'],
    ['student_id', 'student'],
  ],
  scores: [
    ['student_id', 'student'],
    ['subject_id', 'subject'],
    ['assessment_component_id', 'component'],
  ],
};

/** JSON text with every object's members in key order, as the host writes values. */
function compactText(value: unknown): string {
  return JSON.stringify(value, (_key, member: unknown) => {
    if (typeof member !== 'object' || member === null || Array.isArray(member)) return member;
    const record = member as Record<string, unknown>;
    return Object.fromEntries(
      Object.keys(record)
        .sort()
        .map((key) => [key, record[key]]),
    );
  });
}

/**
 * What names a change's operation within one school, formed as the host forms the operation
 * id: a text member as it is, an absent or null one as its word, any other value as its JSON
 * text. Two changes with the same key are one change recorded twice.
 */
export function operationKey(member: ChangeMember, payload: Entry): string {
  return operationParts[member]
    .map(([name, word]) => {
      const value = payload[name];
      if (value === undefined || value === null) return word;
      return typeof value === 'string' ? value : compactText(value);
    })
    .join('-');
}

/** Whether a change belongs in a document read for `scope`; every change when it is null. */
export function changeInScope(
  member: ChangeMember,
  payload: Entry,
  scope: ReadScope | null,
): boolean {
  if (scope === null) return true;
  if (!entryInScope(payload, scope, 'class_id', 'arm_id')) return false;
  return member !== 'attendance' || dateInRange(payload, scope);
}

/** Whether an entry belongs to `scope` by the members that name its class and arm. */
function entryInScope(entry: unknown, scope: ReadScope, classKey: string, armKey: string) {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return false;
  const record = entry as Entry;
  if (scope.classId === '' || record[classKey] !== scope.classId) return false;
  return scope.armId === '' || record[armKey] === scope.armId;
}

/**
 * `doc` as a read for `scope` answers it: the school's members, the class's lists, its
 * attendance of the range's dates.
 */
export function cutToScope(doc: Workspace, scope: ReadScope): Workspace {
  const cut = (member: string, classKey: string, armKey: string, dated = false) => {
    const list = doc[member];
    return Array.isArray(list)
      ? (list as unknown[]).filter(
          (entry) =>
            entryInScope(entry, scope, classKey, armKey) &&
            (!dated || dateInRange(entry as Entry, scope)),
        )
      : [];
  };
  return {
    ...doc,
    students: cut('students', 'current_class_id', 'current_arm_id'),
    attendance: cut('attendance', 'class_id', 'arm_id', true),
    scores: cut('scores', 'class_id', 'arm_id'),
  };
}

/** The scope's waiting changes as a versioned read sends them, each marked "local_pending". */
export interface WaitingChanges {
  readonly attendance: readonly unknown[];
  readonly scores: readonly unknown[];
}

/**
 * The document a versioned read stands for: the page's copy of the class (as the host cut it,
 * without waiting changes) with the scope's waiting changes appended, as the host appends them
 * to its plain scoped answer.
 */
export function layWaiting(copy: Workspace, waiting: WaitingChanges): Workspace {
  const own = (member: ChangeMember) => {
    const list = copy[member];
    return Array.isArray(list) ? (list as unknown[]) : [];
  };
  return {
    ...copy,
    attendance: [...own('attendance'), ...waiting.attendance],
    scores: [...own('scores'), ...waiting.scores],
  };
}

function isWaitingEntry(value: unknown): value is Entry {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    (value as Entry).local_pending === true
  );
}

/**
 * `doc` with one queued change laid over it (the payload as queued, not yet marked). A change
 * outside `scope` leaves the document as it is.
 */
export function layChange(
  doc: Workspace,
  member: ChangeMember,
  payload: Entry,
  scope: ReadScope | null,
): Workspace {
  if (!changeInScope(member, payload, scope)) return doc;
  const entry: Entry = { ...payload, local_pending: true };
  const key = operationKey(member, entry);
  const own = doc[member];
  const kept = (Array.isArray(own) ? (own as unknown[]) : []).filter(
    (item) => !isWaitingEntry(item) || operationKey(member, item) !== key,
  );
  return { ...doc, [member]: [...kept, entry] };
}

/**
 * How many entries of a list that are not the very same objects `sameDocument` compares by
 * value before it gives up: past that the documents are taken as different, which only costs
 * the views a walk over the new one.
 */
const VALUE_COMPARISONS = 256;

/**
 * Whether `shown` and `read` hold the same values, decided cheaply for the case a load sequence
 * meets after marks: the page shows its copy of the class with its own changes laid over, and
 * the host answers the same copy with the same changes waiting. Every member but "attendance"
 * and "scores" must be the very same value; in those two lists every entry must be the same
 * object, or an entry with the same JSON text (a change the page laid over itself against the
 * one the host sends). False when unsure; never true for documents that differ.
 */
export function sameDocument(shown: Workspace, read: Workspace): boolean {
  if (shown === read) return true;
  const keys = Object.keys(shown);
  if (keys.length !== Object.keys(read).length) return false;
  let comparisons = VALUE_COMPARISONS;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(read, key)) return false;
    const a = shown[key];
    const b = read[key];
    if (a === b) continue;
    if ((key !== 'attendance' && key !== 'scores') || !Array.isArray(a) || !Array.isArray(b)) {
      return false;
    }
    if (a.length !== b.length) return false;
    for (let index = 0; index < a.length; index += 1) {
      if (a[index] === b[index]) continue;
      comparisons -= 1;
      if (comparisons < 0 || compactText(a[index]) !== compactText(b[index])) return false;
    }
  }
  return true;
}
