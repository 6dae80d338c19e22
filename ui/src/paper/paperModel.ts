// "Print or export" in the register: the panel that chooses the week or the month, and the two
// actions. Printing draws the sheet into the page (only the print style shows it; the screen
// stays as it is), waits until it is drawn and asks the host for the system's print dialog.
// Exporting hands the sheet's table to the host, which asks where to save it and writes the
// CSV file. Both read only what this computer holds, so both work offline. The page's document
// holds the week of the register date alone; the month is read from the host (a plain read of
// the class and arm over the month's school days, kept only while the panel is open) before
// the panel opens, so the panel shows both periods complete and what it counts is what prints.
// It draws nothing; RegisterPaper and PaperSheet read `state` and call the actions.

import { errorText, HostCommand, invoke, type HostInvoke } from '../host';
import type { Session } from '../session';
import { asEntry, asWorkspace, type Workspace } from '../workspace';
import {
  periodRange,
  registerSheet,
  sheetTable,
  type RegisterSheet,
  type SheetPeriod,
} from './registerSheet';

export interface PaperState {
  /** The panel that chooses the period is open. */
  readonly open: boolean;
  readonly period: SheetPeriod;
  /**
   * The month is being read before the panel opens ('read'), or a print or an export is with
   * the host (its dialog is open).
   */
  readonly busy: 'read' | 'print' | 'export' | null;
  /** The sheet drawn for the printer while a print runs, or null. */
  readonly printing: RegisterSheet | null;
}

/** Waits until what the page last set has been drawn (two frames: laid out, then painted). */
function afterNextDraw(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') {
      setTimeout(resolve, 0);
      return;
    }
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

/** The month read for the panel, and what it was read for. */
interface MonthRead {
  readonly key: string;
  readonly workspace: Workspace;
}

export class PaperModel {
  private current: PaperState = { open: false, period: 'week', busy: null, printing: null };
  private readonly listeners = new Set<() => void>();
  private month: MonthRead | null = null;

  constructor(
    private readonly session: Session,
    private readonly host: HostInvoke = invoke,
    private readonly now: () => Date = () => new Date(),
    private readonly drawn: () => Promise<void> = afterNextDraw,
  ) {}

  get state(): PaperState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * The sheet for the chosen class, arm, register date and period, as of now: the week from
   * the page's document, the month from the month read as the panel opened (its marks are
   * blank while none is held for the chosen class and month, which only happens while the
   * panel is closed).
   */
  sheet(period: SheetPeriod = this.current.period): RegisterSheet {
    const { workspace, classId, armId, attendanceDate } = this.session.state;
    const scope = this.session.scope;
    const month = this.month?.key === this.monthKey() ? this.month.workspace : null;
    return registerSheet({
      workspace: period === 'week' ? workspace : (month ?? { ...workspace, attendance: [] }),
      classId,
      armId,
      students: scope.students,
      date: attendanceDate,
      period,
      term: scope.activeTerm,
      now: this.now(),
    });
  }

  /**
   * Reads the month from the host, then opens the panel; the opener shows itself busy
   * meanwhile. A failed read says so and leaves the panel closed; a read overtaken by another
   * choice of class, arm or date opens nothing.
   */
  async open(): Promise<void> {
    if (this.current.busy !== null || this.current.open) return;
    const key = this.monthKey();
    const { classId, armId } = this.session.state;
    const range = periodRange(this.session.state.attendanceDate, 'month');
    this.set({ busy: 'read' });
    let workspace: Workspace | null;
    try {
      workspace = asWorkspace(
        await this.host(HostCommand.localWorkspace, { scope: { classId, armId, ...range } }),
      );
      if (workspace === null) throw 'the host did not answer with a workspace.';
    } catch (reason) {
      this.set({ busy: null });
      this.session.say(`The register's month could not be read: ${errorText(reason)}`);
      return;
    }
    if (key !== this.monthKey()) {
      this.set({ busy: null });
      return;
    }
    this.month = { key, workspace };
    this.set({ busy: null, open: true });
  }

  close(): void {
    if (this.current.busy !== null) return;
    this.month = null;
    this.set({ open: false });
  }

  setPeriod(period: SheetPeriod): void {
    this.set({ period });
  }

  /**
   * Prints the sheet through the system's print dialog, from the open panel; the notice says
   * how it went.
   */
  async print(): Promise<void> {
    if (this.current.busy !== null || !this.current.open) return;
    const sheet = this.sheet();
    this.set({ busy: 'print', printing: sheet });
    try {
      await this.drawn();
      const answer = asEntry(await this.host(HostCommand.printPage, { title: sheet.fileName }));
      if (answer.printed === true) {
        this.session.say(`${describe(sheet)} was sent to the printer.`);
        this.month = null;
        this.set({ open: false });
      } else {
        this.session.say('Printing was cancelled. Nothing was printed.');
      }
    } catch (reason) {
      this.session.say(`The register was not printed: ${errorText(reason)}`);
    } finally {
      this.set({ busy: null, printing: null });
    }
  }

  /**
   * Exports the sheet as CSV to the file the person picks, from the open panel; the notice
   * says how it went.
   */
  async exportCsv(): Promise<void> {
    if (this.current.busy !== null || !this.current.open) return;
    const sheet = this.sheet();
    this.set({ busy: 'export' });
    try {
      const answer = asEntry(
        await this.host(HostCommand.saveCsvFile, {
          fileName: sheet.fileName,
          rows: sheetTable(sheet),
        }),
      );
      if (answer.saved === true) {
        const name = typeof answer.fileName === 'string' ? answer.fileName : 'the file';
        this.session.say(`${describe(sheet)} was exported to ${name}.`);
        this.month = null;
        this.set({ open: false });
      } else {
        this.session.say('The export was cancelled. No file was written.');
      }
    } catch (reason) {
      this.session.say(`The register was not exported: ${errorText(reason)}`);
    } finally {
      this.set({ busy: null });
    }
  }

  /** What a month read is for: the class, the arm and the month of the register date. */
  private monthKey(): string {
    const { classId, armId, attendanceDate } = this.session.state;
    return JSON.stringify([classId, armId, periodRange(attendanceDate, 'month')]);
  }

  private set(patch: Partial<PaperState>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

/** "The register of JSS 1 A for December 2026". */
export function describe(sheet: RegisterSheet): string {
  const scope = [sheet.className, sheet.armName].filter((part) => part !== '').join(' ');
  const period =
    sheet.period === 'week'
      ? `the ${sheet.periodLabel.replace(/^Week/, 'week')}`
      : sheet.periodLabel;
  return `The register of ${scope || 'the class'} for ${period}`;
}
