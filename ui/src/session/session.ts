// The interface's session: the actions that change the page's state (the load sequence,
// sign-in, Refresh, Sync, Sign out, the two saves and the plain choices), composed of small
// models, each in its own file:
//   state.ts         the state record and its store (with the automatic choice of a lone class)
//   heldDocument.ts  the document the page holds (one class), how it is read, and the page's
//                    own changes laid over it
//   overlay.ts       what a document read for one class holds; how a queued change is laid over
//   loadScheduler.ts when the load sequence runs (one at a time, after a pause behind changes)
//   refreshClock.ts  whether the load sequence asks the cloud for the workspace
//   saveQueue.ts     saves one at a time, in order
//   review.ts        the review list of the Sync Centre and the sign-out question
//   scope.ts         what the views need of the document for the chosen class and arm
// It draws nothing: the Preact components read `state` and call the actions, and so can a
// keyboard handler or a test. One instance lives for the life of the page and is disposed with
// it. Everything runs on the page's single script thread; actions are async because host calls
// are, and never throw unless documented.

import {
  errorText,
  HostCommand,
  invoke,
  type HostInvoke,
  type LoginInput,
  type OfflineChange,
} from '../host';
import { reviewRow, type ReviewRow } from '../reviewList';
import { defaultStatus, statusFromHost, unsentChanges } from '../status';
import type { ViewKey } from '../views';
import {
  asEntry,
  attendancePayload,
  fullName,
  listOf,
  remainingLearners,
  scorePayload,
  textOf,
  type AttendanceStatus,
  type Entry,
  type Workspace,
} from '../workspace';
import type { HistoryRequest } from '../markHistory';
import { weekRange } from '../register/schoolWeek';
import { AutoSync } from './autoSync';
import { HistoryModel } from './history';
import { HeldDocument, sameScope, type Read } from './heldDocument';
import { LOAD_PAUSE_AFTER_CHANGES_MS, LoadScheduler } from './loadScheduler';
import { NO_DATES, sameDocument, type ChangeMember, type ReadScope } from './overlay';
import { RefreshClock } from './refreshClock';
import { ReviewModel } from './review';
import { SaveQueue, SaveRefused } from './saveQueue';
import { ScopeView, type Scope } from './scope';
import { notices, otherAccountChangesWaiting, StateStore, type SessionState } from './state';
import { outcomeText, progressText, runSyncBatches, type SyncOutcome } from './syncRun';
import { TodayConfirmation } from './todayConfirmation';

const noArguments = {};
const dateNotConfirmed = 'Not recorded: the date was not confirmed.';

/** Changes the page has queued in one call, with the queue's answer (see host.ts). */
export interface QueuedChanges {
  readonly changes: readonly OfflineChange[];
  readonly answer: unknown;
  /** The notice that told the teacher what was done. */
  readonly notice: string;
}

export interface SessionOptions {
  /** The pause after queued changes before their load sequence; 0 runs it at once. */
  loadPauseAfterChangesMs?: number;
}

/**
 * Why a load sequence runs: start and sign-in ask the cloud for the workspace; a saved change,
 * and Refresh and Sync once their own refresh has been made, read the local copy and ask only
 * when the last refresh is old.
 */
type LoadRequest = 'refresh' | 'afterChange';

const NO_CLASS: ReadScope = Object.freeze({ classId: '', armId: '', from: null, to: null });

/** Choices that move the register date to another week, and the class and arm chosen then. */
interface DateMove {
  readonly classId: string;
  readonly armId: string;
  readonly choices: Partial<SessionState> & { attendanceDate: string };
}

/**
 * The scope read for a class, arm and register date: the class and arm, and the week of the
 * date (Monday to Sunday: every date the register draws). No class holds no attendance, so it
 * names no range; a register date that is not a date draws none, so its range keeps none.
 */
function scopeOf(classId: string, armId: string, attendanceDate: string): ReadScope {
  if (classId === '') return { ...NO_CLASS, armId };
  return { classId, armId, ...(weekRange(attendanceDate) ?? NO_DATES) };
}

export class Session {
  private readonly store: StateStore;
  private readonly held: HeldDocument;
  private readonly loads: LoadScheduler<LoadRequest>;
  private readonly saves = new SaveQueue();
  private readonly reviewList: ReviewModel;
  private readonly scopeView = new ScopeView();
  private readonly historyModel: HistoryModel;
  private readonly autoSync: AutoSync;
  private readonly today: TodayConfirmation;
  private readonly refreshClock = new RefreshClock();
  private reviewDocument: {
    workspace: Workspace;
    learners: readonly Entry[];
    document: Workspace;
  } | null = null;
  /** The scope the page last asked the host for. */
  private askedScope: ReadScope = NO_CLASS;
  private signInsRunning = 0;
  /** The Sync that is running; a second request joins it rather than running beside it. */
  private syncRunning: Promise<SyncOutcome> | null = null;
  /** The Refresh that is running; joined in the same way. */
  private refreshRunning: Promise<void> | null = null;
  /** Counts sign-outs: a load that began before one brings a document that is gone. */
  private signOuts = 0;
  /** The move of the register date to another week, while that week is read; or null. */
  private dateMove: DateMove | null = null;
  private readonly queuedListeners = new Set<(queued: QueuedChanges) => void>();

  constructor(
    private readonly host: HostInvoke = invoke,
    today: Date = new Date(),
    options: SessionOptions = {},
  ) {
    this.store = new StateStore(today);
    this.held = new HeldDocument(host);
    this.loads = new LoadScheduler<LoadRequest>(
      (requests) => this.loadSequence(requests.includes('refresh')),
      options.loadPauseAfterChangesMs ?? LOAD_PAUSE_AFTER_CHANGES_MS,
    );
    this.historyModel = new HistoryModel(this.store, host);
    this.today = new TodayConfirmation(this.store);
    this.autoSync = new AutoSync({
      run: () => (this.syncRunning !== null ? Promise.resolve(null) : this.runSync()),
      note: (autoSyncNote) => this.store.set({ autoSyncNote }),
    });
    this.store.subscribe(() => this.autoSync.observe(this.store.state.status));
    this.reviewList = new ReviewModel(this.store, host, () => this.loads.request('afterChange'));
    this.store.subscribe(() => this.followScope());
  }

  get state(): SessionState {
    return this.store.state;
  }

  /** Calls `listener` after every change of `state`; returns the call that stops it. */
  subscribe(listener: () => void): () => void {
    return this.store.subscribe(listener);
  }

  /**
   * Calls `listener` with every set of changes the page queues, as soon as the queue has
   * answered (the register keeps them to undo); returns the call that stops it.
   */
  onQueued(listener: (queued: QueuedChanges) => void): () => void {
    this.queuedListeners.add(listener);
    return () => this.queuedListeners.delete(listener);
  }

  /** Shows `notice` in the notice line. */
  say(notice: string): void {
    this.store.set({ notice });
  }

  /** The scope's learners, subjects and records, recomputed only when its inputs change. */
  get scope(): Scope {
    return this.scopeView.of(this.store.state);
  }

  /** Ends what the session would still start on its own (a load waiting behind changes). */
  dispose(): void {
    this.loads.dispose();
    this.autoSync.dispose();
  }

  // ---- Load sequence --------------------------------------------------------------------

  /**
   * Asks for the load sequence, with a refresh from the cloud, and resolves when a run that
   * started after the request has finished. Never rejects.
   */
  requestLoad(): Promise<void> {
    return this.loads.request('refresh');
  }

  /**
   * Asks for the load sequence after a change made on this computer (or a refresh just made):
   * the local copy and the status, with the cloud asked for the workspace only when the last
   * refresh is old. Resolves as `requestLoad` does.
   */
  requestLoadAfterChange(): Promise<void> {
    return this.loads.request('afterChange');
  }

  /**
   * The load sequence: the local workspace for the chosen scope and the status at once; then
   * the cloud: a refresh when one is wanted, the local copy is missing, or the last refresh is
   * older than the clock allows, else only a check that the cloud is reachable. Whichever
   * cloud call it makes decides `online`.
   */
  private async loadSequence(refreshWanted: boolean): Promise<void> {
    const signOutsAtStart = this.signOuts;
    const scope = this.chosenScope();
    this.askedScope = scope;
    const [local, hostStatus] = await Promise.all([
      this.held.readLocal(scope),
      this.host(HostCommand.desktopStatus, noArguments).then(statusFromHost, () => defaultStatus),
    ]);
    if (this.signOuts !== signOutsAtStart) return;
    if (local !== null) this.show(local);
    if (this.reviewList.shown) await this.reviewList.read();

    if (!refreshWanted && local !== null && !this.refreshClock.due()) {
      const reachable = await this.host(HostCommand.checkConnection, noArguments).then(
        (answer) => answer === true,
        () => false,
      );
      if (this.signOuts !== signOutsAtStart) return;
      this.store.set({
        status: { ...hostStatus, online: reachable },
        notice: reachable ? notices.synchronized : notices.offline,
      });
      return;
    }

    let refreshed: Read;
    try {
      refreshed = await this.held.refresh(this.chosenScope());
    } catch {
      if (this.signOuts !== signOutsAtStart) return;
      this.store.set({
        status: { ...hostStatus, online: false },
        notice: local !== null ? notices.offline : notices.signInOnce,
      });
      return;
    }
    if (this.signOuts !== signOutsAtStart) return;
    this.refreshClock.succeeded();
    this.store.set({
      ...this.shownAfterRefresh(refreshed),
      status: { ...hostStatus, online: true },
      notice: notices.synchronized,
    });
  }

  /** The class, arm and week chosen now, as the host is asked for them. */
  private chosenScope(): ReadScope {
    const { classId, armId, attendanceDate } = this.store.state;
    return scopeOf(classId, armId, attendanceDate);
  }

  /**
   * Asks the host for the chosen class whenever the choice changes while a workspace is held
   * (the class bar, "Record again", the automatic choice of a teacher's only class), and for
   * the week when the register date moves to another one; a date inside the week reads
   * nothing.
   */
  private followScope(): void {
    if (this.store.state.workspace === null) return;
    const move = this.dateMove;
    if (move !== null) {
      const { classId, armId } = this.store.state;
      if (classId === move.classId && armId === move.armId) return; // its read is under way
      // Another class or arm chosen meanwhile: the date moves now, and that scope is read.
      this.dateMove = null;
      this.store.set({ attendanceDate: move.choices.attendanceDate });
      return;
    }
    const scope = this.chosenScope();
    if (sameScope(scope, this.askedScope)) return;
    this.askedScope = scope;
    const signOutsAtStart = this.signOuts;
    void this.held.readLocal(scope).then((read) => {
      if (read !== null && this.signOuts === signOutsAtStart) this.show(read);
    });
  }

  /** Shows a read for the scope chosen now; a read for an earlier choice is dropped. */
  private show(read: Read): void {
    if (read.document === null || !sameScope(read.scope, this.chosenScope())) return;
    this.store.set({ workspace: this.accepted({ ...read, document: read.document }) });
  }

  /** The workspace a refresh leaves: none when the cloud sent none. */
  private shownAfterRefresh(read: Read): Partial<SessionState> {
    if (read.document === null) return { workspace: null };
    if (!sameScope(read.scope, this.chosenScope())) return {};
    return { workspace: this.accepted({ ...read, document: read.document }) };
  }

  /**
   * The document to show for a read: the one shown already when the read brings the same
   * values, which is what a load after marks brings (the page has laid its marks over already).
   * The views then derive nothing again from a class of every school day.
   */
  private accepted(read: Read & { document: Workspace }): Workspace {
    const document = this.held.accept(read);
    const shown = this.store.state.workspace;
    return shown !== null && sameDocument(shown, document) ? shown : document;
  }

  // ---- Frame actions --------------------------------------------------------------------

  async signIn(switchAccount = false): Promise<void> {
    this.signInsRunning += 1;
    this.store.set({ signingIn: true, switchAccountQuestion: null });
    try {
      this.store.set({ notice: notices.authorizing });
      // The sign-in answers the chosen class as a read of it would, never the school.
      const scope = this.chosenScope();
      let workspace: Workspace | null;
      try {
        workspace = await this.held.signIn(scope, (read) =>
          this.host(HostCommand.desktopLogin, {
            input: { ...this.state.loginFields },
            ...(switchAccount ? { switch_account: true } : {}),
            ...read,
          }),
        );
      } catch (reason) {
        const message = errorText(reason);
        const asks = message.startsWith(otherAccountChangesWaiting);
        this.store.set({ notice: message, switchAccountQuestion: asks ? message : null });
        return;
      }
      this.askedScope = scope;
      this.store.set({
        workspace,
        loginFields: { ...this.state.loginFields, password: '' },
      });
      await this.requestLoad();
      this.store.set({ notice: notices.ready });
      this.autoSync.reset();
    } finally {
      this.signInsRunning -= 1;
      if (this.signInsRunning === 0) this.store.set({ signingIn: false });
    }
  }

  /**
   * The Refresh action: joins the Refresh already running, if any, so that asking again while
   * the school is still arriving does not download it a second time beside the first.
   */
  refresh(): Promise<void> {
    if (this.refreshRunning === null) {
      this.refreshRunning = this.runRefresh().finally(() => {
        this.refreshRunning = null;
      });
    }
    return this.refreshRunning;
  }

  private async runRefresh(): Promise<void> {
    let refreshed: Read;
    try {
      refreshed = await this.held.refresh(this.chosenScope());
    } catch (reason) {
      this.store.set({ notice: errorText(reason) });
      return;
    }
    this.refreshClock.succeeded();
    this.store.set(this.shownAfterRefresh(refreshed));
    // The refresh has just been made: the load sequence brings the status and checks the
    // cloud, without downloading the workspace a second time.
    await this.requestLoadAfterChange();
  }

  /** The Sync action: joins the Sync already running, if any. */
  async sync(): Promise<void> {
    const outcome = await (this.syncRunning ?? this.runSync());
    if (outcome.kind !== 'failed') this.autoSync.reset();
  }

  /**
   * Sends batch after batch until nothing waits or one fails, showing its progress, then
   * refreshes and ends with one summary; the load sequence follows.
   */
  private runSync(): Promise<SyncOutcome> {
    const run = (async () => {
      this.store.set({ syncing: true });
      try {
        // The frame's notice says how far the run has come; the Sync Centre shows it too.
        const outcome = await runSyncBatches(this.host, this.state.status.pending, (progress) =>
          this.store.set({ syncProgress: progress, notice: progressText(progress) }),
        );
        if (outcome.kind !== 'failed') {
          try {
            await this.held.refresh(this.chosenScope());
            this.refreshClock.succeeded();
          } catch {
            // The load sequence that follows tells whether the cloud can be reached.
          }
        }
        const summary = outcomeText(outcome);
        this.store.set({
          notice: summary,
          syncSummary: outcome.kind === 'nothing' ? this.state.syncSummary : summary,
          syncProgress: null,
        });
        // After the refresh above (or a failed run, which changed nothing in the cloud's copy
        // of the workspace), the load sequence asks the cloud for it only when it is due.
        await this.requestLoadAfterChange();
        return outcome;
      } finally {
        this.syncRunning = null;
        this.store.set({ syncing: false, syncProgress: null });
      }
    })();
    this.syncRunning = run;
    return run;
  }

  /** The Sync Centre's setting "Sync automatically when online", kept in the vault. */
  async setAutoSync(enabled: boolean): Promise<void> {
    try {
      await this.host(HostCommand.setAutoSync, { enabled });
    } catch (reason) {
      this.store.set({ notice: errorText(reason) });
      return;
    }
    this.store.set({ status: { ...this.state.status, auto_sync: enabled } });
    this.autoSync.reset();
  }

  // ---- History --------------------------------------------------------------------------

  /** Opens the History panel on one learner's mark for one date (works offline). */
  openHistory(request: HistoryRequest): Promise<void> {
    return this.historyModel.open(request);
  }

  closeHistory(): void {
    this.historyModel.close();
  }

  /** The answer to the question asked before a mark for "today" on a clock a day off. */
  answerToday(allowed: boolean): void {
    this.today.answer(allowed);
  }

  /** The answer to the switch-account question: sign in anyway, leaving those changes unsent. */
  confirmSwitchAccount(): Promise<void> {
    return this.signIn(true);
  }

  cancelSwitchAccount(): void {
    this.store.set({ switchAccountQuestion: null });
  }

  /** The avatar button: asks first when changes that only this computer holds would be lost. */
  async requestSignOut(): Promise<void> {
    if (unsentChanges(this.state.status) > 0) {
      // The question opens with its list already read, so nothing in it moves once shown.
      await this.reviewList.read();
      this.store.set({ confirmingSignOut: true });
    } else {
      void this.signOut();
    }
  }

  cancelSignOut(): void {
    this.store.set({ confirmingSignOut: false });
  }

  /**
   * Signs out without asking. A refused local sign-out (the keyring could not forget the
   * sign-in, say) changes nothing here and shows the host's reason.
   */
  async signOut(): Promise<void> {
    this.store.set({ confirmingSignOut: false });
    try {
      await this.host(HostCommand.localLogout, noArguments);
    } catch (reason) {
      this.store.set({ notice: errorText(reason) });
      return;
    }
    this.signOuts += 1;
    this.dateMove = null;
    this.loads.cancelPaused();
    this.held.forget();
    this.reviewList.forget();
    this.refreshClock.forget();
    this.askedScope = NO_CLASS;
    this.store.set({
      workspace: null,
      view: 'home',
      classId: '',
      armId: '',
      ...ReviewModel.cleared,
      recordingAgain: null,
      history: null,
      syncSummary: null,
      autoSyncNote: null,
    });
    await this.requestLoad();
  }

  // ---- Review list ----------------------------------------------------------------------

  /**
   * The document the review list names its learners from: the held class's, with the learners
   * of the other classes it lists.
   */
  get reviewWorkspace(): Workspace | null {
    const { workspace, reviewLearners } = this.store.state;
    if (workspace === null || reviewLearners.length === 0) return workspace;
    const cached = this.reviewDocument;
    if (cached?.workspace === workspace && cached.learners === reviewLearners) {
      return cached.document;
    }
    const document = { ...workspace, students: [...listOf(workspace.students), ...reviewLearners] };
    this.reviewDocument = { workspace, learners: reviewLearners, document };
    return document;
  }

  async readReview(): Promise<void> {
    await this.reviewList.read();
  }

  showMoreReview(): Promise<void> {
    return this.reviewList.showMore();
  }

  recordAgain(row: ReviewRow): void {
    const choices = ReviewModel.recordAgain(row);
    if (choices === null) return;
    if (choices.attendanceDate === undefined) this.store.set(choices);
    else this.moveTo({ ...choices, attendanceDate: choices.attendanceDate });
  }

  requestDiscard(row: ReviewRow): Promise<void> {
    return this.reviewList.requestDiscard(row, (change) => reviewRow(this.reviewWorkspace, change));
  }

  cancelDiscard(): void {
    this.reviewList.cancelDiscard();
  }

  confirmDiscard(): Promise<void> {
    return this.reviewList.confirmDiscard();
  }

  // ---- Saves ----------------------------------------------------------------------------

  /**
   * Queues one attendance mark for the register's date. Resolves as soon as the queue has
   * answered and the mark is laid over the page's document (so the register moves on); the
   * load sequence then runs behind it. Saves run one at a time in the order they were made.
   * A choice made while earlier saves were still waiting was made on a card the page had not
   * yet moved past: when its turn comes and its learner has been recorded by then, it goes to
   * the register's current learner instead (none when the register is complete). Rejects
   * with a `SaveRefused` when the queue refused it, or when an earlier save was refused while
   * this one waited (it is then not queued either, so the refused learner stays current).
   */
  recordAttendance(learner: Entry, mark: AttendanceStatus): Promise<void> {
    const { status, attendanceDate } = this.state;
    return this.today.inTurn(
      status,
      [attendanceDate],
      () => this.recordInTurn(learner, mark),
      () => new SaveRefused(learner, dateNotConfirmed),
    );
  }

  private recordInTurn(learner: Entry, mark: AttendanceStatus): Promise<void> {
    const behindOthers = this.saves.waiting > 0;
    return this.saves.inTurn(learner, async () => {
      const target = behindOthers ? this.registerTarget(learner) : learner;
      if (target === undefined) return;
      const { workspace, attendanceDate } = this.state;
      const payload = attendancePayload(workspace, target, attendanceDate, mark);
      await this.queueChange(
        'attendance',
        'attendance',
        payload,
        target,
        (shortId) =>
          `${fullName(target)} marked ${mark}. Saved locally as ${shortId} and queued safely.`,
      );
    });
  }

  /** Queues one draft score, as `recordAttendance` does, for exactly the learner given. */
  saveDraftScore(learner: Entry, subject: Entry, component: Entry, score: number): Promise<void> {
    return this.saves.inTurn(learner, async () => {
      const payload = scorePayload(this.state.workspace, learner, subject.id, component.id, score);
      await this.queueChange(
        'score',
        'scores',
        payload,
        learner,
        (shortId) =>
          `Draft score saved for ${fullName(learner)} as ${shortId}. Server rules apply when synchronized.`,
      );
    });
  }

  /** The register's learner for a choice made on `learner`'s card. */
  private registerTarget(learner: Entry): Entry | undefined {
    const { students, recordedForDate } = this.scope;
    if (!recordedForDate.has(learner.id)) return learner;
    return remainingLearners(students, recordedForDate)[0];
  }

  /**
   * Queues several attendance changes in one call, all or none, in turn with the saves, and
   * lays them over the page's document as one step. Rejects with a `SaveRefused` (for no
   * learner in particular) carrying the host's message when the queue refused them.
   */
  queueAttendanceChanges(
    payloads: readonly Record<string, unknown>[],
    noticeFor: (shortId: string) => string,
  ): Promise<void> {
    const dates = payloads.map((payload) => textOf(payload.attendance_date));
    return this.today.inTurn(
      this.state.status,
      dates,
      () =>
        this.saves.inTurn({}, () =>
          this.queueChanges('attendance', 'attendance', payloads, {}, noticeFor),
        ),
      () => new SaveRefused({}, dateNotConfirmed),
    );
  }

  /** Queues one change; see `queueChanges`. */
  private queueChange(
    entityType: 'attendance' | 'score',
    member: ChangeMember,
    payload: Record<string, unknown>,
    learner: Entry,
    noticeFor: (shortId: string) => string,
  ): Promise<void> {
    return this.queueChanges(entityType, member, [payload], learner, noticeFor);
  }

  /**
   * Queues changes in one call (queue_offline_changes: all or none); once the queue has
   * answered, lays them over the page's document, shows the notice made from the first eight
   * characters of the first operation id (in one change of the state, so the next learner is
   * drawn once), tells the `onQueued` listeners and asks for a load sequence once changes
   * pause.
   */
  private async queueChanges(
    entityType: 'attendance' | 'score',
    member: ChangeMember,
    payloads: readonly Record<string, unknown>[],
    learner: Entry,
    noticeFor: (shortId: string) => string,
  ): Promise<void> {
    const place = this.held.nextPlace();
    const changes: OfflineChange[] = payloads.map((payload) => ({
      entityType,
      entityId: null,
      action: 'upsert',
      baseVersion: 0,
      payload,
    }));
    let answer: unknown;
    try {
      answer = await this.host(HostCommand.queueOfflineChanges, { changes });
    } catch (reason) {
      throw new SaveRefused(learner, errorText(reason));
    }
    const firstId = listOf(asEntry(answer).changes)[0]?.operationId;
    const notice = noticeFor(textOf(firstId).slice(0, 8));
    const { workspace } = this.state;
    let grown = workspace;
    for (const payload of payloads) grown = this.held.queued(grown, place, member, payload);
    if (payloads.length === 1 && workspace !== null && grown !== null && grown !== workspace) {
      this.scopeView.noteGrowth(grown, workspace, member, payloads[0]);
    }
    this.store.set({ workspace: grown, notice, recordingAgain: null });
    for (const listener of [...this.queuedListeners]) listener({ changes, answer, notice });
    this.loads.requestAfterPause('afterChange');
  }

  // ---- Plain choices --------------------------------------------------------------------

  /** Opening the Sync Centre reads its review list; leaving a view ends any "Record again". */
  setView(view: ViewKey): void {
    this.store.set({ view, recordingAgain: null });
    if (view === 'sync') void this.reviewList.read();
  }

  /** A new class starts with all of its arms. */
  chooseClass(classId: string): void {
    this.store.set({ classId, armId: '' });
  }

  chooseArm(armId: string): void {
    this.store.set({ armId });
  }

  setAttendanceDate(attendanceDate: string): void {
    this.moveTo({ attendanceDate });
  }

  /**
   * Makes `choices`, which move the register date (and may choose a class and arm). A date in
   * the week the page holds moves at once; one in another week moves once that week has been
   * read, together with it, so that no view draws a date whose marks the page does not hold
   * (the register would show it unmarked meanwhile, inviting marks over marks it holds). A
   * read that fails leaves the date where it was and says so. A later move or a sign-out
   * meanwhile drops the read; another class or arm chosen meanwhile moves the date at once.
   */
  private moveTo(choices: Partial<SessionState> & { attendanceDate: string }): void {
    const state = this.store.state;
    const { classId, armId } = { ...state, ...choices };
    const scope = scopeOf(classId, armId, choices.attendanceDate);
    if (state.workspace === null || sameScope(scope, this.held.scope)) {
      this.dateMove = null;
      this.store.set(choices);
      return;
    }
    const move: DateMove = { classId: state.classId, armId: state.armId, choices };
    this.dateMove = move;
    this.askedScope = scope;
    const signOutsAtStart = this.signOuts;
    void this.held.readLocal(scope).then((read) => {
      if (this.dateMove !== move || this.signOuts !== signOutsAtStart) return;
      this.dateMove = null;
      if (read === null || read.document === null) {
        this.askedScope = this.held.scope;
        this.say(
          `The marks of the week of ${choices.attendanceDate} could not be read from this ` +
            `computer, so the register stays on ${this.store.state.attendanceDate}.`,
        );
        return;
      }
      this.store.set({
        ...choices,
        workspace: this.accepted({ ...read, document: read.document }),
      });
    });
  }

  setLoginFields(update: LoginInput | ((fields: LoginInput) => LoginInput)): void {
    const loginFields = typeof update === 'function' ? update(this.state.loginFields) : update;
    this.store.set({ loginFields });
  }
}
