// The register on paper and as a file: one sheet for the chosen class (and arm) over the week
// or the month that holds the register date. One row per learner in roster order, one column
// per school day (Monday to Friday, inside the term), each cell the mark in force and whether
// it is the cloud's or waits on this computer. Days after today are kept, blank, so a printed
// sheet can be filled in by hand on a day the computer is down. Pure: the printed page and the
// exported table are both drawn from this one value.

import { markBook, markOf } from '../register/marks';
import { NO_DATES } from '../session/overlay';
import {
  armsOfClass,
  classesOf,
  fullName,
  schoolName,
  textOf,
  userName,
  type Entry,
  type Workspace,
} from '../workspace';

export type SheetPeriod = 'week' | 'month';

/** Where a mark on the sheet stands: only marks in force are printed. */
export type SheetMarkState = 'cloud' | 'waiting';

export interface SheetDay {
  readonly date: string; // YYYY-MM-DD
  readonly weekday: string; // "Mon"
  readonly dayOfMonth: number;
}

export interface SheetCell {
  /** The status as the cloud names it ("present"), or "" for no mark. */
  readonly status: string;
  /** The letter printed: P, A, E (or the status's first letter), "" for no mark. */
  readonly letter: string;
  readonly state: SheetMarkState | null;
}

export interface SheetRow {
  readonly name: string;
  readonly admissionNumber: string;
  /** The learner's own arm (the sheet may hold every arm of the class). */
  readonly armName: string;
  readonly cells: readonly SheetCell[];
}

export interface RegisterSheet {
  readonly school: string;
  readonly className: string;
  /** The arm's name, or "" when the sheet holds every arm of the class. */
  readonly armName: string;
  readonly period: SheetPeriod;
  /** "Week of Monday 14 December 2026" or "December 2026". */
  readonly periodLabel: string;
  readonly days: readonly SheetDay[];
  /** How many weekdays of the period lie outside the term and are left out. */
  readonly daysOutsideTerm: number;
  readonly rows: readonly SheetRow[];
  readonly waitingMarks: number;
  /** The local time it was made, "2026-12-16T09:05:00+01:00", and as the sheet prints it. */
  readonly madeAt: string;
  readonly madeAtLabel: string;
  readonly madeBy: string;
  /** A short name for the print job and the file: "Register JSS 1 A week 2026-12-14". */
  readonly fileName: string;
}

export interface SheetInput {
  /** The page's document: the chosen class's learners and attendance (a scoped read). */
  readonly workspace: Workspace | null;
  readonly classId: string;
  readonly armId: string;
  readonly students: readonly Entry[];
  readonly date: string;
  readonly period: SheetPeriod;
  readonly term: Entry | undefined;
  readonly now: Date;
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const LONG_WEEKDAYS = [
  'Sunday',
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
];
const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];
const DATE_FORM = /^(\d{4})-(\d{2})-(\d{2})$/;

export const sheetLetters: Readonly<Record<string, string>> = {
  present: 'P',
  absent: 'A',
  excused: 'E',
};

function utc(text: string): Date | null {
  const parts = DATE_FORM.exec(text);
  if (parts === null) return null;
  const moment = new Date(Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])));
  return Number.isNaN(moment.getTime()) ? null : moment;
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

function dateText(moment: Date): string {
  return `${pad(moment.getUTCFullYear(), 4)}-${pad(moment.getUTCMonth() + 1)}-${pad(moment.getUTCDate())}`;
}

/** Monday to Friday of the week, or of the month, that holds `date`, in order. */
export function periodWeekdays(date: string, period: SheetPeriod): string[] {
  const moment = utc(date);
  if (moment === null) return [];
  const first = new Date(moment);
  const last = new Date(moment);
  if (period === 'week') {
    first.setUTCDate(moment.getUTCDate() - ((moment.getUTCDay() + 6) % 7));
    last.setTime(first.getTime());
    last.setUTCDate(first.getUTCDate() + 4);
  } else {
    first.setUTCDate(1);
    last.setUTCMonth(moment.getUTCMonth() + 1, 0);
  }
  const days: string[] = [];
  for (const day = new Date(first); day <= last; day.setUTCDate(day.getUTCDate() + 1)) {
    const weekday = day.getUTCDay();
    if (weekday !== 0 && weekday !== 6) days.push(dateText(day));
  }
  return days;
}

/**
 * The first and last school day of the period that holds `date`: the range of dates its
 * sheet draws. A `date` that is not a date draws none: a range whose start lies after its end.
 */
export function periodRange(date: string, period: SheetPeriod): { from: string; to: string } {
  const days = periodWeekdays(date, period);
  if (days.length === 0) return NO_DATES;
  return { from: days[0], to: days[days.length - 1] };
}

function periodLabel(date: string, period: SheetPeriod): string {
  const moment = utc(date);
  if (moment === null) return date;
  if (period === 'month') return `${MONTHS[moment.getUTCMonth()]} ${moment.getUTCFullYear()}`;
  const monday = utc(periodWeekdays(date, 'week')[0] ?? date) ?? moment;
  return `Week of ${LONG_WEEKDAYS[monday.getUTCDay()]} ${monday.getUTCDate()} ${MONTHS[monday.getUTCMonth()]} ${monday.getUTCFullYear()}`;
}

/** A moment in the computer's time zone as ISO 8601 with its offset: 2026-12-16T09:05:00+01:00. */
export function localStamp(moment: Date): string {
  const offset = -moment.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const hours = pad(Math.floor(Math.abs(offset) / 60));
  const minutes = pad(Math.abs(offset) % 60);
  return (
    `${pad(moment.getFullYear(), 4)}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}` +
    `T${pad(moment.getHours())}:${pad(moment.getMinutes())}:${pad(moment.getSeconds())}` +
    `${sign}${hours}:${minutes}`
  );
}

function termLimit(term: Entry | undefined, member: 'starts_on' | 'ends_on'): string | undefined {
  const value = term?.[member];
  return typeof value === 'string' && DATE_FORM.test(value) ? value : undefined;
}

/** Whether `date` lies inside the term (a term without limits holds every day). */
export function isInTerm(date: string, term: Entry | undefined): boolean {
  const startsOn = termLimit(term, 'starts_on');
  const endsOn = termLimit(term, 'ends_on');
  return (startsOn === undefined || date >= startsOn) && (endsOn === undefined || date <= endsOn);
}

function nameOf(entries: readonly Entry[], id: string): string {
  if (id === '') return '';
  const entry = entries.find((candidate) => candidate.id === id);
  return entry === undefined ? id : textOf(entry.name) || id;
}

/** The sheet for the input's class, arm and period. */
export function registerSheet(input: SheetInput): RegisterSheet {
  const { workspace, classId, armId, period } = input;
  const weekdays = periodWeekdays(input.date, period);
  // A weekday outside the term is no school day; one after today still is, and stays blank.
  const inTerm = weekdays.filter((date) => isInTerm(date, input.term));
  const days: SheetDay[] = inTerm.map((date) => {
    const moment = utc(date) as Date;
    return { date, weekday: WEEKDAYS[moment.getUTCDay()], dayOfMonth: moment.getUTCDate() };
  });
  const book = markBook(workspace, classId, armId, inTerm);
  const arms = armsOfClass(workspace, classId);
  let waitingMarks = 0;
  const rows: SheetRow[] = input.students.map((learner) => ({
    name: fullName(learner),
    admissionNumber: textOf(learner.admission_no),
    armName: typeof learner.current_arm_id === 'string' ? nameOf(arms, learner.current_arm_id) : '',
    cells: days.map((day): SheetCell => {
      const mark = markOf(book, learner.id, day.date);
      if (mark === undefined || (mark.state !== 'cloud' && mark.state !== 'waiting')) {
        return { status: '', letter: '', state: null };
      }
      const status = String(mark.status);
      if (mark.state === 'waiting') waitingMarks += 1;
      return {
        status,
        letter: sheetLetters[status] ?? status.charAt(0).toUpperCase(),
        state: mark.state,
      };
    }),
  }));
  const className = nameOf(classesOf(workspace), classId);
  const armName = nameOf(arms, armId);
  const madeAt = localStamp(input.now);
  const periodText =
    period === 'week' ? `week ${days[0]?.date ?? input.date}` : input.date.slice(0, 7);
  return {
    school: schoolName(workspace),
    className,
    armName,
    period,
    periodLabel: periodLabel(input.date, period),
    days,
    daysOutsideTerm: weekdays.length - inTerm.length,
    rows,
    waitingMarks,
    madeAt,
    madeAtLabel: `${madeAt.slice(0, 10)} ${madeAt.slice(11, 16)}`,
    madeBy: userName(workspace),
    fileName: ['Register', className, armName, periodText].filter((part) => part !== '').join(' '),
  };
}

/** The columns of the exported table, in order. */
export const SHEET_CSV_HEADER = [
  'school',
  'class',
  'arm',
  'admission_number',
  'learner',
  'date',
  'weekday',
  'status',
  'state',
  'exported_at',
  'exported_by',
] as const;

/**
 * The sheet as a table for the host to write as CSV: the header, then one row per learner and
 * school day (learners in roster order, days in order). A day without a mark has an empty
 * status and state; state is "cloud" or "waiting". Cells are plain text; the host quotes them.
 */
export function sheetTable(sheet: RegisterSheet): string[][] {
  const table: string[][] = [[...SHEET_CSV_HEADER]];
  for (const row of sheet.rows) {
    sheet.days.forEach((day, index) => {
      const cell = row.cells[index];
      table.push([
        sheet.school,
        sheet.className,
        row.armName,
        row.admissionNumber,
        row.name,
        day.date,
        day.weekday,
        cell.status,
        cell.state ?? '',
        sheet.madeAt,
        sheet.madeBy,
      ]);
    });
  }
  return table;
}
