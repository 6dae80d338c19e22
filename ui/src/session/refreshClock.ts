// When the load sequence asks the cloud for the workspace. A mark changes nothing in the cloud
// until Sync, so the load after a saved change reads the local copy and only checks that the
// cloud is reachable, unless the page's last successful refresh is older than
// REFRESH_AFTER_MS. Start and sign-in always refresh; Refresh and Sync make their own refresh
// and then run the load sequence as a saved change does, so the workspace is downloaded once.

export const REFRESH_AFTER_MS = 10 * 60 * 1000;

export class RefreshClock {
  /** When the page's last successful refresh ended (ms since the epoch), or null for none. */
  private lastSuccess: number | null = null;

  constructor(private readonly refreshAfterMs: number = REFRESH_AFTER_MS) {}

  succeeded(now: number = Date.now()): void {
    this.lastSuccess = now;
  }

  /** No successful refresh yet, or the last one is older than the limit (or in the future). */
  due(now: number = Date.now()): boolean {
    if (this.lastSuccess === null) return true;
    const age = now - this.lastSuccess;
    return age < 0 || age > this.refreshAfterMs;
  }

  /** After sign-out nothing of the last refresh counts. */
  forget(): void {
    this.lastSuccess = null;
  }
}
