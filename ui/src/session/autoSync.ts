// "Sync automatically when online": an opt-in that the user turns on in the Sync Centre. When
// on, a Sync runs by itself once changes have waited a minute while the cloud was reachable;
// after a failure it tries again after 1, 2, 4, ... minutes, at most 30. On what trying again
// cannot mend (no sign-in, an expired offline grant, a refused token) it stops and says why,
// once, until the user acts (turns the setting on again, syncs by hand, or signs in). It never
// runs beside a Sync the user started: the session's run is shared (see Session.sync).

import type { StatusRecord } from '../status';
import type { SyncOutcome } from './syncRun';

export const AUTO_SYNC_WAIT_MS = 60_000;
export const AUTO_SYNC_FIRST_RETRY_MS = 60_000;
export const AUTO_SYNC_LONGEST_RETRY_MS = 30 * 60_000;

export interface AutoSyncHooks {
  /** Runs one Sync; null when a Sync was already running (this one then did nothing). */
  run(): Promise<SyncOutcome | null>;
  /** The line the Sync Centre shows about automatic sync (null: nothing to say). */
  note(text: string | null): void;
}

/** The wait before the n-th try after failures (n = 1 for the first retry). */
export function retryDelayMs(failures: number): number {
  const delay = AUTO_SYNC_FIRST_RETRY_MS * 2 ** Math.max(0, failures - 1);
  return Math.min(delay, AUTO_SYNC_LONGEST_RETRY_MS);
}

const minutesText = (ms: number) => {
  const minutes = Math.round(ms / 60_000);
  return `${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
};

export class AutoSync {
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The timer is a retry after failures, not the minute's wait. */
  private retrying = false;
  private failures = 0;
  private running = false;
  /** Why it stopped; nothing runs until `reset`. */
  private stoppedFor: string | null = null;
  private last: StatusRecord | null = null;

  constructor(private readonly hooks: AutoSyncHooks) {}

  /** Looks at the status after every change of the state. */
  observe(status: StatusRecord): void {
    this.last = status;
    if (!status.auto_sync) {
      this.cancel();
      return;
    }
    if (this.stoppedFor !== null || this.running) return;
    if (!status.session_valid) {
      this.stop('Offline authorization has expired. Sign in online to continue.');
      return;
    }
    if (this.retrying) return; // the retry tests the connection itself
    if (status.pending === 0 || !status.online) {
      this.cancel();
      return;
    }
    if (this.timer === null) this.schedule(AUTO_SYNC_WAIT_MS, false);
  }

  /** Starts afresh: the setting was turned on, the user synced or signed in. */
  reset(): void {
    this.cancel();
    this.failures = 0;
    if (this.stoppedFor !== null) this.hooks.note(null);
    this.stoppedFor = null;
    if (this.last !== null) this.observe(this.last);
  }

  dispose(): void {
    this.cancel();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.retrying = false;
  }

  private schedule(delayMs: number, retrying: boolean): void {
    this.cancel();
    this.retrying = retrying;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.retrying = false;
      void this.fire();
    }, delayMs);
  }

  private stop(reason: string): void {
    this.cancel();
    this.stoppedFor = reason;
    this.hooks.note(`Automatic sync stopped: ${reason}`);
  }

  private async fire(): Promise<void> {
    if (this.last === null || !this.last.auto_sync || this.stoppedFor !== null) return;
    this.running = true;
    let outcome: SyncOutcome | null;
    try {
      outcome = await this.hooks.run();
    } finally {
      this.running = false;
    }
    if (this.last === null || !this.last.auto_sync) return;
    if (outcome === null) {
      // The user's own Sync was running; the minute starts again if work still waits.
      this.observe(this.last);
      return;
    }
    if (outcome.kind === 'failed' && !outcome.retry) {
      this.stop(outcome.error);
      return;
    }
    if (outcome.kind === 'failed' || outcome.kind === 'stalled') {
      this.failures += 1;
      const delay = retryDelayMs(this.failures);
      this.hooks.note(`Automatic sync will try again in ${minutesText(delay)}.`);
      this.schedule(delay, true);
      return;
    }
    this.failures = 0;
    this.hooks.note(null);
    this.observe(this.last);
  }
}
