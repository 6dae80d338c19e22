// A small in-memory model of the host's local data for the session tests: the cached
// document with a version, the offline queue, and the cloud's copy. local_workspace answers
// both forms (plain, and versioned when the page names the version it holds) the way the
// host builds them, so a test can check that the page's document always equals the plain
// answer. Everything here is synchronous; tests hold calls back with `deferred` around it.

import type { Entry } from '../workspace';

interface QueuedRow {
  key: string;
  member: 'attendance' | 'scores';
  payload: Entry;
  createdAt: string;
  state: string;
}

export class HostModel {
  cached: Entry | null;
  cloud: Entry;
  /** Bumped whenever the cached document is written or removed. */
  version = 1;
  queue: QueuedRow[] = [];
  queueCalls: Entry[] = [];
  /** How many cached documents local_workspace and refresh_workspace have sent. */
  documentsSent = 0;

  constructor(document: Entry) {
    this.cached = document;
    this.cloud = document;
  }

  /** The cached document with the waiting changes laid over it. */
  plainLocal(): Entry {
    if (this.cached === null) {
      throw 'No authorized school data is cached yet. Sign in once while online.';
    }
    const { attendance, scores } = this.waiting();
    const own = (value: unknown) => (Array.isArray(value) ? value : []);
    return {
      ...this.cached,
      attendance: [...own(this.cached.attendance), ...attendance],
      scores: [...own(this.cached.scores), ...scores],
    };
  }

  localWorkspace(args: Record<string, unknown>): unknown {
    if (typeof args.held !== 'string') return this.plainLocal();
    this.plainLocal(); // fails the same way
    const version = String(this.version);
    const answer: Record<string, unknown> = { version, waiting: this.waiting() };
    if (args.held !== version) {
      answer.cached = this.cached;
      this.documentsSent += 1;
    }
    return answer;
  }

  /** Queues a change; re-queuing the same learner (and subject and component) replaces it. */
  queueChange(args: Record<string, unknown>): string {
    const payload = args.payload as Entry;
    this.queueCalls.push(payload);
    const member = args.entityType === 'score' ? 'scores' : 'attendance';
    const key = [
      member,
      payload.student_id,
      payload.attendance_date,
      payload.subject_id,
      payload.assessment_component_id,
    ].join('|');
    this.queue = this.queue.filter((row) => row.key !== key);
    this.queue.push({ key, member, payload, createdAt: this.stamp(), state: 'PENDING' });
    return `desktop-${key}`;
  }

  /**
   * queue_offline_changes: each change as `queueChange` queues it, answered with what it
   * replaced. `refuseAt` (1-based) makes the batch fail at that change with nothing queued.
   */
  queueChanges(args: Record<string, unknown>, refuseAt?: { index: number; message: string }) {
    const changes = args.changes as Record<string, unknown>[];
    const before = [...this.queue];
    const answered = [];
    for (const [index, change] of changes.entries()) {
      if (refuseAt !== undefined && refuseAt.index === index + 1) {
        this.queue = before;
        throw `Change ${index + 1} of ${changes.length}: ${refuseAt.message}`;
      }
      const earlier = this.queue.find((row) => `desktop-${row.key}` === this.idOf(change));
      const operationId = this.queueChange(change);
      const row = this.queue[this.queue.length - 1];
      answered.push({
        operationId,
        createdAtLocal: row.createdAt,
        replaced:
          earlier === undefined
            ? null
            : {
                payload: earlier.payload,
                createdAtLocal: earlier.createdAt,
                state: earlier.state,
                lastError: null,
              },
      });
    }
    return { changes: answered };
  }

  /** revert_offline_changes, refusing the whole set when a change no longer waits as it was. */
  revertChanges(args: Record<string, unknown>): null {
    const changes = args.changes as Array<{
      operationId: string;
      createdAtLocal: string;
      replaced: { payload: Entry; createdAtLocal: string; state: string } | null;
    }>;
    const after = [...this.queue];
    for (const change of [...changes].reverse()) {
      const index = after.findIndex((row) => `desktop-${row.key}` === change.operationId);
      const row = after[index];
      if (row === undefined)
        throw 'This change is no longer waiting in the queue, so it cannot be undone.';
      if (row.createdAt !== change.createdAtLocal)
        throw 'This change was recorded again since, so it cannot be undone.';
      if (row.state !== 'PENDING')
        throw 'This change has already reached Kelvora Cloud, so it cannot be undone.';
      if (change.replaced === null) after.splice(index, 1);
      else
        after[index] = {
          ...row,
          payload: change.replaced.payload,
          createdAt: change.replaced.createdAtLocal,
          state: change.replaced.state,
        };
    }
    this.queue = after;
    return null;
  }

  /** How many changes wait, as desktop_status counts them. */
  pending(): number {
    return this.queue.filter((row) => row.state === 'PENDING').length;
  }

  private stamps = 0;
  private stamp(): string {
    this.stamps += 1;
    return `2025-03-07T08:00:${String(this.stamps).padStart(2, '0')}+00:00`;
  }

  private idOf(change: Record<string, unknown>): string {
    const payload = change.payload as Entry;
    const member = change.entityType === 'score' ? 'scores' : 'attendance';
    return `desktop-${[member, payload.student_id, payload.attendance_date, payload.subject_id, payload.assessment_component_id].join('|')}`;
  }

  /** The cloud's copy, written to the cache. */
  refresh(): Entry {
    this.cached = this.cloud;
    this.version += 1;
    return this.cloud;
  }

  /**
   * refresh_workspace as the host answers it: with `held`, a cloud that still has the cached
   * copy (a 304) leaves the document out when the page holds that version; any other refresh
   * writes the cache and sends the document.
   */
  refreshWorkspace(args: Record<string, unknown>): unknown {
    if (typeof args.held !== 'string') return this.refresh();
    const version = String(this.version);
    if (this.cached === this.cloud && args.held === version) return { version };
    if (this.cached !== this.cloud) this.refresh();
    this.documentsSent += 1;
    return { cached: this.cached, version: '' };
  }

  private waiting() {
    const entries = (member: QueuedRow['member']) =>
      this.queue
        .filter((row) => row.member === member && row.state === 'PENDING')
        .map((row) => ({ ...row.payload, local_pending: true }));
    return { attendance: entries('attendance'), scores: entries('scores') };
  }
}
