import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockWarning, cloudDateBeside, offsetText, todayNeedsConfirmation } from '../clock';
import { cloudHoldsText, entryHeading, historyFromHost, verdictText } from '../markHistory';
import { AUTO_SYNC_WAIT_MS, AutoSync, retryDelayMs } from '../session/autoSync';
import { outcomeText, progressText, runSyncBatches, type SyncOutcome } from '../session/syncRun';
import { defaultStatus, lastSyncedAtText, statusFromHost, type StatusRecord } from '../status';

const status = (patch: Partial<StatusRecord> = {}): StatusRecord => ({
  ...defaultStatus,
  session_valid: true,
  ...patch,
});

describe('a sync that finishes', () => {
  /** A queue of `waiting` changes that the stand-in cloud settles batch by batch. */
  function queueHost(waiting: number, failOnBatch = 0) {
    let batches = 0;
    const progress: string[] = [];
    const host = vi.fn(async (command: string) => {
      expect(command).toBe('sync_batch');
      batches += 1;
      if (batches === failOnBatch) {
        return {
          sent: Math.min(500, waiting),
          unsettled: 500,
          waiting,
          error: 'Down',
          retry: true,
        };
      }
      const sent = Math.min(500, waiting);
      waiting -= sent;
      return { sent, accepted: sent - (sent > 0 ? 1 : 0), refused: sent > 0 ? 1 : 0, waiting };
    });
    return { host, progress, batches: () => batches };
  }

  it('sends 1,200 waiting changes in one run, reporting progress after each batch', async () => {
    const { host, progress, batches } = queueHost(1200);
    const outcome = await runSyncBatches(host as never, 1200, (p) =>
      progress.push(progressText(p)),
    );
    expect(batches()).toBe(3);
    expect(progress).toEqual([
      'Sending 0 of 1,200 changes',
      'Sending 500 of 1,200 changes',
      'Sending 1,000 of 1,200 changes',
      'Sending 1,200 of 1,200 changes',
    ]);
    expect(outcome).toMatchObject({ kind: 'done', sent: 1200, accepted: 1197, refused: 3 });
    expect(outcomeText(outcome)).toBe('1,197 accepted, 3 rejected, 0 need review.');
  });

  it('stops at a failing batch and says how many were sent before it', async () => {
    const { host, batches } = queueHost(1200, 2);
    const outcome = await runSyncBatches(host as never, 1200, () => undefined);
    expect(batches()).toBe(2);
    expect(outcome).toMatchObject({ kind: 'failed', sent: 500, total: 1200, retry: true });
    expect(outcomeText(outcome)).toBe(
      'Down 500 of 1,200 changes were sent before this (499 accepted, 1 rejected, 0 need review); the rest stay queued.',
    );
  });

  it('stops when a batch settles nothing, and when the bridge itself fails', async () => {
    const silent = vi.fn(async () => ({ sent: 3, unsettled: 3, waiting: 3 }));
    const stalled = await runSyncBatches(silent as never, 3, () => undefined);
    expect(silent).toHaveBeenCalledTimes(1);
    expect(stalled.kind).toBe('stalled');
    const broken = vi.fn(async () => Promise.reject('Local vault is unavailable.'));
    const failed = await runSyncBatches(broken as never, 3, () => undefined);
    expect(outcomeText(failed)).toBe('Local vault is unavailable.');
    const nothing = await runSyncBatches((async () => ({ sent: 0 })) as never, 0, () => undefined);
    expect(outcomeText(nothing)).toBe('Nothing is waiting to synchronize.');
  });
});

describe('automatic sync', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const failed = (retry: boolean, error = 'Still offline. Changes remain safely queued.') =>
    ({
      kind: 'failed',
      sent: 0,
      total: 1,
      accepted: 0,
      refused: 0,
      questioned: 0,
      error,
      retry,
    }) as SyncOutcome;
  const done = { ...failed(false), kind: 'done', error: '' } as SyncOutcome;

  function autoSync(outcomes: SyncOutcome[]) {
    const notes: Array<string | null> = [];
    const run = vi.fn(async () => outcomes.shift() ?? done);
    const model = new AutoSync({ run, note: (text) => notes.push(text) });
    return { model, run, notes };
  }

  it('syncs once changes have waited a minute while online, and not while off', async () => {
    const { model, run } = autoSync([]);
    model.observe(status({ pending: 2, online: true, auto_sync: true }));
    await vi.advanceTimersByTimeAsync(AUTO_SYNC_WAIT_MS - 1);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);

    const off = autoSync([]);
    off.model.observe(status({ pending: 2, online: true, auto_sync: false }));
    await vi.advanceTimersByTimeAsync(10 * AUTO_SYNC_WAIT_MS);
    expect(off.run).not.toHaveBeenCalled();
  });

  it('backs off 1, 2, 4 ... up to 30 minutes against a cloud that is down', async () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8].map((n) => retryDelayMs(n) / 60_000)).toEqual([
      1, 2, 4, 8, 16, 30, 30, 30,
    ]);
    const { model, run, notes } = autoSync([failed(true), failed(true), failed(true)]);
    model.observe(status({ pending: 1, online: true, auto_sync: true }));
    await vi.advanceTimersByTimeAsync(AUTO_SYNC_WAIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
    // Offline now: the retry still comes, as it tests the connection itself.
    model.observe(status({ pending: 1, online: false, auto_sync: true }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2 * 60_000 - 1);
    expect(run).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(3);
    expect(notes.at(-1)).toBe('Automatic sync will try again in 4 minutes.');
  });

  it('stops once, saying why, on what retrying cannot mend', async () => {
    const refused = failed(false, 'Your session has expired.');
    const { model, run, notes } = autoSync([refused, refused]);
    model.observe(status({ pending: 1, online: true, auto_sync: true }));
    await vi.advanceTimersByTimeAsync(AUTO_SYNC_WAIT_MS);
    for (let i = 0; i < 5; i += 1) {
      model.observe(status({ pending: 1, online: true, auto_sync: true }));
      await vi.advanceTimersByTimeAsync(60 * 60_000);
    }
    expect(run).toHaveBeenCalledTimes(1);
    expect(notes).toEqual(['Automatic sync stopped: Your session has expired.']);

    // An expired offline grant stops it before it tries.
    const expired = autoSync([]);
    expired.model.observe(
      status({ pending: 1, online: true, auto_sync: true, session_valid: false }),
    );
    expired.model.observe(
      status({ pending: 1, online: true, auto_sync: true, session_valid: false }),
    );
    await vi.advanceTimersByTimeAsync(10 * AUTO_SYNC_WAIT_MS);
    expect(expired.run).not.toHaveBeenCalled();
    expect(expired.notes).toHaveLength(1);
  });

  it('waits again when the user was already syncing', async () => {
    const notes: Array<string | null> = [];
    const run = vi.fn(async () => null);
    const model = new AutoSync({ run, note: (text) => notes.push(text) });
    model.observe(status({ pending: 1, online: true, auto_sync: true }));
    await vi.advanceTimersByTimeAsync(AUTO_SYNC_WAIT_MS);
    await vi.advanceTimersByTimeAsync(AUTO_SYNC_WAIT_MS);
    expect(run).toHaveBeenCalledTimes(2);
    expect(notes).toEqual([]);
  });
});

describe('the clock', () => {
  const now = new Date(2025, 2, 4, 10, 0, 0);
  it.each([
    [0, null],
    [300, null],
    [
      -301,
      "This computer's clock is 5 minutes off Kelvora Cloud's. Marks use the date shown here.",
    ],
    [
      3 * 3600,
      "This computer's clock is 3 hours off Kelvora Cloud's. Marks use the date shown here.",
    ],
    [
      -2 * 86400,
      "This computer's clock is 2 days off Kelvora Cloud's. Marks use the date shown here.",
    ],
  ])('warns for an offset of %s seconds', (offset, warning) => {
    expect(clockWarning(status({ cloud_clock_offset: offset }))).toBe(warning);
  });

  it('shows the cloud date beside a differing local one and asks before today', () => {
    const twoDaysAhead = status({ cloud_clock_offset: 2 * 86400 });
    expect(cloudDateBeside(twoDaysAhead, now)).toBe('2025-03-06');
    expect(cloudDateBeside(status({ cloud_clock_offset: 3600 }), now)).toBeNull();
    expect(todayNeedsConfirmation(twoDaysAhead, '2025-03-04', now)).toBe(true);
    expect(todayNeedsConfirmation(twoDaysAhead, '2025-03-03', now)).toBe(false);
    expect(todayNeedsConfirmation(status({ cloud_clock_offset: 86400 }), '2025-03-04', now)).toBe(
      false,
    );
    expect(offsetText(-90)).toBe('2 minutes');
  });

  it('reads the offset and the setting from the status record', () => {
    expect(statusFromHost({ cloud_clock_offset: -7, auto_sync: true })).toMatchObject({
      cloud_clock_offset: -7,
      auto_sync: true,
    });
    expect(statusFromHost({ cloud_clock_offset: '7' }).cloud_clock_offset).toBeNull();
    const at = new Date(2025, 2, 4, 9, 5);
    expect(lastSyncedAtText(status({ last_sync: at.toISOString() }))).toBe('Last synced at 09:05');
    expect(lastSyncedAtText(status())).toBeNull();
  });
});

describe('a mark history', () => {
  it('reads the host answer defensively and words each entry', () => {
    const history = historyFromHost({
      entries: [
        {
          kind: 'recorded',
          at: '2025-03-04T10:00:00+00:00',
          user_id: 'u1',
          user_name: 'Ada Obi',
          status: 'absent',
          fate: 'current',
          verdict: null,
        },
        {
          kind: 'recorded',
          at: 'x',
          user_id: 'u1',
          user_name: null,
          status: 'late',
          fate: 'replaced',
          verdict: { result: 'refused', at: null, message: 'Term closed' },
        },
        { kind: 'other' },
        'junk',
      ],
      queue: { state: 'PENDING', last_error: null },
      conflict: null,
      cloud: { status: 'excused' },
    });
    expect(history.entries).toHaveLength(2);
    expect(entryHeading(history.entries[0])).toBe('Absent, recorded by Ada Obi');
    expect(entryHeading(history.entries[1])).toBe('Late, recorded by u1');
    expect(verdictText(history.entries[0])).toBe('Not sent to Kelvora Cloud');
    expect(verdictText(history.entries[1])).toBe('Reached Kelvora Cloud: rejected (Term closed)');
    expect(cloudHoldsText(history)).toBe('Kelvora Cloud holds: Excused (as of the last refresh).');
    expect(cloudHoldsText(historyFromHost({ cloud: null }))).toBe(
      'Kelvora Cloud holds no mark for this day (as of the last refresh).',
    );
  });
});
