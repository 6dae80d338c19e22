// The document the page holds: what the host last answered, with the changes the page queued
// since laid over it. Reads and queued changes are numbered in the order the page makes
// them (the host runs its local commands in call order), so a document read before a change
// was queued gets that change laid over it, and one read after it already holds it.
// Owned by the session; forgotten at sign-out.

import { HostCommand, type HostInvoke } from '../host';
import { asWorkspace, type Entry, type Workspace } from '../workspace';
import { layChange, type ChangeMember } from './overlay';

/** A change the page queued and laid over its copy of the document itself. */
interface OwnChange {
  /** The place of its queue call among the page's queue and read calls. */
  readonly place: number;
  readonly member: ChangeMember;
  readonly payload: Entry;
}

/** A document the host answered, with the place of the call that read it. */
export interface Read {
  readonly document: Workspace;
  readonly place: number;
}

export class HeldDocument {
  private placesIssued = 0;
  private own: OwnChange[] = [];

  constructor(private readonly host: HostInvoke) {}

  /** The place of a queue call about to be made. */
  nextPlace(): number {
    return this.placesIssued++;
  }

  /** The local workspace (the cached copy with the waiting changes laid over it); null for none. */
  async readLocal(): Promise<Read | null> {
    const place = this.placesIssued++;
    let answer: unknown;
    try {
      answer = await this.host(HostCommand.localWorkspace, {});
    } catch {
      return null;
    }
    const document = asWorkspace(answer);
    return document === null ? null : { document, place };
  }

  /**
   * Refreshes the cached workspace from the cloud and resolves with the document the refresh
   * left in the cache (null for none); rejects with the host's message.
   */
  async refresh(): Promise<Workspace | null> {
    return asWorkspace(await this.host(HostCommand.refreshWorkspace, {}));
  }

  /**
   * What to show after a successful refresh. The refreshed copy carries only what the cloud
   * holds, so a mark still waiting in the queue would drop out of the register and its learner
   * would come round again; the local workspace, read after the refresh has been cached, is
   * the same copy with the waiting changes laid over it. A refresh that returned no document
   * shows none, whatever the cache says.
   */
  async afterRefresh(document: Workspace | null): Promise<Workspace | null> {
    if (document === null) return null;
    const local = await this.readLocal();
    return local !== null ? this.withOwnChanges(local) : this.layOwn(document, this.own);
  }

  /** A document read from the host with the page's own changes queued after the read. */
  withOwnChanges(read: Read): Workspace {
    this.own = this.own.filter((change) => change.place > read.place);
    return this.layOwn(read.document, this.own);
  }

  /** Notes a change the queue accepted and returns `shown` with it laid over. */
  queued(shown: Workspace, place: number, member: ChangeMember, payload: Entry): Workspace {
    const change: OwnChange = { place, member, payload };
    this.own.push(change);
    return this.layOwn(shown, [change]);
  }

  /** Drops what the page keeps of the signed-in user's documents. */
  forget(): void {
    this.own = [];
  }

  private layOwn(document: Workspace, changes: readonly OwnChange[]): Workspace {
    return changes.reduce(
      (laid, change) => layChange(laid, change.member, change.payload, null),
      document,
    );
  }
}
