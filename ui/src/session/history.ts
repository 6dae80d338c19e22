// The History panel as the session keeps it: which mark it shows, and what the host told of
// it. Reading needs no connection (`mark_history` reads the vault only). The panel opens once
// the read has answered, complete, so nothing in it moves after it shows. Of two reads for
// different marks, only the later one opens; a close while a read is out keeps it shut.

import { errorText, HostCommand, type HostInvoke } from '../host';
import { historyFromHost, type HistoryRequest, type MarkHistory } from '../markHistory';
import type { StateStore } from './state';

export interface HistoryPanel {
  readonly request: HistoryRequest;
  /** null when the read failed (`error` says why). */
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
    let panel: HistoryPanel;
    try {
      const answer = await this.host(HostCommand.markHistory, request.key);
      panel = { request, history: historyFromHost(answer), error: null };
    } catch (reason) {
      panel = { request, history: null, error: errorText(reason) };
    }
    if (read === this.reads) this.store.set({ history: panel });
  }

  close(): void {
    this.reads += 1;
    this.store.set({ history: null });
  }
}
