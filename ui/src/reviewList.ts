// The review list: every change this computer holds that Kelvora Cloud has not accepted, as
// `list_offline_changes` reports it, turned into rows a teacher can read (learner, kind,
// local value, the cloud's reason and version) and grouped by what the teacher can do about
// them. The host's answer is trusted for nothing: rows of the wrong shape are dropped and
// stored texts that were not JSON come back as raw text, shown as unreadable.
// Everything here is pure except `readReviewPage`, which calls the host.

import { HostCommand, invoke } from './host';
import { asEntry, fullName, listOf, textOf, type Entry, type Workspace } from './workspace';

/** The review list's three groups, in the order they are shown. */
export const reviewGroups = [
  { key: 'review', title: 'Requires review' },
  { key: 'rejected', title: 'Rejected' },
  { key: 'waiting', title: 'Waiting to sync' },
] as const;

export type ReviewGroupKey = (typeof reviewGroups)[number]['key'];

/** Rows fetched at a time; the Sync Centre asks for more as the teacher pages on. */
export const REVIEW_PAGE_SIZE = 100;

/** One change as the host lists it, read defensively. */
export interface OfflineChange {
  operationId: string;
  entityType: string;
  state: string;
  createdAt: string;
  lastError: string;
  payload: unknown;
  payloadUnreadable: boolean;
  conflict: {
    message: string;
    cloudPayload: unknown;
    cloudUnreadable: boolean;
  } | null;
}

export interface ReviewPage {
  /** Changes matching the query in all, beyond the ones fetched. */
  total: number;
  changes: OfflineChange[];
}

export const emptyReviewPage: ReviewPage = Object.freeze({ total: 0, changes: [] });

function changeFromHost(value: unknown): OfflineChange | null {
  const row = asEntry(value);
  if (typeof row.operation_id !== 'string' || row.operation_id === '') return null;
  const unreadable = Array.isArray(row.unreadable) ? row.unreadable : [];
  const conflict =
    row.conflict === null || row.conflict === undefined ? null : asEntry(row.conflict);
  return {
    operationId: row.operation_id,
    entityType: textOf(row.entity_type),
    state: textOf(row.state),
    createdAt: textOf(row.created_at_local),
    lastError: textOf(row.last_error),
    payload: row.payload,
    payloadUnreadable: unreadable.includes('payload'),
    conflict:
      conflict === null
        ? null
        : {
            message: textOf(conflict.message),
            cloudPayload: conflict.cloud_payload ?? null,
            cloudUnreadable: unreadable.includes('cloud_payload'),
          },
  };
}

export function reviewPageFromHost(value: unknown): ReviewPage {
  const answer = asEntry(value);
  const changes = Array.isArray(answer.changes)
    ? answer.changes.map(changeFromHost).filter((change) => change !== null)
    : [];
  const total =
    typeof answer.total === 'number' && Number.isFinite(answer.total) ? answer.total : 0;
  return { total: Math.max(total, changes.length), changes };
}

/** The first `limit` changes, newest first; an empty page when the host cannot answer. */
export async function readReviewPage(limit: number): Promise<ReviewPage> {
  try {
    return reviewPageFromHost(await invoke(HostCommand.listOfflineChanges, { limit }));
  } catch {
    return emptyReviewPage;
  }
}

// Rows ----------------------------------------------------------------------------------------

/** Where "Record again" takes the teacher: the register or the draft-score entry, in place. */
export type RecordAgain =
  | { view: 'attendance'; studentId: string; classId: string; armId: string; date: string }
  | {
      view: 'scores';
      studentId: string;
      classId: string;
      armId: string;
      subjectId: string;
      componentId: string;
    };

export interface ReviewRow {
  operationId: string;
  group: ReviewGroupKey;
  learner: string;
  kind: string;
  localValue: string;
  /** The cloud's version, for a conflict; null for every other row. */
  cloudValue: string | null;
  reason: string;
  /** Some stored text was not JSON; the raw text is shown as it stands. */
  unreadable: boolean;
  recordAgain: RecordAgain | null;
}

function groupOf(state: string): ReviewGroupKey {
  if (state === 'CONFLICT') return 'review';
  if (state === 'REJECTED') return 'rejected';
  return 'waiting';
}

const nameById = (entries: Entry[], id: string) => {
  const entry = entries.find((candidate) => candidate.id === id);
  return entry === undefined ? id : textOf(entry.name) || id;
};

function learnerName(doc: Workspace | null, studentId: string): string {
  if (studentId === '') return 'Unknown learner';
  const student = listOf(doc?.students).find((entry) => entry.id === studentId);
  const name = student === undefined ? '' : fullName(student);
  return name !== '' ? name : studentId;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** What a payload says, in words: the status (with remarks) or the score. */
function valueOf(entityType: string, payload: unknown): string {
  const change = asEntry(payload);
  if (entityType === 'attendance') {
    const status = capitalised(textOf(change.status));
    const remarks = textOf(change.remarks);
    return [status || 'No status', remarks].filter((part) => part !== '').join(' - ');
  }
  if (entityType === 'score') {
    const score = textOf(change.score);
    return score === '' ? 'No score' : `Score ${score}`;
  }
  return JSON.stringify(payload) ?? '';
}

const UNREADABLE = 'Unreadable: ';

export function reviewRow(doc: Workspace | null, change: OfflineChange): ReviewRow {
  const payload = change.payloadUnreadable ? {} : asEntry(change.payload);
  const text = (key: string) => textOf(payload[key]);
  const academic = asEntry(doc?.academic);
  const attendance = change.entityType === 'attendance';
  const score = change.entityType === 'score';

  let kind = change.entityType || 'Change';
  if (attendance) kind = `Attendance for ${text('attendance_date') || 'an unknown date'}`;
  if (score) {
    const subject = nameById(listOf(academic.subjects), text('subject_id')) || 'a subject';
    const component =
      nameById(listOf(academic.components), text('assessment_component_id')) || 'a component';
    kind = `Score for ${subject} / ${component}`;
  }

  const localValue = change.payloadUnreadable
    ? UNREADABLE + textOf(change.payload)
    : valueOf(change.entityType, change.payload);

  let cloudValue: string | null = null;
  if (change.conflict !== null) {
    const cloud = change.conflict.cloudPayload;
    if (change.conflict.cloudUnreadable) cloudValue = UNREADABLE + textOf(cloud);
    else if (cloud === null) cloudValue = 'No record';
    else cloudValue = valueOf(change.entityType, cloud);
  }

  const group = groupOf(change.state);
  const reason =
    change.conflict?.message ||
    change.lastError ||
    (group === 'waiting' ? 'Not sent to Kelvora Cloud yet' : 'Kelvora Cloud gave no reason');

  let recordAgain: RecordAgain | null = null;
  const place = { studentId: text('student_id'), classId: text('class_id'), armId: text('arm_id') };
  if (place.studentId !== '' && place.classId !== '') {
    if (attendance && text('attendance_date') !== '') {
      recordAgain = { view: 'attendance', ...place, date: text('attendance_date') };
    } else if (score && text('subject_id') !== '' && text('assessment_component_id') !== '') {
      recordAgain = {
        view: 'scores',
        ...place,
        subjectId: text('subject_id'),
        componentId: text('assessment_component_id'),
      };
    }
  }

  return {
    operationId: change.operationId,
    group,
    learner: learnerName(doc, text('student_id')),
    kind,
    localValue,
    cloudValue,
    reason,
    unreadable: change.payloadUnreadable || (change.conflict?.cloudUnreadable ?? false),
    recordAgain,
  };
}

export interface ReviewGroup {
  key: ReviewGroupKey;
  title: string;
  rows: ReviewRow[];
}

/** The rows of a page in their groups, each group newest first; empty groups are left out. */
export function groupedRows(doc: Workspace | null, changes: OfflineChange[]): ReviewGroup[] {
  const rows = changes.map((change) => reviewRow(doc, change));
  return reviewGroups
    .map(({ key, title }) => ({ key, title, rows: rows.filter((row) => row.group === key) }))
    .filter((group) => group.rows.length > 0);
}

/** The name a screen reader gives a row: learner, kind, and what happened to it. */
export function rowLabel(row: ReviewRow): string {
  const title = reviewGroups.find((group) => group.key === row.group)?.title ?? '';
  return `${row.learner}, ${row.kind}, ${title}`;
}
