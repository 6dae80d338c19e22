// The register's undo and redo: the session's actions (a mark, a correction, "the rest
// Present"), last first. Each keeps what the queue answered for it, which is exactly what the
// host needs to take it back, and the changes themselves, which redo queues again. A new
// action clears what could be redone, as in any editor.

import type { OfflineChange } from '../host';
import { asEntry, listOf, textOf, type Entry } from '../workspace';

/** A queue row as it stood before a change replaced it. */
export interface ReplacedChange {
  readonly payload: unknown;
  readonly createdAtLocal: string;
  readonly state: string;
  readonly lastError: string | null;
}

/** One change as queue_offline_changes reported it; revert_offline_changes takes it back. */
export interface QueuedChange {
  readonly operationId: string;
  readonly createdAtLocal: string;
  readonly replaced: ReplacedChange | null;
}

export interface RegisterAction {
  /** What the notice says was done, e.g. "12 learners marked present". */
  readonly label: string;
  readonly changes: readonly OfflineChange[];
  readonly queued: readonly QueuedChange[];
}

/**
 * The queue's answer read defensively; null when it is not the shape the host gives (the
 * action is then queued but cannot be undone).
 */
export function queuedFromHost(answer: unknown, expected: number): QueuedChange[] | null {
  const changes = listOf(asEntry(answer).changes);
  if (changes.length !== expected) return null;
  const queued: QueuedChange[] = [];
  for (const change of changes) {
    const operationId = textOf(change.operationId);
    const createdAtLocal = textOf(change.createdAtLocal);
    if (operationId === '' || createdAtLocal === '') return null;
    let replaced: ReplacedChange | null = null;
    if (change.replaced !== null) {
      const earlier: Entry = asEntry(change.replaced);
      if (typeof earlier.createdAtLocal !== 'string' || typeof earlier.state !== 'string') {
        return null;
      }
      replaced = {
        payload: earlier.payload,
        createdAtLocal: earlier.createdAtLocal,
        state: earlier.state,
        lastError: typeof earlier.lastError === 'string' ? earlier.lastError : null,
      };
    }
    queued.push({ operationId, createdAtLocal, replaced });
  }
  return queued;
}

export class UndoHistory {
  private readonly done: RegisterAction[] = [];
  private readonly undone: RegisterAction[] = [];

  constructor(private readonly depth = 100) {}

  get canUndo(): boolean {
    return this.done.length > 0;
  }

  get canRedo(): boolean {
    return this.undone.length > 0;
  }

  /** The action Undo would take back. */
  get last(): RegisterAction | undefined {
    return this.done[this.done.length - 1];
  }

  get nextRedo(): RegisterAction | undefined {
    return this.undone[this.undone.length - 1];
  }

  /** A new action: it can be undone, and nothing undone before it can be redone any more. */
  record(action: RegisterAction): void {
    this.done.push(action);
    if (this.done.length > this.depth) this.done.shift();
    this.undone.length = 0;
  }

  /** The last action has been taken back: it moves to the redo list. */
  undid(): RegisterAction | undefined {
    const action = this.done.pop();
    if (action !== undefined) this.undone.push(action);
    return action;
  }

  /** The action redone, queued again as `again`: it can be undone once more. */
  redid(again: RegisterAction): void {
    this.undone.pop();
    this.done.push(again);
  }

  /** The last action can never be taken back (the cloud has it): it leaves the history. */
  dropLast(): void {
    this.done.pop();
  }

  clear(): void {
    this.done.length = 0;
    this.undone.length = 0;
  }
}
