// Reading the workspace document. The document comes from the cloud through the host and is
// trusted for nothing: any list may be missing, any entry may be the wrong shape, and ids may
// be numbers. Everything here reads defensively and compares ids strictly (===), never by
// converting them, so an id of the wrong type simply matches nothing.
// All functions are pure; the views call them on every redraw and store none of their results.

/** One JSON object read from the document (a class, a student, an attendance entry...). */
export type Entry = Readonly<Record<string, unknown>>;

/** The workspace document: always a JSON object once it reaches the interface. */
export type Workspace = Entry;

export type AttendanceStatus = 'present' | 'absent' | 'excused';

const EMPTY: Entry = Object.freeze({});

function isEntry(value: unknown): value is Entry {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A member that should be an object; anything else reads as an object with no members. */
export function asEntry(value: unknown): Entry {
  return isEntry(value) ? value : EMPTY;
}

/** A result that may be used as the workspace document, or null when it cannot be. */
export function asWorkspace(value: unknown): Workspace | null {
  return isEntry(value) ? value : null;
}

/** A member that should be a list of objects; other values and non-object items are dropped. */
export function listOf(value: unknown): Entry[] {
  return Array.isArray(value) ? value.filter(isEntry) : [];
}

/** Text to draw for a value: texts as they are, finite numbers in decimal, anything else empty. */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** Missing, null and the empty text all count as "no value" for ids and optional members. */
export function isMissing(value: unknown): boolean {
  return value === undefined || value === null || value === '';
}

/**
 * The id of an entry as a drop-down can carry it: the id when it is a non-empty text, else the
 * empty text. An entry whose id is not a text cannot be chosen, because a chosen id is always
 * a text and is compared strictly with the document's ids.
 */
export function choosableId(entry: Entry): string {
  return typeof entry.id === 'string' ? entry.id : '';
}

const academicOf = (doc: Workspace | null) => asEntry(doc?.academic);

export function schoolName(doc: Workspace | null): string {
  return textOf(asEntry(doc?.school).name);
}

export function userName(doc: Workspace | null): string {
  return textOf(asEntry(doc?.user).name);
}

export function userRoles(doc: Workspace | null): string[] {
  const roles = asEntry(doc?.user).roles;
  return Array.isArray(roles) ? roles.map(textOf).filter((role) => role !== '') : [];
}

/**
 * The first character of a text (a whole code point, so a letter outside the basic plane
 * stays whole), or the empty text. Reads one or two code units whatever the text's length.
 */
function firstCharacter(text: string): string {
  const code = text.codePointAt(0);
  return code === undefined ? '' : String.fromCodePoint(code);
}

/** The letter on the round sign-out button. */
export function avatarLetter(doc: Workspace | null): string {
  const first = firstCharacter(userName(doc));
  return first === '' ? 'S' : first;
}

/** The greeting's name: user.name up to its first space. */
export function greetingName(doc: Workspace | null): string {
  const firstWord = userName(doc).split(' ')[0];
  return firstWord === '' ? 'team member' : firstWord;
}

export function isAdmin(doc: Workspace | null): boolean {
  const flag = asEntry(doc?.access).is_admin;
  return flag !== undefined && flag !== false && flag !== null && flag !== 0 && flag !== '';
}

export function classesOf(doc: Workspace | null): Entry[] {
  return listOf(academicOf(doc).classes);
}

export function subjectsOf(doc: Workspace | null): Entry[] {
  return listOf(academicOf(doc).subjects);
}

export function armsOfClass(doc: Workspace | null, classId: string): Entry[] {
  if (classId === '') return [];
  return listOf(academicOf(doc).arms).filter((arm) => arm.class_id === classId);
}

export function studentsInFocus(doc: Workspace | null, classId: string, armId: string): Entry[] {
  if (classId === '') return [];
  return listOf(doc?.students).filter(
    (student) =>
      student.current_class_id === classId && (armId === '' || student.current_arm_id === armId),
  );
}

export function subjectsInScope(doc: Workspace | null, classId: string, armId: string): Entry[] {
  const subjects = subjectsOf(doc);
  const pairs = listOf(academicOf(doc).subject_pairs);
  if (pairs.length === 0) return subjects;
  const admitted = new Set<unknown>();
  for (const pair of pairs) {
    if (classId === '' || pair.class_id !== classId) continue;
    if (armId === '' || isMissing(pair.arm_id) || pair.arm_id === armId) {
      admitted.add(pair.subject_id);
    }
  }
  return subjects.filter((subject) => admitted.has(subject.id));
}

/** Ids of the learners that already have an attendance entry for the date within the scope. */
export function recordedForDate(
  doc: Workspace | null,
  attendanceDate: string,
  classId: string,
  armId: string,
): Set<unknown> {
  const recorded = new Set<unknown>();
  const attendance = doc?.attendance;
  if (!Array.isArray(attendance)) return recorded;
  // Walked in place: on a large school the list holds a hundred thousand entries or more.
  for (const entry of attendance as unknown[]) {
    if (!isEntry(entry) || entry.attendance_date !== attendanceDate) continue;
    if (classId !== '' && entry.class_id !== classId) continue;
    if (armId !== '' && entry.arm_id !== armId) continue;
    recorded.add(entry.student_id);
  }
  return recorded;
}

/** The learners in focus not yet recorded for the register's date, in roster order. */
export function remainingLearners(students: Entry[], recorded: Set<unknown>): Entry[] {
  return students.filter((student) => !recorded.has(student.id));
}

export function selectionRequired(doc: Workspace | null, classId: string): boolean {
  return isAdmin(doc) && classId === '';
}

export function activeTerm(doc: Workspace | null): Entry | undefined {
  const academic = academicOf(doc);
  if (isMissing(academic.active_term_id)) return undefined;
  return listOf(academic.terms).find((term) => term.id === academic.active_term_id);
}

export function activeSessionName(doc: Workspace | null): string {
  const academic = academicOf(doc);
  if (isMissing(academic.active_session_id)) return '';
  const session = listOf(academic.sessions).find(
    (entry) => entry.id === academic.active_session_id,
  );
  return session ? textOf(session.name) : '';
}

/** Percentage for a progress bar, rounded to a whole number; 0 when there is nothing to count. */
export function percent(part: number, whole: number): number {
  return whole > 0 ? Math.round((part / whole) * 100) : 0;
}

// Learners ----------------------------------------------------------------------------------

export function fullName(student: Entry): string {
  return [student.first_name, student.middle_name, student.last_name]
    .map(textOf)
    .filter((part) => part !== '')
    .join(' ');
}

export function initials(student: Entry): string {
  const first = (name: unknown) => firstCharacter(textOf(name));
  const letters = (first(student.first_name) + first(student.last_name)).toUpperCase();
  return letters === '' ? 'ST' : letters;
}

export function photoSource(student: Entry): string | undefined {
  for (const source of [student.photo_url, student.photo_path, student.avatar_url]) {
    if (typeof source === 'string' && source !== '') return source;
  }
  return undefined;
}

/**
 * Where the page loads a learner's photo: the host's copy under the page's own origin, named
 * by the learner's id (the host looks the photo's address up in its cached workspace; the
 * page never loads from the web). None when the record names no photo or has no id.
 */
export function photoAddress(student: Entry): string | undefined {
  if (photoSource(student) === undefined) return undefined;
  const id = student.id;
  const idText = typeof id === 'string' ? id : typeof id === 'number' ? textOf(id) : '';
  return idText === '' ? undefined : `/photos/${encodeURIComponent(idText)}`;
}

/** The calendar date of a moment in the computer's time zone, as YYYY-MM-DD. */
export function localDateText(moment: Date = new Date()): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  const year = String(moment.getFullYear()).padStart(4, '0');
  return `${year}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
}

// Draft scores ------------------------------------------------------------------------------

/** Components that fit the chosen subject and the class of the first learner in focus. */
export function componentsOffered(
  doc: Workspace | null,
  subjectId: string,
  firstLearner: Entry | undefined,
): Entry[] {
  const classId = firstLearner?.current_class_id;
  return listOf(academicOf(doc).components).filter(
    (component) =>
      (isMissing(component.subject_id) || component.subject_id === subjectId) &&
      (isMissing(component.class_id) || component.class_id === classId),
  );
}

/** The highest score a component allows: its max_score, or 100 when that is missing or zero. */
export function scoreLimit(component: Entry | undefined): number {
  const max = component?.max_score;
  return typeof max === 'number' && Number.isFinite(max) && max > 0 ? max : 100;
}

// Queued change payloads --------------------------------------------------------------------

/** Builds a payload from its members, leaving out each one whose source is missing. */
function payloadOf(members: Record<string, unknown>): Record<string, unknown> {
  const payload: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(members)) {
    if (!isMissing(value)) payload[key] = value;
  }
  return payload;
}

export function attendancePayload(
  doc: Workspace | null,
  student: Entry,
  attendanceDate: string,
  status: AttendanceStatus,
): Record<string, unknown> {
  return {
    ...payloadOf({
      student_id: student.id,
      class_id: student.current_class_id,
      arm_id: student.current_arm_id,
      term_id: academicOf(doc).active_term_id,
      attendance_date: attendanceDate,
      status,
    }),
    remarks: '',
  };
}

export function scorePayload(
  doc: Workspace | null,
  student: Entry,
  subjectId: unknown,
  componentId: unknown,
  score: number,
): Record<string, unknown> {
  return payloadOf({
    student_id: student.id,
    class_id: student.current_class_id,
    arm_id: student.current_arm_id,
    subject_id: subjectId,
    assessment_component_id: componentId,
    term_id: academicOf(doc).active_term_id,
    score,
  });
}
