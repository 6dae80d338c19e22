// The grid's columns: the school days (Monday to Friday) of the week that holds the register
// date. A day before the term began, after it ended, or after today is shown but cannot be
// marked, as the date field refuses it.

import type { Entry } from '../workspace';

export interface SchoolDay {
  readonly date: string; // YYYY-MM-DD
  readonly label: string; // "Mon 3 Mar"
  readonly markable: boolean;
  /** Why the day cannot be marked, or null. */
  readonly refusal: string | null;
}

const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DATE_FORM = /^(\d{4})-(\d{2})-(\d{2})$/;

function utc(text: string): Date | null {
  const parts = DATE_FORM.exec(text);
  if (parts === null) return null;
  const moment = new Date(Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3])));
  return Number.isNaN(moment.getTime()) ? null : moment;
}

function text(moment: Date): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${String(moment.getUTCFullYear()).padStart(4, '0')}-${pad(moment.getUTCMonth() + 1)}-${pad(moment.getUTCDate())}`;
}

function termLimit(term: Entry | undefined, member: 'starts_on' | 'ends_on'): string | undefined {
  const value = term?.[member];
  return typeof value === 'string' && DATE_FORM.test(value) ? value : undefined;
}

/** Why `date` cannot be marked, or null when it can. */
export function dayRefusal(date: string, today: string, term: Entry | undefined): string | null {
  if (date > today) return `${date} is in the future and cannot be marked yet.`;
  const startsOn = termLimit(term, 'starts_on');
  const endsOn = termLimit(term, 'ends_on');
  if ((startsOn !== undefined && date < startsOn) || (endsOn !== undefined && date > endsOn)) {
    return `${date} is outside the term and cannot be marked.`;
  }
  return null;
}

/** The Monday of the week holding `date`, or null when `date` is not a date. */
function mondayOf(date: string): Date | null {
  const moment = utc(date);
  if (moment === null) return null;
  const monday = new Date(moment);
  monday.setUTCDate(moment.getUTCDate() - ((moment.getUTCDay() + 6) % 7));
  return monday;
}

/**
 * The dates the register draws for `date`: Monday to Sunday of its week, which holds the
 * grid's days and the register date itself (a Saturday or Sunday too). Null when `date` is
 * not a date.
 */
export function weekRange(date: string): { from: string; to: string } | null {
  const monday = mondayOf(date);
  if (monday === null) return null;
  const sunday = new Date(monday);
  sunday.setUTCDate(monday.getUTCDate() + 6);
  return { from: text(monday), to: text(sunday) };
}

/** Monday to Friday of the week holding `date` (a Saturday or Sunday belongs to its week). */
export function schoolWeek(date: string, today: string, term: Entry | undefined): SchoolDay[] {
  const monday = mondayOf(date);
  if (monday === null) return [];
  const days: SchoolDay[] = [];
  for (let offset = 0; offset < 5; offset += 1) {
    const day = new Date(monday);
    day.setUTCDate(monday.getUTCDate() + offset);
    const dayText = text(day);
    const refusal = dayRefusal(dayText, today, term);
    days.push({
      date: dayText,
      label: `${DAY_NAMES[day.getUTCDay()]} ${day.getUTCDate()} ${MONTHS[day.getUTCMonth()]}`,
      markable: refusal === null,
      refusal,
    });
  }
  return days;
}
