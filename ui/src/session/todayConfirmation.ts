// With this computer's clock more than a day off Kelvora Cloud's, "today" here is not the
// school's today: the first mark for today's date waits for the user's word. Once given for a
// date it holds for that date; a refusal leaves the mark unrecorded.

import { todayNeedsConfirmation } from '../clock';
import type { StatusRecord } from '../status';
import type { StateStore } from './state';

export class TodayConfirmation {
  private confirmedDate: string | null = null;
  private answers: Array<(allowed: boolean) => void> = [];

  constructor(private readonly store: StateStore) {}

  /** True when a mark for `date` may be recorded without asking. */
  allowedAtOnce(status: StatusRecord, date: string, now: Date = new Date()): boolean {
    return this.confirmedDate === date || !todayNeedsConfirmation(status, date, now);
  }

  /**
   * Runs `record` once marks for `dates` may be recorded: at once, or after the question
   * (asked once, for the first date that needs it). A refusal rejects with `refused()`.
   */
  inTurn<T>(
    status: StatusRecord,
    dates: readonly string[],
    record: () => Promise<T>,
    refused: () => unknown,
  ): Promise<T> {
    const asking = dates.find((date) => !this.allowedAtOnce(status, date));
    if (asking === undefined) return record();
    return this.ask(asking).then((allowed) => {
      if (!allowed) throw refused();
      return record();
    });
  }

  /** Asks (once for all marks waiting on it) and resolves with the user's answer. */
  ask(date: string): Promise<boolean> {
    this.store.set({ confirmingToday: date });
    return new Promise((resolve) => {
      this.answers.push((allowed) => {
        if (allowed) this.confirmedDate = date;
        resolve(allowed);
      });
    });
  }

  answer(allowed: boolean): void {
    const waiting = this.answers;
    this.answers = [];
    this.store.set({ confirmingToday: null });
    for (const resolve of waiting) resolve(allowed);
  }
}
