// This computer's clock against Kelvora Cloud's. Every mark is keyed by a date taken from this
// computer's clock, so a clock that is off writes marks for the wrong day. The host keeps the
// difference the cloud's last answer showed (`cloud_clock_offset`, seconds the cloud is ahead)
// so that the warning also holds offline. All functions are pure.

import type { StatusRecord } from './status';
import { localDateText } from './workspace';

/** Beyond this the frame warns. */
export const CLOCK_WARNING_SECONDS = 5 * 60;
/** Beyond this, recording for "today" asks first. */
export const CLOCK_CONFIRM_SECONDS = 24 * 60 * 60;

function offsetOf(status: StatusRecord): number {
  return status.cloud_clock_offset ?? 0;
}

function unitText(amount: number, unit: string): string {
  return `${amount} ${unit}${amount === 1 ? '' : 's'}`;
}

/** "N minutes", "N hours" or "N days", rounded to the nearest whole unit. */
export function offsetText(seconds: number): string {
  const size = Math.abs(seconds);
  if (size < 60 * 60) return unitText(Math.round(size / 60), 'minute');
  if (size < 24 * 60 * 60) return unitText(Math.round(size / 3600), 'hour');
  return unitText(Math.round(size / 86400), 'day');
}

/** The frame's warning, or null while the clocks agree to within five minutes. */
export function clockWarning(status: StatusRecord): string | null {
  const offset = offsetOf(status);
  if (Math.abs(offset) <= CLOCK_WARNING_SECONDS) return null;
  return `This computer's clock is ${offsetText(offset)} off Kelvora Cloud's. Marks use the date shown here.`;
}

/** Kelvora Cloud's date now, as the computer's local calendar would show it. */
export function cloudDateText(status: StatusRecord, now: Date = new Date()): string {
  return localDateText(new Date(now.getTime() + offsetOf(status) * 1000));
}

/** The cloud's date when the clocks are off and it differs from this computer's date. */
export function cloudDateBeside(status: StatusRecord, now: Date = new Date()): string | null {
  if (Math.abs(offsetOf(status)) <= CLOCK_WARNING_SECONDS) return null;
  const cloud = cloudDateText(status, now);
  return cloud === localDateText(now) ? null : cloud;
}

/** Recording for `date` needs a confirmation first: it is "today" and the clocks are a day apart. */
export function todayNeedsConfirmation(
  status: StatusRecord,
  date: string,
  now: Date = new Date(),
): boolean {
  return Math.abs(offsetOf(status)) > CLOCK_CONFIRM_SECONDS && date === localDateText(now);
}
