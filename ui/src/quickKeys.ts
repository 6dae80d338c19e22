import type { AttendanceStatus } from './workspace';

/** The key that records each attendance status in the register, as its button shows it. */
export const attendanceKeys: Readonly<Record<AttendanceStatus, string>> = {
  present: 'P',
  absent: 'A',
  excused: 'E',
};

const statusOfKey = new Map<string, AttendanceStatus>(
  Object.entries(attendanceKeys).map(([status, key]) => [key, status as AttendanceStatus]),
);

/** Elements that take typed keys themselves: a key pressed in one never marks a learner. */
const TYPING_TARGETS = 'input, select, textarea, [contenteditable]:not([contenteditable="false"])';

/**
 * The status a key press asks the register for, or null when the press is not a quick-entry
 * key: a modifier is held, the key repeats, it was typed into a field or drop-down, or a
 * dialog is open. Shift+P is the register's "Mark the rest Present", never a mark.
 */
export function attendanceStatusForKey(event: KeyboardEvent): AttendanceStatus | null {
  if (event.defaultPrevented || event.repeat || event.isComposing) return null;
  if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return null;
  const target = event.target;
  if (target instanceof Element && target.closest(TYPING_TARGETS) !== null) return null;
  if (document.querySelector('[role="alertdialog"], [role="dialog"], [aria-modal="true"]')) {
    return null;
  }
  return statusOfKey.get(event.key.toUpperCase()) ?? null;
}

/**
 * Keyed marks in order, one learner at a time. A key pressed while the current learner's keyed
 * save has not yet moved the register on waits for the next learner, so a quick typist never
 * marks one learner twice and no press is lost. When a save fails, or succeeds without the
 * register moving on, the presses still waiting are dropped: they were meant for learners after
 * that one, and the register now shows why it did not move.
 *
 * The register calls `press` for each key, `show` whenever it draws a learner (or none), and
 * `ended` when a keyed save settles; each call that returns a status asks it to record that
 * status for the learner it shows now.
 */
export class KeyedMarks {
  private savingFor: { id: unknown; ended: boolean } | null = null;
  private readonly waiting: AttendanceStatus[] = [];

  /** A key for `status` pressed while learner `currentId` is shown. */
  press(currentId: unknown, status: AttendanceStatus): AttendanceStatus | null {
    if (this.savingFor !== null) {
      this.waiting.push(status);
      return null;
    }
    this.savingFor = { id: currentId, ended: false };
    return status;
  }

  /** The register now shows learner `currentId`, or none (undefined). */
  show(currentId: unknown): AttendanceStatus | null {
    const saving = this.savingFor;
    if (saving === null) return null;
    if (saving.id === currentId) {
      if (saving.ended) this.reset(); // saved, yet still current: nothing moved on
      return null;
    }
    this.savingFor = null;
    const next = currentId === undefined ? undefined : this.waiting.shift();
    if (next === undefined) {
      this.waiting.length = 0;
      return null;
    }
    this.savingFor = { id: currentId, ended: false };
    return next;
  }

  /** The keyed save for learner `id` has settled. */
  ended(id: unknown, saved: boolean): void {
    if (this.savingFor === null || this.savingFor.id !== id) return;
    if (saved) this.savingFor.ended = true;
    else this.reset();
  }

  private reset(): void {
    this.savingFor = null;
    this.waiting.length = 0;
  }
}
