// The register's own state and actions beside the session: the layout (cards or grid), the
// question before "the rest Present", undo and redo of the session's marks, the learner
// search, the grid's focused cell, and marks put right. It draws nothing; the register's
// components read `state` and call the actions, and so can a test.
//
// Every mark goes through the session (which queues it in turn with the card saves and lays
// it over the page's document); the session tells this model what it queued, with the
// queue's answer, and that answer is what an undo hands back to the host. The focused
// learner and cell are exposed (`focusedLearner`) for panels that show a learner's history.

import { errorText, HostCommand, invoke, type OfflineChange } from '../host';
import { reviewPageFromHost } from '../reviewList';
import { SaveRefused, type QueuedChanges, type Session } from '../session';
import {
  asEntry,
  attendancePayload,
  fullName,
  localDateText,
  textOf,
  type AttendanceStatus,
  type Entry,
} from '../workspace';
import { movedBy, withinGrid, type GridPosition } from './gridCursor';
import { matchLearners } from './learnerSearch';
import {
  markBook,
  markOf,
  markStateLabels,
  type MarkBook,
  type MarkInForce,
  type UnacceptedMark,
} from './marks';
import { learnersWithoutMark } from './restPresent';
import { schoolWeek, type SchoolDay } from './schoolWeek';
import { queuedFromHost, UndoHistory, type RegisterAction } from './undoHistory';

export type RegisterLayout = 'cards' | 'grid';

/** The start of the notice an undo gives while a Sync runs. */
export const undoWhileSyncing = 'Changes are being sent to Kelvora Cloud right now:';
/** What the host's refusal of a change a run is sending says (revert_offline_changes). */
const beingSentRefusal = 'is being sent to Kelvora Cloud right now';

/** Where the layout choice is remembered on this computer. */
export const LAYOUT_STORAGE_KEY = 'kelvora.register.layout';

export interface RegisterState {
  readonly layout: RegisterLayout;
  /** "The rest Present" waits for an answer: how many learners it would mark. */
  readonly confirmingRest: number | null;
  readonly searchOpen: boolean;
  readonly query: string;
  /** The learner the search made current in the cards (recorded or not), or null. */
  readonly chosenLearnerId: unknown;
  readonly cursor: GridPosition;
  /** What Undo would take back, for its button; null when there is nothing. */
  readonly undoLabel: string | null;
  readonly redoLabel: string | null;
  /** Changes the cloud refused or questioned, shown on their cells. */
  readonly unaccepted: readonly UnacceptedMark[];
  /** A refusal to show in the register (a day that cannot be marked), or empty. */
  readonly refusal: string;
  /** An undo, redo or batch is on its way to the host. */
  readonly busy: boolean;
}

type HostInvoke = typeof invoke;

const statusLabel = (status: string) => status.charAt(0).toUpperCase() + status.slice(1);

/** How a mark in force reads: "present (waiting to sync)". */
export function describeMark(mark: MarkInForce): string {
  return `${mark.status} (${markStateLabels[mark.state]})`;
}

export class RegisterModel {
  private current: RegisterState;
  private readonly listeners = new Set<() => void>();
  private readonly history = new UndoHistory();
  /** A redo is queuing its changes: what the session reports is that redo, not a new action. */
  private redoing: RegisterAction | null = null;
  private bookCache: { key: readonly unknown[]; book: MarkBook } | null = null;
  private readonly stopListening: () => void;

  constructor(
    private readonly session: Session,
    private readonly host: HostInvoke = invoke,
    private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeStorage(),
    private readonly today: () => string = () => localDateText(),
  ) {
    const stored = storage?.getItem(LAYOUT_STORAGE_KEY);
    this.current = {
      layout: stored === 'grid' ? 'grid' : 'cards',
      confirmingRest: null,
      searchOpen: false,
      query: '',
      chosenLearnerId: null,
      cursor: { row: 0, column: 0 },
      undoLabel: null,
      redoLabel: null,
      unaccepted: [],
      refusal: '',
      busy: false,
    };
    this.stopListening = session.onQueued((queued) => this.queued(queued));
    if (this.current.layout === 'grid') {
      this.current = { ...this.current, cursor: { row: 0, column: this.registerColumn() } };
    }
  }

  get state(): RegisterState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dispose(): void {
    this.stopListening();
  }

  // ---- What the views read ----------------------------------------------------------------

  /** The grid's columns: the school days of the week holding the register date. */
  get week(): SchoolDay[] {
    const { attendanceDate } = this.session.state;
    return schoolWeek(attendanceDate, this.today(), this.session.scope.activeTerm);
  }

  /** The marks in force for the week's days (and the register date), from the scoped document. */
  get book(): MarkBook {
    const { workspace, classId, armId, attendanceDate } = this.session.state;
    const dates = [...new Set([attendanceDate, ...this.week.map((day) => day.date)])];
    const key = [workspace, classId, armId, dates.join(), this.current.unaccepted] as const;
    const cached = this.bookCache;
    if (cached !== null && cached.key.every((value, index) => value === key[index])) {
      return cached.book;
    }
    const book = markBook(workspace, classId, armId, dates, this.current.unaccepted);
    this.bookCache = { key, book };
    return book;
  }

  markFor(learner: Entry, date: string): MarkInForce | undefined {
    return markOf(this.book, learner.id, date);
  }

  /** The learners "the rest Present" would mark now. */
  get restToMark(): Entry[] {
    return learnersWithoutMark(
      this.session.scope.students,
      this.book,
      this.session.state.attendanceDate,
    );
  }

  /** The learner in focus: the grid's focused row, or the one the search chose. */
  get focusedLearner(): Entry | undefined {
    const students = this.session.scope.students;
    if (this.current.layout === 'grid') return students[this.current.cursor.row];
    return students.find((student) => student.id === this.current.chosenLearnerId);
  }

  get matches(): Entry[] {
    return matchLearners(this.session.scope.students, this.current.query);
  }

  // ---- Layout and search ------------------------------------------------------------------

  setLayout(layout: RegisterLayout): void {
    try {
      this.storage?.setItem(LAYOUT_STORAGE_KEY, layout);
    } catch {
      // A full or refused storage only means the choice is not remembered.
    }
    // The grid opens on the register date's column of the row in focus.
    const cursor = { row: this.current.cursor.row, column: this.registerColumn() };
    this.set({ layout, refusal: '', cursor: layout === 'grid' ? cursor : this.current.cursor });
    if (layout === 'grid') void this.readUnaccepted();
  }

  openSearch(query = ''): void {
    this.set({ searchOpen: true, query });
  }

  setQuery(query: string): void {
    this.set({ query });
  }

  closeSearch(): void {
    this.set({ searchOpen: false, query: '' });
  }

  /** Makes `learner` current: the card shows them, the grid focuses their row. */
  choose(learner: Entry): void {
    const row = this.session.scope.students.indexOf(learner);
    const cursor = row < 0 ? this.current.cursor : { row, column: this.registerColumn() };
    this.set({ searchOpen: false, query: '', chosenLearnerId: learner.id, cursor, refusal: '' });
  }

  /** Back to the register's own order of learners. */
  clearChoice(): void {
    this.set({ chosenLearnerId: null });
  }

  // ---- Grid -------------------------------------------------------------------------------

  moveCursor(key: string, ctrl: boolean, pageRows: number): boolean {
    const size = this.gridSize(pageRows);
    const moved = movedBy(key, ctrl, this.cursorInGrid(pageRows), size);
    if (moved === null) return false;
    this.set({ cursor: moved, refusal: '' });
    return true;
  }

  focusCell(position: GridPosition): void {
    this.set({ cursor: position, refusal: '' });
  }

  /** The cursor kept inside the grid as it now is. */
  cursorInGrid(pageRows = 10): GridPosition {
    return withinGrid(this.current.cursor, this.gridSize(pageRows)) ?? { row: 0, column: 0 };
  }

  /** P, A or E in the grid: marks the focused cell and moves down; refuses a closed day. */
  async markCell(status: AttendanceStatus, pageRows: number): Promise<void> {
    const { row, column } = this.cursorInGrid(pageRows);
    const learner = this.session.scope.students[row];
    const day = this.week[column];
    if (learner === undefined || day === undefined) return;
    if (!day.markable) {
      this.set({ refusal: day.refusal ?? '' });
      return;
    }
    this.moveCursor('ArrowDown', false, pageRows);
    await this.mark(learner, day.date, status);
  }

  // ---- Marks --------------------------------------------------------------------------------

  /**
   * Queues `status` for `learner` on `date`. A learner already marked for the date has the
   * mark replaced (a waiting change in place, a cloud mark by a new change), and the notice
   * names what was replaced. Refusals show in the notice.
   */
  async mark(learner: Entry, date: string, status: AttendanceStatus): Promise<void> {
    const refusal = this.dayRefusal(date);
    if (refusal !== null) {
      this.set({ refusal });
      return;
    }
    const before = this.markFor(learner, date);
    const payload = attendancePayload(this.session.state.workspace, learner, date, status);
    const name = fullName(learner);
    try {
      await this.session.queueAttendanceChanges([payload], (shortId) =>
        before === undefined
          ? `${name} marked ${status} for ${date}. Saved locally as ${shortId} and queued safely.`
          : `${name} marked ${status} for ${date}, replacing ${describeMark(before)}. Saved locally as ${shortId} and queued safely.`,
      );
      this.set({ chosenLearnerId: null, refusal: '' });
    } catch (reason) {
      this.session.say(`${name} was not queued: ${refusedText(reason)}`);
    }
  }

  // ---- The rest Present ---------------------------------------------------------------------

  /** Shift+P or the button: asks first, naming how many learners would be marked. */
  askRestPresent(): void {
    const refusal = this.dayRefusal(this.session.state.attendanceDate);
    if (refusal !== null) {
      this.session.say(refusal);
      return;
    }
    const count = this.restToMark.length;
    if (count === 0) {
      this.session.say(
        `Every learner in focus already has a mark for ${this.session.state.attendanceDate}.`,
      );
      return;
    }
    this.set({ confirmingRest: count });
  }

  cancelRestPresent(): void {
    this.set({ confirmingRest: null });
  }

  /** Queues Present, in one call, for every learner in focus who has no mark for the date. */
  async confirmRestPresent(): Promise<void> {
    this.set({ confirmingRest: null });
    const { workspace, attendanceDate } = this.session.state;
    const learners = this.restToMark; // read again: marks may have come in meanwhile
    if (learners.length === 0) return;
    const payloads = learners.map((learner) =>
      attendancePayload(workspace, learner, attendanceDate, 'present'),
    );
    const count = learners.length;
    this.set({ busy: true });
    try {
      await this.session.queueAttendanceChanges(
        payloads,
        () =>
          `${count} ${count === 1 ? 'learner' : 'learners'} marked present for ${attendanceDate}. Saved locally and queued safely.`,
      );
    } catch (reason) {
      this.session.say(`No learner was marked present: ${refusedText(reason)}`);
    } finally {
      this.set({ busy: false });
    }
  }

  // ---- Undo and redo ------------------------------------------------------------------------

  /** Takes back the session's last action in one call; the host refuses a delivered one. */
  async undo(): Promise<void> {
    const action = this.history.last;
    if (action === undefined || this.current.busy) return;
    // A Sync (the user's or the automatic one) may be sending the change: the undo waits for
    // the user to try again once it has ended, and the action stays to be undone then.
    if (this.session.state.syncing) {
      this.session.say(`${undoWhileSyncing} ${action.label} can be undone once it has ended.`);
      return;
    }
    this.set({ busy: true });
    let notice: string;
    try {
      await this.host(HostCommand.revertOfflineChanges, {
        changes: action.queued.map((change) => ({ ...change })),
      });
      this.history.undid();
      notice = `Undone: ${action.label}.`;
    } catch (reason) {
      // A change the cloud has (or re-recorded since) can never be taken back: it leaves the
      // history, so the next undo reaches the action before it. One that a run is sending
      // right now stays: the run may fail and leave it waiting.
      const text = errorText(reason);
      if (!text.includes(beingSentRefusal)) this.history.dropLast();
      notice = `Could not undo ${action.label}: ${text}`;
    }
    this.set({ busy: false, ...this.historyLabels() });
    // The load sequence brings the document and counts without the change (a local change:
    // the cloud is only checked, unless its copy is due); the notice then says what the undo
    // did (the load's own notice would hide it).
    await this.session.requestLoadAfterChange();
    this.session.say(notice);
  }

  /** Queues the last undone action's changes again. */
  async redo(): Promise<void> {
    const action = this.history.nextRedo;
    if (action === undefined || this.current.busy) return;
    this.set({ busy: true });
    this.redoing = action;
    try {
      await this.session.queueAttendanceChanges(
        action.changes.map((change) => change.payload),
        () => `Redone: ${action.label}.`,
      );
    } catch (reason) {
      this.session.say(`Could not redo ${action.label}: ${refusedText(reason)}`);
    } finally {
      this.redoing = null;
      this.set({ busy: false, ...this.historyLabels() });
    }
  }

  /** Reads the changes the cloud refused or questioned, to show them on the grid. */
  async readUnaccepted(): Promise<void> {
    try {
      const page = reviewPageFromHost(
        await this.host(HostCommand.listOfflineChanges, { states: ['REJECTED', 'CONFLICT'] }),
      );
      const unaccepted: UnacceptedMark[] = page.changes
        .filter((change) => change.entityType === 'attendance')
        .map((change) => ({
          state: change.state === 'CONFLICT' ? 'questioned' : 'refused',
          payload: asEntry(change.payload),
        }));
      this.set({ unaccepted });
    } catch {
      this.set({ unaccepted: [] });
    }
  }

  // ---- Internals ----------------------------------------------------------------------------

  /** What the session queued: attendance becomes an action that can be undone. */
  private queued({ changes, answer }: QueuedChanges): void {
    if (changes.some((change) => change.entityType !== 'attendance')) return;
    const queued = queuedFromHost(answer, changes.length);
    if (queued === null) return;
    const redo = this.redoing;
    if (redo !== null) {
      this.history.redid({ ...redo, queued });
    } else {
      this.history.record({ label: this.labelOf(changes), changes, queued });
    }
    this.set({ chosenLearnerId: null, ...this.historyLabels() });
  }

  private labelOf(changes: readonly OfflineChange[]): string {
    if (changes.length > 1) {
      const date = textOf(changes[0].payload.attendance_date);
      return `${changes.length} marks for ${date}`;
    }
    const payload = changes[0]?.payload ?? {};
    const learner = this.session.scope.students.find(
      (student) => student.id === payload.student_id,
    );
    const name = learner === undefined ? 'a learner' : fullName(learner);
    return `${statusLabel(textOf(payload.status))} for ${name} on ${textOf(payload.attendance_date)}`;
  }

  private historyLabels(): Pick<RegisterState, 'undoLabel' | 'redoLabel'> {
    return {
      undoLabel: this.history.last?.label ?? null,
      redoLabel: this.history.nextRedo?.label ?? null,
    };
  }

  private dayRefusal(date: string): string | null {
    const day = schoolWeek(date, this.today(), this.session.scope.activeTerm).find(
      (entry) => entry.date === date,
    );
    if (day !== undefined) return day.refusal;
    // A Saturday or Sunday: only the future and the term limit it, as in the date field.
    return date > this.today() ? `${date} is in the future and cannot be marked yet.` : null;
  }

  private registerColumn(): number {
    const index = this.week.findIndex((day) => day.date === this.session.state.attendanceDate);
    return index < 0 ? 0 : index;
  }

  private gridSize(pageRows: number) {
    return { rows: this.session.scope.students.length, columns: this.week.length, pageRows };
  }

  private set(patch: Partial<RegisterState>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

function refusedText(reason: unknown): string {
  return reason instanceof SaveRefused ? reason.reason : errorText(reason);
}

/** The page's local storage, or none where the web view refuses it. */
function safeStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
