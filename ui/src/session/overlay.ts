// What a document read for one class holds, and how a change the page has just queued is laid
// over it, by the rules the host uses for its answers:
// - a document read for a class (and arm) holds the learners whose current class (and arm)
//   it is and the attendance and scores entries of that class (and arm); read for no class,
//   it holds none; every other member is the school's;
// - a queued change's payload, marked "local_pending": true, goes to the end of "attendance"
//   (or "scores"), and only into a document read for its class (and arm);
// - a change recorded again replaces the waiting entry of the same learner and date (or
//   learner, subject and component) instead of adding another: the queue keeps one change per
//   operation.
// The case file tests/cases/workspace_overlay.json holds the host's answers these rules must
// reproduce.

import type { Entry, Workspace } from '../workspace';

export type ChangeMember = 'attendance' | 'scores';

/** The class (and arm) a document was read for; the empty class means none chosen. */
export interface ReadScope {
  readonly classId: string;
  readonly armId: string;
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
export function changeInScope(payload: Entry, scope: ReadScope | null): boolean {
  return scope === null || entryInScope(payload, scope, 'class_id', 'arm_id');
}

/** Whether an entry belongs to `scope` by the members that name its class and arm. */
function entryInScope(entry: unknown, scope: ReadScope, classKey: string, armKey: string) {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return false;
  const record = entry as Entry;
  if (scope.classId === '' || record[classKey] !== scope.classId) return false;
  return scope.armId === '' || record[armKey] === scope.armId;
}

/** `doc` as a read for `scope` answers it: the school's members, the class's lists. */
export function cutToScope(doc: Workspace, scope: ReadScope): Workspace {
  const cut = (member: string, classKey: string, armKey: string) => {
    const list = doc[member];
    return Array.isArray(list)
      ? (list as unknown[]).filter((entry) => entryInScope(entry, scope, classKey, armKey))
      : [];
  };
  return {
    ...doc,
    students: cut('students', 'current_class_id', 'current_arm_id'),
    attendance: cut('attendance', 'class_id', 'arm_id'),
    scores: cut('scores', 'class_id', 'arm_id'),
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
  if (!changeInScope(payload, scope)) return doc;
  const entry: Entry = { ...payload, local_pending: true };
  const key = operationKey(member, entry);
  const own = doc[member];
  const kept = (Array.isArray(own) ? (own as unknown[]) : []).filter(
    (item) => !isWaitingEntry(item) || operationKey(member, item) !== key,
  );
  return { ...doc, [member]: [...kept, entry] };
}
