// The document the page holds: what the host last answered for the chosen class (and arm) and
// range of dates, with the changes the page queued since laid over it. The page never holds
// the school, nor a class's year: every read names its scope, and the host answers with the
// class's learners and scores and its attendance of the range's dates only (none while no
// class is chosen). The session names the week of the register date as the range.
//
// Reads are versioned (src/offline/local_workspace.h has the protocol): the page keeps one copy
// of a class as the host cut it, without waiting changes, and names its version with every read
// of that scope. While the host's cut stands, the answer carries only the version and the
// scope's waiting changes, which the page appends to its copy (overlay.ts, layWaiting); a mark
// then costs the bridge its waiting changes, not the class. Another scope, or a refresh that
// cut the school again, brings the class's document, which becomes the copy.
//
// Reads and queued changes are numbered in the order the page makes them (the host runs its
// local commands in call order), so a document read before a change was queued gets that
// change laid over it, and one read after it already holds it. Laying a change over a
// document that holds it already changes nothing (the overlay replaces a change recorded
// again), so a refresh, whose answer is made when it ends, may safely get every change queued
// since it began. Owned by the session; forgotten at sign-out.

import { HostCommand, type HostInvoke } from '../host';
import { asEntry, asWorkspace, type Entry, type Workspace } from '../workspace';
import {
  layChange,
  layWaiting,
  type ChangeMember,
  type ReadScope,
  type WaitingChanges,
} from './overlay';

/** A change the page queued and laid over its copy of the document itself. */
interface OwnChange {
  /** The place of its queue call among the page's queue and read calls. */
  readonly place: number;
  readonly member: ChangeMember;
  readonly payload: Entry;
}

/** A document the host answered, for one scope, with the place of the call that asked. */
export interface Read {
  readonly document: Workspace | null;
  readonly scope: ReadScope;
  readonly place: number;
  /** A local read (answered in call order) rather than a refresh (answered when it ends). */
  readonly local: boolean;
}

export const sameScope = (a: ReadScope, b: ReadScope) =>
  a.classId === b.classId && a.armId === b.armId && a.from === b.from && a.to === b.to;

/** The class copy the page keeps between reads: the last document a versioned read sent. */
interface ClassCopy {
  readonly scope: ReadScope;
  readonly version: string;
  readonly document: Workspace;
}

/** A versioned read's answer; `document` is null when the page's copy is current. */
export interface VersionedAnswer {
  readonly document: Workspace | null;
  readonly version: string;
  readonly waiting: WaitingChanges;
}

/** The answer of a versioned read, or null when it is not one. */
export function asVersionedAnswer(answer: unknown): VersionedAnswer | null {
  const value = asWorkspace(answer);
  if (value === null || typeof value.version !== 'string') return null;
  const waiting = asWorkspace(value.waiting);
  if (waiting === null || !Array.isArray(waiting.attendance) || !Array.isArray(waiting.scores)) {
    return null;
  }
  let document: Workspace | null = null;
  if ('document' in value) {
    document = asWorkspace(value.document);
    if (document === null) return null;
  }
  return {
    document,
    version: value.version,
    waiting: { attendance: waiting.attendance as unknown[], scores: waiting.scores as unknown[] },
  };
}

/** The bridge's arguments for a read of `scope` (an open side of its range as null). */
export const scopeArguments = (scope: ReadScope) => ({
  classId: scope.classId,
  armId: scope.armId,
  from: scope.from,
  to: scope.to,
});

/** The bridge's arguments for a versioned read of `scope`, naming the copy held ("" for none). */
const readArguments = (scope: ReadScope, copy: ClassCopy | null) => ({
  scope: scopeArguments(scope),
  version: copy?.version ?? '',
});

export class HeldDocument {
  private placesIssued = 0;
  private own: OwnChange[] = [];
  /** The places of the refreshes still running. */
  private readonly refreshes = new Set<number>();
  /** The scope of the document last accepted. */
  private shownScope: ReadScope = { classId: '', armId: '', from: null, to: null };
  private copy: ClassCopy | null = null;
  /** Counts `forget` calls: an answer to a read made before one belongs to nobody. */
  private forgets = 0;

  constructor(private readonly host: HostInvoke) {}

  /** The scope of the document last accepted: the one the page shows. */
  get scope(): ReadScope {
    return this.shownScope;
  }

  /** The place of a queue call about to be made. */
  nextPlace(): number {
    return this.placesIssued++;
  }

  /**
   * The local workspace for `scope` (the cached copy cut to the class, with the waiting
   * changes of the class laid over it); null when the host has none or refuses.
   */
  async readLocal(scope: ReadScope): Promise<Read | null> {
    const place = this.placesIssued++;
    const held = this.copyOf(scope);
    const forgetsAtStart = this.forgets;
    let answer: unknown;
    try {
      answer = await this.host(HostCommand.localWorkspace, readArguments(scope, held));
    } catch {
      return null;
    }
    const document = this.documentOf(answer, scope, held, forgetsAtStart);
    return document === null ? null : { document, scope, place, local: true };
  }

  /**
   * Refreshes the cached workspace from the cloud; resolves with the local workspace for
   * `scope` as the refresh left it (no document when the cloud sent none), rejects with the
   * host's message.
   */
  async refresh(scope: ReadScope): Promise<Read> {
    const place = this.placesIssued++;
    const held = this.copyOf(scope);
    const forgetsAtStart = this.forgets;
    this.refreshes.add(place);
    try {
      const answer = await this.host(HostCommand.refreshWorkspace, readArguments(scope, held));
      const document = this.documentOf(answer, scope, held, forgetsAtStart);
      return { document, scope, place, local: false };
    } finally {
      this.refreshes.delete(place);
    }
  }

  /** The copy kept, when it is of `scope`. */
  private copyOf(scope: ReadScope): ClassCopy | null {
    return this.copy !== null && sameScope(this.copy.scope, scope) ? this.copy : null;
  }

  /**
   * The document a versioned answer stands for: the document it sent (kept as the copy), or
   * the copy named in the call (`held`), with the waiting changes laid over. Null for an
   * answer of another form, or one that sent no document for a copy the call did not name.
   */
  private documentOf(
    answer: unknown,
    scope: ReadScope,
    held: ClassCopy | null,
    forgetsAtStart: number,
  ): Workspace | null {
    const versioned = asVersionedAnswer(answer);
    if (versioned === null) return null;
    let copy = held;
    if (versioned.document !== null) {
      copy = { scope, version: versioned.version, document: versioned.document };
      if (this.forgets === forgetsAtStart) this.copy = copy;
    } else if (copy === null || copy.version !== versioned.version) {
      return null;
    }
    return layWaiting(copy.document, versioned.waiting);
  }

  /** A document the host answered, with the page's own changes queued after the call. */
  accept(read: Read & { document: Workspace }): Workspace {
    if (read.local) {
      // A local read holds every change queued before it; a refresh still running may not.
      const heldBy = Math.min(read.place, ...this.refreshes);
      this.own = this.own.filter((change) => change.place > heldBy);
    }
    this.shownScope = read.scope;
    return this.own
      .filter((change) => change.place > read.place)
      .reduce(
        (laid, change) => layChange(laid, change.member, change.payload, read.scope),
        read.document,
      );
  }

  /**
   * Signs in through `signIn`, which is handed the scope and version to name (desktop_login
   * takes them as local_workspace does, and answers its "bootstrap" in the versioned form).
   * A refused sign-in rejects and changes nothing. One that goes through starts the page's
   * holdings afresh: what was kept of the user signed in before is forgotten, and the class
   * the answer sent becomes the copy. Resolves with the document the answer stands for, null
   * when it brought none.
   */
  async signIn(
    scope: ReadScope,
    signIn: (read: ReturnType<typeof readArguments>) => Promise<unknown>,
  ): Promise<Workspace | null> {
    const held = this.copyOf(scope);
    const answer = await signIn(readArguments(scope, held));
    this.forget();
    this.shownScope = scope;
    return this.documentOf(asEntry(answer).bootstrap, scope, held, this.forgets);
  }

  /** Notes a change the queue accepted and returns `shown` with it laid over. */
  queued(
    shown: Workspace | null,
    place: number,
    member: ChangeMember,
    payload: Entry,
  ): Workspace | null {
    this.own.push({ place, member, payload });
    return shown === null ? null : layChange(shown, member, payload, this.shownScope);
  }

  /** Drops what the page keeps of the signed-in user's documents. */
  forget(): void {
    this.own = [];
    this.copy = null;
    this.forgets += 1;
  }
}
