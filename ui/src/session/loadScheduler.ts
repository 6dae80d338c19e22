// When the load sequence runs. Runs never overlap: a request made while one runs is served by
// one further run after it, shared by every request made meanwhile. After a queued change the
// page waits for changes to pause before it asks, so marks entered at a teacher's pace never
// wait behind the load of the one before (the page already shows each change).
// Owned by the session; cancelled at sign-out, disposed with the page.

/**
 * How long the page waits after a queued change, with no further change, before it runs the
 * load sequence. On a large school a load behind every mark doubled the time to the next
 * learner; one load after the burst brings the counts and the cloud.
 */
export const LOAD_PAUSE_AFTER_CHANGES_MS = 300;

export class LoadScheduler<Request> {
  /** A run is in progress. */
  private running = false;
  /** Requests waiting for the one further run, or null when none was asked for. */
  private wanted: { requests: Request[]; served: Array<() => void> } | null = null;
  private paused: ReturnType<typeof setTimeout> | null = null;
  private pausedRequest: Request | null = null;
  private disposed = false;

  /**
   * `run` carries out one load sequence for the requests it serves (never rejects: a failure
   * is its own to show); `pauseMs` is the pause after changes.
   */
  constructor(
    private readonly run: (requests: readonly Request[]) => Promise<void>,
    private readonly pauseMs: number = LOAD_PAUSE_AFTER_CHANGES_MS,
  ) {}

  /**
   * Asks for a run and resolves when a run that started after the request has finished. When
   * none is running, one starts at once. Never rejects; resolves at once once disposed.
   */
  request(request: Request): Promise<void> {
    return new Promise((resolve) => {
      if (this.disposed) {
        resolve();
        return;
      }
      // The run that serves this request starts after any paused one was asked for, so it
      // serves that one too; left waiting, it would run again later and replace with its own
      // notice whatever the action that asked now says once its run ends (an undo's, say).
      this.cancelPaused();
      if (this.running) {
        this.wanted ??= { requests: [], served: [] };
        this.wanted.requests.push(request);
        this.wanted.served.push(resolve);
        return;
      }
      this.running = true;
      void this.runUntilNoneWanted([request], [resolve]);
    });
  }

  /** Asks for a run once no further call of this has come for the pause. */
  requestAfterPause(request: Request): void {
    if (this.disposed) return;
    if (this.pauseMs <= 0) {
      void this.request(request);
      return;
    }
    this.cancelPaused();
    this.pausedRequest = request;
    this.paused = setTimeout(() => {
      this.paused = null;
      const waiting = this.pausedRequest as Request;
      this.pausedRequest = null;
      void this.request(waiting);
    }, this.pauseMs);
  }

  /** Drops a run still waiting for the pause (at sign-out nothing of the user is left to load). */
  cancelPaused(): void {
    if (this.paused !== null) clearTimeout(this.paused);
    this.paused = null;
    this.pausedRequest = null;
  }

  /** No further run starts; a run in progress ends on its own. */
  dispose(): void {
    this.disposed = true;
    this.cancelPaused();
    const wanted = this.wanted;
    this.wanted = null;
    for (const resolve of wanted?.served ?? []) resolve();
  }

  private async runUntilNoneWanted(requests: Request[], served: Array<() => void>): Promise<void> {
    for (;;) {
      try {
        await this.run(requests);
      } catch {
        // A run absorbs its own failures; nothing may stop the runs.
      }
      for (const resolve of served) resolve();
      const next = this.wanted;
      if (next === null || this.disposed) {
        this.running = false;
        return;
      }
      this.wanted = null;
      ({ requests, served } = next);
    }
  }
}
