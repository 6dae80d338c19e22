// A small in-memory model of the host's local data for the session tests: the cached
// document, the offline queue with each change's state, and the cloud's copy. local_workspace
// and refresh_workspace answer as the host does, for the whole school or for one class (and
// arm) and range of dates, plainly or versioned: the shared overlay cases under tests/cases
// pin this model to the host. Everything here is synchronous; tests hold calls back with `deferred` around it.

import {
  changeInScope,
  cutToScope,
  operationKey,
  type ChangeMember,
  type ReadScope,
} from '../session/overlay';
import type { Entry } from '../workspace';

export const NO_CACHED_SCHOOL_DATA =
  'No authorized school data is cached yet. Sign in once while online.';

/** A queue state; 'PENDING' and 'FAILED' changes are still waiting and are laid over. */
export type QueueState = 'PENDING' | 'FAILED' | 'REJECTED' | 'CONFLICT' | 'SYNCED';

interface QueuedRow {
  key: string;
  member: ChangeMember;
  payload: Entry;
  state: QueueState;
  createdAt: string;
}

const isObject = (value: unknown): value is Entry =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The `scope` argument as the host reads it: null (the whole school) when absent; a class id
 * that is absent, null or empty asks for no class, and so does an arm id for all arms; a
 * bound of the range that is absent or null leaves that side open.
 */
export function scopeArgument(args: Record<string, unknown>): ReadScope | null {
  if (!('scope' in args)) return null;
  const scope = isObject(args.scope) ? args.scope : {};
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const bound = (value: unknown) => (typeof value === 'string' ? value : null);
  return {
    classId: text(scope.classId),
    armId: text(scope.armId),
    from: bound(scope.from),
    to: bound(scope.to),
  };
}

const listOf = (value: unknown) => (Array.isArray(value) ? (value as unknown[]) : []);

export class HostModel {
  cached: Entry | null;
  cloud: Entry;
  queue: QueuedRow[] = [];
  queueCalls: Entry[] = [];
  /** How many documents local_workspace and refresh_workspace have sent, and their learners. */
  documentsSent = 0;
  learnersSent = 0;
  /** Counts the cuts of the cached document: every caching makes a new one, as the host's. */
  private cuts = 1;

  constructor(document: Entry | null, cloud: Entry | null = document) {
    this.cached = document;
    this.cloud = cloud ?? {};
  }

  /** Caches `document` as a refresh does: a new cut, whatever it holds. */
  cache(document: Entry): void {
    this.cached = document;
    this.cuts += 1;
  }

  /** The waiting changes of `scope` (every one for null), oldest first, marked. */
  private waiting(member: ChangeMember, scope: ReadScope | null): Entry[] {
    return this.queue
      .filter((row) => row.member === member && (row.state === 'PENDING' || row.state === 'FAILED'))
      .filter((row) => changeInScope(member, row.payload, scope))
      .map((row) => ({ ...row.payload, local_pending: true }));
  }

  /** The cached document, cut to `scope`, with the waiting changes of the scope laid over. */
  overlaid(scope: ReadScope | null = null): Entry {
    if (this.cached === null) throw NO_CACHED_SCHOOL_DATA;
    const document = scope === null ? this.cached : cutToScope(this.cached, scope);
    return {
      ...document,
      attendance: [...listOf(document.attendance), ...this.waiting('attendance', scope)],
      scores: [...listOf(document.scores), ...this.waiting('scores', scope)],
    };
  }

  /**
   * The versioned answer for `scope` to a reader holding the copy `held` names: the cut without
   * waiting changes (left out when `held` names the present cut of this scope), its version,
   * and the scope's waiting changes.
   */
  versioned(scope: ReadScope, held: string): Entry {
    if (this.cached === null) throw NO_CACHED_SCHOOL_DATA;
    const version = `${this.cuts}.${JSON.stringify([scope.classId, scope.armId, scope.from, scope.to])}`;
    const waiting = {
      attendance: this.waiting('attendance', scope),
      scores: this.waiting('scores', scope),
    };
    if (held === version) return { version, waiting };
    return { document: this.sent(cutToScope(this.cached, scope)), version, waiting };
  }

  /** The whole overlaid document, as local_workspace answers without a scope. */
  plainLocal(): Entry {
    return this.overlaid(null);
  }

  localWorkspace(args: Record<string, unknown>): Entry {
    const scope = scopeArgument(args);
    if (scope !== null && typeof args.version === 'string') {
      return this.versioned(scope, args.version);
    }
    return this.sent(this.overlaid(scope));
  }

  /**
   * Queues a change; recording the same change again (the same operation: learner, class,
   * arm and date, or learner, subject and component) replaces it at the back of the queue,
   * waiting once more.
   */
  queueChange(args: Record<string, unknown>): string {
    const payload = args.payload as Entry;
    this.queueCalls.push(payload);
    const member: ChangeMember = args.entityType === 'score' ? 'scores' : 'attendance';
    const key = `${member === 'scores' ? 'score' : 'attendance'}-${operationKey(member, payload)}`;
    this.queue = this.queue.filter((row) => row.key !== key);
    this.queue.push({ key, member, payload, state: 'PENDING', createdAt: this.stamp() });
    return `desktop-${key}`;
  }

  /**
   * queue_offline_changes: each change as `queueChange` queues it, answered with what it
   * replaced. `refuseAt` (1-based) makes the batch fail at that change with nothing queued.
   */
  queueChanges(args: Record<string, unknown>, refuseAt?: { index: number; message: string }) {
    const changes = args.changes as Record<string, unknown>[];
    const before = [...this.queue];
    const answered: Array<{
      operationId: string;
      createdAtLocal: string;
      replaced: {
        payload: Entry;
        createdAtLocal: string;
        state: QueueState;
        lastError: null;
      } | null;
      payload: Entry;
    }> = [];
    for (const [index, change] of changes.entries()) {
      if (refuseAt !== undefined && refuseAt.index === index + 1) {
        this.queue = before;
        throw `Change ${index + 1} of ${changes.length}: ${refuseAt.message}`;
      }
      const operationId = this.queueChange(change);
      const earlier = before.find((row) => `desktop-${row.key}` === operationId);
      const replaced = [...answered].reverse().find((item) => item.operationId === operationId);
      const row = this.queue[this.queue.length - 1];
      answered.push({
        operationId,
        createdAtLocal: row.createdAt,
        replaced:
          replaced !== undefined
            ? {
                payload: replaced.payload,
                createdAtLocal: replaced.createdAtLocal,
                state: 'PENDING',
                lastError: null,
              }
            : earlier === undefined
              ? null
              : {
                  payload: earlier.payload,
                  createdAtLocal: earlier.createdAt,
                  state: earlier.state,
                  lastError: null,
                },
        payload: change.payload as Entry,
      });
    }
    return { changes: answered.map(({ payload: _payload, ...item }) => item) };
  }

  /** revert_offline_changes, refusing the whole set when a change no longer waits as it was. */
  revertChanges(args: Record<string, unknown>): null {
    const changes = args.changes as Array<{
      operationId: string;
      createdAtLocal: string;
      replaced: { payload: Entry; createdAtLocal: string; state: QueueState } | null;
    }>;
    const after = [...this.queue];
    for (const change of [...changes].reverse()) {
      const index = after.findIndex((row) => `desktop-${row.key}` === change.operationId);
      const row = after[index];
      if (row === undefined) {
        throw 'This change is no longer waiting in the queue, so it cannot be undone.';
      }
      if (row.createdAt !== change.createdAtLocal) {
        throw 'This change was recorded again since, so it cannot be undone.';
      }
      if (row.state !== 'PENDING' && row.state !== 'FAILED') {
        throw 'This change has already reached Kelvora Cloud, so it cannot be undone.';
      }
      if (change.replaced === null) after.splice(index, 1);
      else {
        after[index] = {
          ...row,
          payload: change.replaced.payload,
          createdAt: change.replaced.createdAtLocal,
          state: change.replaced.state,
        };
      }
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

  /** Records the cloud's (or the sender's) verdict on a queued change. */
  setState(operationId: string, state: QueueState): void {
    for (const row of this.queue) if (`desktop-${row.key}` === operationId) row.state = state;
  }

  /** The cloud's copy, written to the cache. */
  refresh(): Entry {
    this.cache(this.cloud);
    return this.cloud;
  }

  /**
   * refresh_workspace as the host answers it: the cloud's copy is cached; the answer is that
   * copy, or with a scope exactly what local_workspace with that scope then answers.
   */
  refreshWorkspace(args: Record<string, unknown>): Entry {
    this.refresh();
    const scope = scopeArgument(args);
    if (scope === null) return this.sent(this.cloud);
    return this.localWorkspace(args);
  }

  /**
   * desktop_login as the host answers it when the cloud sends its copy: the copy is cached;
   * "bootstrap" is that copy, or with a scope exactly what local_workspace then answers.
   */
  desktopLogin(args: Record<string, unknown>): Entry {
    return { ok: true, bootstrap: this.refreshWorkspace(args) };
  }

  private sent(document: Entry): Entry {
    this.documentsSent += 1;
    this.learnersSent += listOf(document.students).length;
    return document;
  }
}
