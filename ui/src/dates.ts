/** Calendar dates as the frame writes them: YYYY-MM-DD, with no time of day and no zone. */

const DATE_FORM = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The date as a UTC midnight, or null when the text is not a real YYYY-MM-DD date. */
function utcMidnight(text: string): Date | null {
  const parts = DATE_FORM.exec(text);
  if (parts === null) return null;
  const [year, month, day] = parts.slice(1).map(Number);
  const moment = new Date(Date.UTC(year, month - 1, day));
  moment.setUTCFullYear(year); // years below 100 are not shifted into the 1900s
  const real =
    moment.getUTCFullYear() === year &&
    moment.getUTCMonth() === month - 1 &&
    moment.getUTCDate() === day;
  return real ? moment : null;
}

function dateText(moment: Date): string {
  const pad = (value: number, width = 2) => String(value).padStart(width, '0');
  return `${pad(moment.getUTCFullYear(), 4)}-${pad(moment.getUTCMonth() + 1)}-${pad(moment.getUTCDate())}`;
}

/** True for a YYYY-MM-DD text that names a day of the calendar (2025-02-30 does not). */
export function isCalendarDate(text: string): boolean {
  return utcMidnight(text) !== null;
}

/** The range of dates a field accepts; either end may be open. */
export interface DateRange {
  earliest?: string;
  latest?: string;
}

export function isInRange(date: string, { earliest, latest }: DateRange): boolean {
  return (
    isCalendarDate(date) &&
    (earliest === undefined || date >= earliest) &&
    (latest === undefined || date <= latest)
  );
}

/** `date` moved by `days` (negative for earlier), kept inside `range`. */
export function shiftDate(date: string, days: number, range: DateRange): string {
  const moment = utcMidnight(date);
  if (moment === null) return date;
  moment.setUTCDate(moment.getUTCDate() + days);
  const moved = dateText(moment);
  if (range.earliest !== undefined && moved < range.earliest) return range.earliest;
  if (range.latest !== undefined && moved > range.latest) return range.latest;
  return moved;
}
