// The document the page holds: what the host last answered for the chosen class (and arm),
// with the changes the page queued since laid over it. The page never holds the school: every
// read names its scope, and the host answers with the class's learners, attendance and scores
// only (none while no class is chosen).
//
// Reads and queued changes are numbered in the order the page makes them (the host runs its
// local commands in call order), so a document read before a change was queued gets that
// change laid over it, and one read after it already holds it. Laying a change over a
// document that holds it already changes nothing (the overlay replaces a change recorded
// again), so a refresh, whose answer is made when it ends, may safely get every change queued
// since it began. Owned by the session; forgotten at sign-out.

import { HostCommand, type HostInvoke } from '../host';
import { asWorkspace, type Entry, type Workspace } from '../workspace';
import { layChange, type ChangeMember, type ReadScope } from './overlay';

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
  a.classId === b.classId && a.armId === b.armId;

/** The bridge's `scope` argument for a scope; the empty class asks for none. */
const scopeArgument = (scope: ReadScope) => ({
  scope: { classId: scope.classId, armId: scope.armId },
});

export class HeldDocument {
  private placesIssued = 0;
  private own: OwnChange[] = [];
  /** The places of the refreshes still running. */
  private readonly refreshes = new Set<number>();
  /** The scope of the document last accepted. */
  private shownScope: ReadScope = { classId: '', armId: '' };

  constructor(private readonly host: HostInvoke) {}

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
    let answer: unknown;
    try {
      answer = await this.host(HostCommand.localWorkspace, scopeArgument(scope));
    } catch {
      return null;
    }
    const document = asWorkspace(answer);
    return document === null ? null : { document, scope, place, local: true };
  }

  /**
   * Refreshes the cached workspace from the cloud; resolves with the local workspace for
   * `scope` as the refresh left it (no document when the cloud sent none), rejects with the
   * host's message.
   */
  async refresh(scope: ReadScope): Promise<Read> {
    const place = this.placesIssued++;
    this.refreshes.add(place);
    try {
      const answer = await this.host(HostCommand.refreshWorkspace, scopeArgument(scope));
      return { document: asWorkspace(answer), scope, place, local: false };
    } finally {
      this.refreshes.delete(place);
    }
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

  /** Takes a document that came another way (the sign-in's), cut to `scope` already. */
  acceptWhole(scope: ReadScope): void {
    this.shownScope = scope;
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
  }
}
