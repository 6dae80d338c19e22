// The History panel as the session keeps it: which mark it shows, and what the host told of
// it. Reading needs no connection (`mark_history` reads the vault only). A panel opened for
// another mark while a read is out shows only the later read.

import { errorText, HostCommand, type HostInvoke } from '../host';
import { historyFromHost, type HistoryRequest, type MarkHistory } from '../markHistory';
import type { StateStore } from './state';

export interface HistoryPanel {
  readonly request: HistoryRequest;
  /** null while the host is reading. */
  readonly history: MarkHistory | null;
  readonly error: string | null;
}

export class HistoryModel {
  private reads = 0;

  constructor(
    private readonly store: StateStore,
    private readonly host: HostInvoke,
  ) {}

  async open(request: HistoryRequest): Promise<void> {
    const read = ++this.reads;
    this.store.set({ history: { request, history: null, error: null } });
    let panel: HistoryPanel;
    try {
      const answer = await this.host(HostCommand.markHistory, request.key);
      panel = { request, history: historyFromHost(answer), error: null };
    } catch (reason) {
      panel = { request, history: null, error: errorText(reason) };
    }
    if (read === this.reads && this.store.state.history !== null) {
      this.store.set({ history: panel });
    }
  }

  close(): void {
    this.reads += 1;
    this.store.set({ history: null });
  }
}
