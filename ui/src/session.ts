// The interface's session: the top-level state (workspace document, status record, notice,
// current view, working scope, register date, sign-in form) and every action that changes it —
// the load sequence, sign-in, Refresh, Sync, Sign out and the two saves. It draws nothing: the
// Preact components read `state` and call the actions, and so can a keyboard handler or a test.
// One instance lives for the life of the page. Everything runs on the page's single script
// thread; actions are async because host calls are, and never throw unless documented.

import { errorText, HostCommand, invoke, type LoginInput } from './host';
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
  localDateText,
  recordedForDate,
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

export class Session {
  private current: SessionState;
  private readonly listeners = new Set<() => void>();
  private signInsRunning = 0;
  private syncsRunning = 0;
  private scopeCache: { key: readonly unknown[]; scope: Scope } | null = null;

  constructor(
    private readonly host: HostInvoke = invoke,
    today: Date = new Date(),
  ) {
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

  /** The scope's learners, subjects and records, recomputed only when its inputs change. */
  get scope(): Scope {
    const { workspace, classId, armId, attendanceDate } = this.current;
    const key = [workspace, classId, armId, attendanceDate] as const;
    const cached = this.scopeCache;
    if (cached !== null && cached.key.every((value, index) => value === key[index])) {
      return cached.scope;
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
   * The load sequence: the local workspace and the status at once, then a refresh that
   * decides `online`. Never fails.
   */
  async requestLoad(): Promise<void> {
    const [local, hostStatus] = await Promise.all([
      this.readLocalWorkspace(),
      this.host(HostCommand.desktopStatus, noArguments).then(statusFromHost, () => defaultStatus),
    ]);
    if (local !== null) this.set({ workspace: local });
    if (this.reviewShown()) await this.readReview();
    let refreshed: unknown;
    try {
      refreshed = await this.host(HostCommand.refreshWorkspace, noArguments);
    } catch {
      this.set({
        status: { ...hostStatus, online: false },
        notice: local !== null ? notices.offline : notices.signInOnce,
      });
      return;
    }
    const workspace = await this.workspaceAfterRefresh(refreshed);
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
    let refreshed: unknown;
    try {
      refreshed = await this.host(HostCommand.refreshWorkspace, noArguments);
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
        await this.host(HostCommand.refreshWorkspace, noArguments);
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
   * Queues one attendance mark for the register's date and names it in the notice. Rejects
   * with the host's message when the queue refused it (the caller keeps the learner current).
   */
  async recordAttendance(learner: Entry, mark: AttendanceStatus): Promise<void> {
    const { workspace, attendanceDate } = this.current;
    const shortId = await this.queueChange(
      'attendance',
      attendancePayload(workspace, learner, attendanceDate, mark),
    );
    this.set({
      notice: `${fullName(learner)} marked ${mark}. Saved locally as ${shortId} and queued safely.`,
      recordingAgain: null,
    });
    await this.requestLoad();
  }

  /** Queues one draft score; rejects with the host's message when the queue refused it. */
  async saveDraftScore(
    learner: Entry,
    subject: Entry,
    component: Entry,
    score: number,
  ): Promise<void> {
    const shortId = await this.queueChange(
      'score',
      scorePayload(this.current.workspace, learner, subject.id, component.id, score),
    );
    this.set({
      notice: `Draft score saved for ${fullName(learner)} as ${shortId}. Server rules apply when synchronized.`,
      recordingAgain: null,
    });
    await this.requestLoad();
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

  /** The local workspace (cached copy with the waiting changes laid over it), or null. */
  private async readLocalWorkspace(): Promise<Workspace | null> {
    try {
      return asWorkspace(await this.host(HostCommand.localWorkspace, noArguments));
    } catch {
      return null;
    }
  }

  /**
   * What to show after a successful refresh. The refreshed copy carries only what the cloud
   * holds, so a mark still waiting in the queue would drop out of the register and its learner
   * would come round again; the local workspace, read after the refresh has been cached, is
   * the same copy with the waiting changes laid over it. A refresh that returned no document
   * shows none, whatever the cache says.
   */
  private async workspaceAfterRefresh(refreshed: unknown): Promise<Workspace | null> {
    const document = asWorkspace(refreshed);
    if (document === null) return null;
    return (await this.readLocalWorkspace()) ?? document;
  }

  private async queueChange(
    entityType: 'attendance' | 'score',
    payload: Record<string, unknown>,
  ): Promise<string> {
    const operationId = await this.host(HostCommand.queueOfflineChange, {
      entityType,
      entityId: null,
      action: 'upsert',
      baseVersion: 0,
      payload,
    });
    return textOf(operationId).slice(0, 8);
  }
}
