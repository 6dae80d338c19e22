// The interface's session: the top-level state (workspace document, status record, notice,
// current view, working scope, register date, sign-in form) and every action that changes it —
// the load sequence, sign-in, Refresh, Sync, Sign out and the two saves. It draws nothing: the
// Preact components read `state` and call the actions, and so can a keyboard handler or a test.
// One instance lives for the life of the page. Everything runs on the page's single script
// thread; actions are async because host calls are, and never throw unless documented.
//
// Three rules keep quick entry quick on a large school:
// - One load sequence at a time. A request made while one runs asks for one more run after
//   it; every request made in the meantime is served by that single run.
// - A save moves the page on as soon as the queue has answered: the page lays the queued
//   change over its own copy of the document (as local_workspace lays waiting changes over
//   the cache) and lets the load sequence run behind it. Saves run one at a time, in order.
// - The page keeps the cached document between load sequences and names its version to
//   local_workspace, which then sends only the waiting changes while the cache is unchanged.

import { errorText, HostCommand, invoke, type LoginInput, type OfflineChange } from './host';
import {
  emptyReviewPage,
  REVIEW_PAGE_SIZE,
  reviewPageFromHost,
  type RecordAgain,
  type ReviewPage,
  type ReviewRow,
} from './reviewList';
import { defaultStatus, statusFromHost, unsentChanges, type StatusRecord } from './status';
import type { ViewKey } from './views';
import {
  activeTerm,
  armsOfClass,
  asEntry,
  asWorkspace,
  attendancePayload,
  choosableId,
  classesOf,
  fullName,
  isAdmin,
  listOf,
  localDateText,
  recordedForDate,
  remainingLearners,
  scorePayload,
  selectionRequired,
  studentsInFocus,
  subjectsInScope,
  textOf,
  type AttendanceStatus,
  type Entry,
  type Workspace,
} from './workspace';

export const notices = {
  preparing: 'Preparing your secure workspace...',
  synchronized: 'Workspace is synchronized with Kelvora Cloud.',
  offline: 'Offline Mode. Your saved work will synchronize when the service returns.',
  signInOnce: 'Sign in online once to prepare this computer.',
  authorizing: 'Authorizing this Windows device...',
  ready: 'This computer is ready for Kelvora Desktop.',
  syncedDefault: 'Queued work synchronized safely.',
  discarded: 'The change was discarded from this computer.',
} as const;

export interface SessionState {
  /** The workspace document last received; null selects the sign-in screen. */
  readonly workspace: Workspace | null;
  /** The status record last received, with `online` decided by the load sequence. */
  readonly status: StatusRecord;
  readonly notice: string;
  readonly view: ViewKey;
  readonly classId: string;
  readonly armId: string;
  readonly attendanceDate: string;
  readonly loginFields: LoginInput;
  /** The sign-out confirmation is open (changes that only this computer holds would be lost). */
  readonly confirmingSignOut: boolean;
  /** At least one sign-in call is in flight. */
  readonly signingIn: boolean;
  /** At least one Sync action is in flight. */
  readonly syncing: boolean;
  /**
   * The review list's first rows (changes the cloud has not accepted), read while the Sync
   * Centre or the sign-out question shows it and after every load sequence meanwhile.
   */
  readonly review: ReviewPage;
  /** How many rows of the review list to read: one page more each time the teacher asks. */
  readonly reviewLimit: number;
  /** The change whose discarding waits for the teacher's answer, or null. */
  readonly discarding: ReviewRow | null;
  /** The learner (and date, or subject and component) that "Record again" opened, until saved. */
  readonly recordingAgain: RecordAgain | null;
}

/** The host call the session makes; the page's bridge unless a test hands in another. */
export type HostInvoke = typeof invoke;

/** What the views need of the document for the chosen scope, computed once per change. */
export interface Scope {
  readonly admin: boolean;
  readonly classes: Entry[];
  readonly arms: Entry[];
  /** The learners of the chosen class (and arm), in roster order. */
  readonly students: Entry[];
  readonly selectionRequired: boolean;
  /** Ids of the learners already recorded for the register's date within the scope. */
  readonly recordedForDate: Set<unknown>;
  readonly subjects: Entry[];
  readonly activeTerm: Entry | undefined;
}

const noArguments = {};

/** A change the page queued and laid over its copy of the document itself. */
interface LaidOverChange {
  /** The place of its queue call among the page's queue and local_workspace calls. */
  readonly issuedAt: number;
  readonly member: 'attendance' | 'scores';
  readonly entry: Entry;
}

/** Changes the page has queued in one call, with the queue's answer (see host.ts). */
export interface QueuedChanges {
  readonly changes: readonly OfflineChange[];
  readonly answer: unknown;
  /** The notice that told the teacher what was done. */
  readonly notice: string;
}

/** The cached document as the host last sent it, with the version that names it. */
interface HeldDocument {
  readonly version: string;
  readonly cached: Workspace;
}

/**
 * Why a save did not reach the queue: the host's message, and the learner it was for (which
 * is not always the learner of the card that was clicked; see `recordAttendance`).
 */
export class SaveRefused {
  constructor(
    readonly learner: Entry,
    readonly reason: string,
  ) {}
}

const NOT_QUEUED_BEHIND_REFUSAL = 'An earlier change was not queued.';

/** `entries` appended to the member's list, a missing or non-list member counting as empty. */
function withAppended(doc: Workspace, member: string, entries: readonly unknown[]): Workspace {
  if (entries.length === 0 && Array.isArray(doc[member])) return doc;
  const own = doc[member];
  return { ...doc, [member]: (Array.isArray(own) ? own : []).concat(entries) };
}

/** JSON text of a value with every object's members in key order, so equal values match. */
function canonicalText(value: unknown): string {
  return JSON.stringify(value, (_key, member: unknown) => {
    if (typeof member !== 'object' || member === null || Array.isArray(member)) return member;
    const record = member as Record<string, unknown>;
    return Object.fromEntries(
      Object.keys(record)
        .sort()
        .map((key) => [key, record[key]]),
    );
  });
}

/** The waiting changes laid over the cached document exactly as local_workspace does it. */
function layWaiting(cached: Workspace, waiting: Entry): Workspace {
  const list = (value: unknown) => (Array.isArray(value) ? (value as unknown[]) : []);
  const attendance = withAppended(cached, 'attendance', list(waiting.attendance));
  return withAppended(attendance, 'scores', list(waiting.scores));
}

/** The changes laid over `doc`, in the order they were queued. */
function layChanges(doc: Workspace, changes: readonly LaidOverChange[]): Workspace {
  if (changes.length === 0) return doc;
  const entries = (member: LaidOverChange['member']) =>
    changes.filter((change) => change.member === member).map((change) => change.entry);
  return withAppended(
    withAppended(doc, 'attendance', entries('attendance')),
    'scores',
    entries('scores'),
  );
}

/**
 * A teacher with exactly one class works on it without having to choose it; an administrator,
 * or a teacher with several classes, chooses. Applied after every change of the state.
 */
function withOnlyClassChosen(state: SessionState): SessionState {
  if (state.workspace === null || state.classId !== '' || isAdmin(state.workspace)) return state;
  const classes = classesOf(state.workspace);
  const onlyClassId = classes.length === 1 ? choosableId(classes[0]) : '';
  return onlyClassId === '' ? state : { ...state, classId: onlyClassId };
}

/**
 * How long the page waits after a queued change, with no further change, before it runs the
 * load sequence. Marks entered at a teacher's pace then never wait behind a load sequence
 * of the last one (on a large school that doubled the time to the next learner); the page
 * already shows each change, and one load after the burst brings the counts and the cloud.
 */
export const LOAD_PAUSE_AFTER_CHANGES_MS = 300;

export interface SessionOptions {
  /** The pause after queued changes before their load sequence; 0 runs it at once. */
  loadPauseAfterChangesMs?: number;
}

export class Session {
  private current: SessionState;
  private readonly listeners = new Set<() => void>();
  private readonly queuedListeners = new Set<(queued: QueuedChanges) => void>();
  private signInsRunning = 0;
  private syncsRunning = 0;
  private scopeCache: { key: readonly unknown[]; scope: Scope } | null = null;

  /** A load sequence is running. */
  private loading = false;
  /** Callers waiting for the one further run, or null when none was asked for. */
  private loadWanted: Array<() => void> | null = null;

  /** Saves run one at a time: each waits for the one before it. */
  private saveChain: Promise<void> = Promise.resolve();
  private savesWaiting = 0;
  private savesRefused = 0;

  /** Orders the page's queue and local_workspace calls (the host runs them in this order). */
  private hostCallsIssued = 0;
  private laidOver: LaidOverChange[] = [];
  private held: HeldDocument | null = null;
  /** Documents made by laying one change over another: which, and the entries it added. */
  private readonly grownBy = new WeakMap<
    Workspace,
    { from: Workspace; member: LaidOverChange['member']; entry: Entry }
  >();
  /** The document last made from a versioned answer, and what it was made of. */
  private composed: { cached: Workspace; waiting: string; document: Workspace } | null = null;
  /** Counts sign-outs: a load that began before one brings a document that is gone. */
  private signOuts = 0;
  private readonly loadPauseAfterChangesMs: number;
  /** The load sequence waiting for changes to pause, if any. */
  private pausedLoad: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly host: HostInvoke = invoke,
    today: Date = new Date(),
    options: SessionOptions = {},
  ) {
    this.loadPauseAfterChangesMs = options.loadPauseAfterChangesMs ?? 0;
    this.current = {
      workspace: null,
      status: defaultStatus,
      notice: notices.preparing,
      view: 'home',
      classId: '',
      armId: '',
      attendanceDate: localDateText(today),
      loginFields: { email: '', password: '', device_name: 'School Office PC' },
      confirmingSignOut: false,
      signingIn: false,
      syncing: false,
      review: emptyReviewPage,
      reviewLimit: REVIEW_PAGE_SIZE,
      discarding: null,
      recordingAgain: null,
    };
  }

  get state(): SessionState {
    return this.current;
  }

  /** Calls `listener` after every change of `state`; returns the call that stops it. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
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
    this.set({ notice });
  }

  /** The scope's learners, subjects and records, recomputed only when its inputs change. */
  get scope(): Scope {
    const { workspace, classId, armId, attendanceDate } = this.current;
    const key = [workspace, classId, armId, attendanceDate] as const;
    const cached = this.scopeCache;
    if (cached !== null && cached.key.every((value, index) => value === key[index])) {
      return cached.scope;
    }
    // A change laid over the page's document alters its attendance list alone: the learners
    // recorded grow by what it adds, and nothing else needs computing again on a large school.
    const grown = workspace === null ? undefined : this.grownBy.get(workspace);
    if (
      cached !== null &&
      grown !== undefined &&
      grown.from === cached.key[0] &&
      cached.key.slice(1).every((value, index) => value === key[index + 1])
    ) {
      const added = recordedForDate(
        { attendance: grown.member === 'attendance' ? [grown.entry] : [] },
        attendanceDate,
        classId,
        armId,
      );
      const recorded = new Set(cached.scope.recordedForDate);
      for (const id of added) recorded.add(id);
      const scope: Scope = { ...cached.scope, recordedForDate: recorded };
      this.scopeCache = { key, scope };
      return scope;
    }
    const scope: Scope = {
      admin: isAdmin(workspace),
      classes: classesOf(workspace),
      arms: armsOfClass(workspace, classId),
      students: studentsInFocus(workspace, classId, armId),
      selectionRequired: selectionRequired(workspace, classId),
      recordedForDate: recordedForDate(workspace, attendanceDate, classId, armId),
      subjects: subjectsInScope(workspace, classId, armId),
      activeTerm: activeTerm(workspace),
    };
    this.scopeCache = { key, scope };
    return scope;
  }

  // ---- Load sequence --------------------------------------------------------------------

  /**
   * Asks for the load sequence and resolves when a run that started after the request has
   * finished. When none is running, one starts at once; while one runs, every request waits
   * for the single run that follows it. Never rejects.
   */
  requestLoad(): Promise<void> {
    return new Promise((resolve) => {
      if (this.loading) {
        (this.loadWanted ??= []).push(resolve);
        return;
      }
      this.loading = true;
      void this.runLoads([resolve]);
    });
  }

  /** Runs load sequences until nobody asked for another one. */
  private async runLoads(served: Array<() => void>): Promise<void> {
    for (;;) {
      try {
        await this.loadSequence();
      } catch {
        // The sequence absorbs every failure; nothing may stop the runs.
      }
      for (const resolve of served) resolve();
      if (this.loadWanted === null) {
        this.loading = false;
        return;
      }
      served = this.loadWanted;
      this.loadWanted = null;
    }
  }

  /**
   * The load sequence: the local workspace and the status at once, then a refresh that
   * decides `online`.
   */
  private async loadSequence(): Promise<void> {
    const signOutsAtStart = this.signOuts;
    const [local, hostStatus] = await Promise.all([
      this.readLocalWorkspace(),
      this.host(HostCommand.desktopStatus, noArguments).then(statusFromHost, () => defaultStatus),
    ]);
    if (this.signOuts !== signOutsAtStart) return;
    if (local !== null) this.set({ workspace: this.withPageChanges(local) });
    if (this.reviewShown()) await this.readReview();
    let refreshed: Workspace | null;
    try {
      refreshed = await this.refreshFromCloud();
    } catch {
      if (this.signOuts !== signOutsAtStart) return;
      this.set({
        status: { ...hostStatus, online: false },
        notice: local !== null ? notices.offline : notices.signInOnce,
      });
      return;
    }
    const workspace = await this.workspaceAfterRefresh(refreshed);
    if (this.signOuts !== signOutsAtStart) return;
    this.set({ workspace, status: { ...hostStatus, online: true }, notice: notices.synchronized });
  }

  // ---- Frame actions --------------------------------------------------------------------

  async signIn(): Promise<void> {
    this.signInsRunning += 1;
    this.set({ signingIn: true });
    try {
      this.set({ notice: notices.authorizing });
      let result: unknown;
      try {
        result = await this.host(HostCommand.desktopLogin, {
          input: { ...this.current.loginFields },
        });
      } catch (reason) {
        this.set({ notice: errorText(reason) });
        return;
      }
      this.forgetPageCopies();
      this.set({
        workspace: asWorkspace(asEntry(result).bootstrap),
        loginFields: { ...this.current.loginFields, password: '' },
      });
      await this.requestLoad();
      this.set({ notice: notices.ready });
    } finally {
      this.signInsRunning -= 1;
      if (this.signInsRunning === 0) this.set({ signingIn: false });
    }
  }

  async refresh(): Promise<void> {
    let refreshed: Workspace | null;
    try {
      refreshed = await this.refreshFromCloud();
    } catch (reason) {
      this.set({ notice: errorText(reason) });
      return;
    }
    this.set({ workspace: await this.workspaceAfterRefresh(refreshed) });
    await this.requestLoad();
  }

  async sync(): Promise<void> {
    this.syncsRunning += 1;
    this.set({ syncing: true });
    try {
      try {
        const result = asEntry(await this.host(HostCommand.syncNow, noArguments));
        await this.refreshFromCloud();
        const message = typeof result.message === 'string' ? result.message : '';
        this.set({ notice: message !== '' ? message : notices.syncedDefault });
      } catch (reason) {
        this.set({ notice: errorText(reason) });
      }
      await this.requestLoad();
    } finally {
      this.syncsRunning -= 1;
      if (this.syncsRunning === 0) this.set({ syncing: false });
    }
  }

  /** The avatar button: asks first when changes that only this computer holds would be lost. */
  requestSignOut(): void {
    if (unsentChanges(this.current.status) > 0) {
      this.set({ confirmingSignOut: true });
      void this.readReview();
    } else {
      void this.signOut();
    }
  }

  cancelSignOut(): void {
    this.set({ confirmingSignOut: false });
  }

  /** Signs out without asking; a refused local sign-out changes nothing and says nothing. */
  async signOut(): Promise<void> {
    this.set({ confirmingSignOut: false });
    try {
      await this.host(HostCommand.localLogout, noArguments);
    } catch {
      return;
    }
    this.signOuts += 1;
    this.forgetPageCopies();
    this.set({
      workspace: null,
      view: 'home',
      classId: '',
      armId: '',
      review: emptyReviewPage,
      reviewLimit: REVIEW_PAGE_SIZE,
      recordingAgain: null,
    });
    await this.requestLoad();
  }

  // ---- Review list ----------------------------------------------------------------------

  /** Reads the review list again (its first `reviewLimit` rows); a refusal shows nothing. */
  async readReview(): Promise<void> {
    try {
      const page = await this.host(HostCommand.listOfflineChanges, {
        limit: this.current.reviewLimit,
      });
      this.set({ review: reviewPageFromHost(page) });
    } catch {
      this.set({ review: emptyReviewPage });
    }
  }

  /** One more page of the review list. */
  async showMoreReview(): Promise<void> {
    this.set({ reviewLimit: this.current.reviewLimit + REVIEW_PAGE_SIZE });
    await this.readReview();
  }

  /**
   * "Record again": opens the register on the learner and date, or the draft-score entry on
   * the learner, subject and component, in the change's class and arm. Recording it there
   * queues it again under its operation id, which makes it 'PENDING' once more.
   */
  recordAgain(row: ReviewRow): void {
    const target = row.recordAgain;
    if (target === null) return;
    this.set({
      view: target.view,
      classId: target.classId,
      armId: target.armId,
      recordingAgain: target,
      ...(target.view === 'attendance' ? { attendanceDate: target.date } : {}),
    });
  }

  requestDiscard(row: ReviewRow): void {
    this.set({ discarding: row });
  }

  cancelDiscard(): void {
    this.set({ discarding: null });
  }

  /** Discards the change the teacher confirmed, then runs the load sequence. */
  async confirmDiscard(): Promise<void> {
    const row = this.current.discarding;
    if (row === null) return;
    this.set({ discarding: null });
    try {
      await this.host(HostCommand.discardOfflineChange, { operationId: row.operationId });
      this.set({ notice: notices.discarded });
    } catch (reason) {
      this.set({ notice: errorText(reason) });
    }
    await this.requestLoad();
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
    const behindOthers = this.savesWaiting > 0;
    return this.inTurn(learner, async () => {
      const target = behindOthers ? this.registerTarget(learner) : learner;
      if (target === undefined) return;
      const { workspace, attendanceDate } = this.current;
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
    return this.inTurn(learner, async () => {
      const payload = scorePayload(
        this.current.workspace,
        learner,
        subject.id,
        component.id,
        score,
      );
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

  /** Runs `save` after every earlier save; starts a load sequence after a queued change. */
  private inTurn(learner: Entry, save: () => Promise<void>): Promise<void> {
    const refusedBefore = this.savesRefused;
    this.savesWaiting += 1;
    const turn = this.saveChain.then(async () => {
      if (this.savesRefused !== refusedBefore) {
        throw new SaveRefused(learner, NOT_QUEUED_BEHIND_REFUSAL);
      }
      try {
        await save();
      } catch (reason) {
        this.savesRefused += 1;
        throw reason instanceof SaveRefused ? reason : new SaveRefused(learner, errorText(reason));
      }
    });
    const settled = turn.then(
      () => {
        this.savesWaiting -= 1;
      },
      () => {
        this.savesWaiting -= 1;
      },
    );
    this.saveChain = settled;
    return turn;
  }

  // ---- Plain choices --------------------------------------------------------------------

  /** Opening the Sync Centre reads its review list; leaving a view ends any "Record again". */
  setView(view: ViewKey): void {
    this.set({ view, recordingAgain: null });
    if (view === 'sync') void this.readReview();
  }

  /** A new class starts with all of its arms. */
  chooseClass(classId: string): void {
    this.set({ classId, armId: '' });
  }

  chooseArm(armId: string): void {
    this.set({ armId });
  }

  setAttendanceDate(attendanceDate: string): void {
    this.set({ attendanceDate });
  }

  setLoginFields(update: LoginInput | ((fields: LoginInput) => LoginInput)): void {
    const loginFields = typeof update === 'function' ? update(this.current.loginFields) : update;
    this.set({ loginFields });
  }

  // ---- Internals ------------------------------------------------------------------------

  /** The review list is on screen: in the Sync Centre or in the sign-out question. */
  private reviewShown(): boolean {
    return (
      this.current.workspace !== null &&
      (this.current.view === 'sync' || this.current.confirmingSignOut)
    );
  }

  private set(patch: Partial<SessionState>): void {
    this.current = withOnlyClassChosen({ ...this.current, ...patch });
    for (const listener of [...this.listeners]) listener();
  }

  /** Drops what the page keeps of the signed-in user's documents. */
  private forgetPageCopies(): void {
    this.laidOver = [];
    this.held = null;
    this.composed = null;
  }

  /**
   * The local workspace (the cached copy with the waiting changes laid over it), with the
   * place of its call among the page's calls; null when there is none.
   */
  private async readLocalWorkspace(): Promise<{ document: Workspace; readAt: number } | null> {
    const readAt = this.hostCallsIssued++;
    let answer: unknown;
    try {
      answer = await this.host(HostCommand.localWorkspace, { held: this.held?.version ?? '' });
    } catch {
      return null;
    }
    const document = this.documentFromAnswer(answer);
    return document === null ? null : { document, readAt };
  }

  /**
   * The document a local_workspace answer stands for. The versioned answer carries the
   * cached document only when it differs from the one the page holds, and always the waiting
   * changes; a host that answers with the document itself is understood as well.
   */
  private documentFromAnswer(answer: unknown): Workspace | null {
    const versioned = asEntry(answer);
    const waiting = versioned.waiting;
    if (typeof versioned.version !== 'string' || asWorkspace(waiting) === null) {
      this.held = null;
      return asWorkspace(answer);
    }
    const sent = 'cached' in versioned;
    // A cached document that is JSON null is laid over as an empty object, as the host does.
    const cached = sent
      ? versioned.cached === null
        ? {}
        : asWorkspace(versioned.cached)
      : (this.held?.cached ?? null);
    if (cached === null) {
      this.held = null;
      return null;
    }
    this.held = versioned.version !== '' ? { version: versioned.version, cached } : null;
    const lists = asEntry(waiting);
    const waitingText = canonicalText([lists.attendance, lists.scores]);
    const document =
      this.documentAlreadyShown(cached, waitingText) ?? layWaiting(cached, asEntry(waiting));
    this.composed = { cached, waiting: waitingText, document };
    return document;
  }

  /**
   * The document the page shows when it equals `cached` with `waitingText`'s entries laid
   * over it: the last document made from an answer, or one grown from it by the page's own
   * changes. Keeping that object spares the views a full pass over a large document after
   * every load sequence. Null when they differ (or cannot be told apart cheaply).
   */
  private documentAlreadyShown(cached: Workspace, waitingText: string): Workspace | null {
    const composed = this.composed;
    const shown = this.current.workspace;
    if (composed === null || composed.cached !== cached || shown === null) return null;
    const added: Record<LaidOverChange['member'], Entry[]> = { attendance: [], scores: [] };
    let document = shown;
    while (document !== composed.document) {
      const grown = this.grownBy.get(document);
      if (grown === undefined) return null;
      added[grown.member].unshift(grown.entry);
      document = grown.from;
    }
    const [attendance, scores] = JSON.parse(composed.waiting) as [unknown, unknown];
    const list = (value: unknown) => (Array.isArray(value) ? value : []);
    const expected = canonicalText([
      [...list(attendance), ...added.attendance],
      [...list(scores), ...added.scores],
    ]);
    return expected === waitingText ? shown : null;
  }

  /**
   * A document read from local_workspace with the page's own changes laid over it: those
   * whose queue call came after the read (the read already holds the earlier ones).
   */
  private withPageChanges(local: { document: Workspace; readAt: number }): Workspace {
    this.laidOver = this.laidOver.filter((change) => change.issuedAt > local.readAt);
    return layChanges(local.document, this.laidOver);
  }

  /**
   * What to show after a successful refresh. The refreshed copy carries only what the cloud
   * holds, so a mark still waiting in the queue would drop out of the register and its learner
   * would come round again; the local workspace, read after the refresh has been cached, is
   * the same copy with the waiting changes laid over it. A refresh that returned no document
   * shows none, whatever the cache says.
   */
  private async workspaceAfterRefresh(document: Workspace | null): Promise<Workspace | null> {
    if (document === null) return null;
    const local = await this.readLocalWorkspace();
    return local !== null ? this.withPageChanges(local) : layChanges(document, this.laidOver);
  }

  /**
   * Refreshes the cached workspace from the cloud and resolves with the document the refresh
   * left in the cache (null for none); rejects with the host's message. The page names the
   * version it holds, and the host leaves the document out when the cache still holds exactly
   * that one (the cloud answered 304), so an unchanged school sends nothing across.
   */
  private async refreshFromCloud(): Promise<Workspace | null> {
    const held = this.held;
    const answer = asEntry(
      await this.host(HostCommand.refreshWorkspace, { held: held?.version ?? '' }),
    );
    if ('cached' in answer) return asWorkspace(answer.cached);
    return held !== null && held.version === answer.version ? held.cached : null;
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
    return this.inTurn({}, () =>
      this.queueChanges('attendance', 'attendance', payloads, {}, noticeFor),
    );
  }

  /** Queues one change; see `queueChanges`. */
  private queueChange(
    entityType: 'attendance' | 'score',
    member: LaidOverChange['member'],
    payload: Record<string, unknown>,
    learner: Entry,
    noticeFor: (shortId: string) => string,
  ): Promise<void> {
    return this.queueChanges(entityType, member, [payload], learner, noticeFor);
  }

  /**
   * Queues changes in one call; once the queue has answered, lays them over the page's
   * document, shows the notice made from the first eight characters of the first operation id
   * (in one change of the state, so the next learner is drawn once), tells the `onQueued`
   * listeners and asks for a load sequence once changes pause.
   */
  private async queueChanges(
    entityType: 'attendance' | 'score',
    member: LaidOverChange['member'],
    payloads: readonly Record<string, unknown>[],
    learner: Entry,
    noticeFor: (shortId: string) => string,
  ): Promise<void> {
    const issuedAt = this.hostCallsIssued++;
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
    const laid: LaidOverChange[] = payloads.map((payload) => ({
      issuedAt,
      member,
      entry: { ...payload, local_pending: true },
    }));
    this.laidOver.push(...laid);
    const firstId = listOf(asEntry(answer).changes)[0]?.operationId;
    const notice = noticeFor(textOf(firstId).slice(0, 8));
    const { workspace } = this.current;
    if (workspace !== null) {
      const grown = layChanges(workspace, laid);
      if (laid.length === 1) {
        this.grownBy.set(grown, { from: workspace, member, entry: laid[0].entry });
      }
      this.set({ workspace: grown, notice, recordingAgain: null });
    } else {
      this.set({ notice, recordingAgain: null });
    }
    for (const listener of [...this.queuedListeners]) listener({ changes, answer, notice });
    this.requestLoadWhenChangesPause();
  }

  /** Asks for the load sequence once no change has been queued for the pause. */
  private requestLoadWhenChangesPause(): void {
    if (this.loadPauseAfterChangesMs <= 0) {
      void this.requestLoad();
      return;
    }
    if (this.pausedLoad !== null) clearTimeout(this.pausedLoad);
    this.pausedLoad = setTimeout(() => {
      this.pausedLoad = null;
      void this.requestLoad();
    }, this.loadPauseAfterChangesMs);
  }
}
