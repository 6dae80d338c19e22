// The offline grant's end as the frame shows it: the local date and time it ends, and from 24
// hours before then a warning line. The host reports the grant as stored (RFC 3339 text) and
// whether it is still valid; the end is read here by hand, so that every fraction length and
// offset the host may hold reads the same in every web view.

import type { StatusRecord } from './status';

export const GRANT_EXPIRED = 'Expired - sign in online';
const WARNING_HOURS = 24;
const HOUR = 3_600_000;

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/** The instant an RFC 3339 date-time names, or null for any other text. */
export function parseInstant(text: string): Date | null {
  const parts = RFC3339.exec(text);
  if (parts === null) return null;
  const [year, month, day, hour, minute, second] = parts.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return null;
  const millis = Number((parts[7] ?? '').padEnd(3, '0').slice(0, 3));
  let offset = 0;
  if (parts[8] === undefined) {
    offset = (Number(parts[10]) * 60 + Number(parts[11])) * (parts[9] === '-' ? -1 : 1);
  }
  const utc = Date.UTC(year, month - 1, day, hour, minute, second, millis) - offset * 60_000;
  const moment = new Date(utc);
  return Number.isNaN(moment.getTime()) ? null : moment;
}

/** When the grant ends, or null when there is none the interface can read. */
export function grantEnd(status: StatusRecord): Date | null {
  return status.offline_grant_expires_at ? parseInstant(status.offline_grant_expires_at) : null;
}

/** The grant's end in the computer's time zone and locale, without seconds. */
export function localDateTime(moment: Date): string {
  return moment.toLocaleString(undefined, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** Is the grant still usable at `now`? The host's verdict, and the end when one can be read. */
function grantValid(status: StatusRecord, now: Date): boolean {
  const end = grantEnd(status);
  return status.session_valid && (end === null || end.getTime() > now.getTime());
}

/** The "Offline authorization" value: "Valid until ..." or the expired text. */
export function grantText(status: StatusRecord, now: Date = new Date()): string {
  if (!grantValid(status, now)) return GRANT_EXPIRED;
  const end = grantEnd(status);
  return end === null ? 'Valid' : `Valid until ${localDateTime(end)}`;
}

/** The side bar's short line about the grant. */
export function grantFooterText(status: StatusRecord, now: Date = new Date()): string {
  if (!grantValid(status, now)) return `Offline access: ${GRANT_EXPIRED}`;
  const end = grantEnd(status);
  return end === null ? 'Offline access valid' : `Offline access until ${localDateTime(end)}`;
}

/** The frame's warning within the last 24 hours of a valid grant; null before and after. */
export function grantWarning(status: StatusRecord, now: Date = new Date()): string | null {
  const end = grantEnd(status);
  if (end === null || !grantValid(status, now)) return null;
  const left = end.getTime() - now.getTime();
  if (left > WARNING_HOURS * HOUR) return null;
  const hours = Math.max(1, Math.ceil(left / HOUR));
  return `Offline authorization ends in ${hours} ${hours === 1 ? 'hour' : 'hours'}. Sign in online to renew it.`;
}
