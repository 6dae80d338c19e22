// A Sync that finishes: batch after batch (the host sends at most 500 changes per
// `sync_batch`) until nothing waits, a batch fails, or a batch settles nothing. Each batch is
// the host's own transaction, so stopping between batches loses nothing. Progress goes to the
// caller after every batch; the outcome is one tally of the whole run.

import { errorText, HostCommand, type HostInvoke } from '../host';

export interface SyncProgress {
  /** Changes the cloud has answered for so far in this run. */
  readonly sent: number;
  /** Those plus the changes still waiting: grows when marks are recorded meanwhile. */
  readonly total: number;
}

/** One `sync_batch` answer, read defensively. */
export interface BatchReport {
  sent: number;
  accepted: number;
  refused: number;
  questioned: number;
  unsettled: number;
  waiting: number;
  error: string | null;
  retry: boolean;
}

export interface SyncOutcome {
  /** done: nothing waits; nothing: nothing was waiting; failed: a batch failed; stalled: the
   * cloud answered a batch without settling any of it. */
  readonly kind: 'done' | 'nothing' | 'failed' | 'stalled';
  readonly sent: number;
  readonly total: number;
  readonly accepted: number;
  readonly refused: number;
  readonly questioned: number;
  /** The failing batch's text (failed only). */
  readonly error: string;
  /** Whether trying again later may mend the failure (failed only). */
  readonly retry: boolean;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

export function batchFromHost(value: unknown): BatchReport {
  const record =
    typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  return {
    sent: count(record.sent),
    accepted: count(record.accepted),
    refused: count(record.refused),
    questioned: count(record.questioned),
    unsettled: count(record.unsettled),
    waiting: count(record.waiting),
    error: typeof record.error === 'string' ? record.error : null,
    retry: record.retry === true,
  };
}

/** The guard against a cloud that keeps answering without verdicts. */
const MAX_BATCHES = 10_000;

/**
 * Runs batches until the queue is empty or a batch fails. `waitingAtStart` (the status's
 * pending count) sizes the first progress report. A rejected host call counts as a failed
 * batch that may be retried.
 */
export async function runSyncBatches(
  host: HostInvoke,
  waitingAtStart: number,
  onProgress: (progress: SyncProgress) => void,
): Promise<SyncOutcome> {
  let sent = 0;
  let accepted = 0;
  let refused = 0;
  let questioned = 0;
  let total = waitingAtStart;
  const outcome = (kind: SyncOutcome['kind'], error = '', retry = false): SyncOutcome => ({
    kind,
    sent,
    total,
    accepted,
    refused,
    questioned,
    error,
    retry,
  });
  onProgress({ sent, total });
  for (let batch = 0; batch < MAX_BATCHES; batch += 1) {
    let report: BatchReport;
    try {
      report = batchFromHost(await host(HostCommand.syncBatch, {}));
    } catch (reason) {
      return outcome('failed', errorText(reason), true);
    }
    const settled = report.accepted + report.refused + report.questioned;
    if (report.error !== null) {
      total = sent + report.waiting;
      onProgress({ sent, total });
      return outcome('failed', report.error, report.retry);
    }
    if (report.sent === 0) return outcome(batch === 0 ? 'nothing' : 'done');
    sent += settled;
    accepted += report.accepted;
    refused += report.refused;
    questioned += report.questioned;
    total = sent + report.waiting;
    onProgress({ sent, total });
    if (report.waiting === 0) return outcome('done');
    if (settled === 0) return outcome('stalled');
  }
  return outcome('stalled');
}

const number = (value: number) => value.toLocaleString('en-US');

/** How far the run has come, in whole per cent. */
export function progressPercent(progress: SyncProgress): number {
  return progress.total === 0 ? 0 : Math.round((100 * progress.sent) / progress.total);
}

/** "Sending 1,500 of 4,200 changes" */
export function progressText(progress: SyncProgress): string {
  return `Sending ${number(progress.sent)} of ${number(progress.total)} ${progress.total === 1 ? 'change' : 'changes'}`;
}

/** The tally in the words Kelvora Cloud uses for one batch. */
function tallyText(outcome: SyncOutcome): string {
  return (
    `${number(outcome.accepted)} accepted, ${number(outcome.refused)} rejected, ` +
    `${number(outcome.questioned)} ${outcome.questioned === 1 ? 'needs' : 'need'} review.`
  );
}

/** The one notice a run ends with. */
export function outcomeText(outcome: SyncOutcome): string {
  switch (outcome.kind) {
    case 'nothing':
      return 'Nothing is waiting to synchronize.';
    case 'done':
      return tallyText(outcome);
    case 'stalled':
      return `${tallyText(outcome)} Kelvora Cloud gave no answer on the rest; they stay queued.`;
    case 'failed': {
      if (outcome.sent === 0) return outcome.error;
      const sent = `${number(outcome.sent)} of ${number(outcome.total)} ${outcome.total === 1 ? 'change was' : 'changes were'} sent before this`;
      const tally = outcome.sent > 0 ? ` (${tallyText(outcome).slice(0, -1)})` : '';
      return `${outcome.error} ${sent}${tally}; the rest stay queued.`;
    }
  }
}
