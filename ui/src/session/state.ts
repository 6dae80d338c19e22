// The session's state: one immutable record of everything the page draws, and the store that
// holds it and tells its listeners about every change. The store also keeps the one rule that
// follows from the state itself: a teacher with exactly one class works on it without having
// to choose it.

import type { LoginInput } from '../host';
import {
  emptyReviewPage,
  REVIEW_PAGE_SIZE,
  type RecordAgain,
  type ReviewPage,
  type ReviewRow,
} from '../reviewList';
import { defaultStatus, type StatusRecord } from '../status';
import type { HistoryPanel } from './history';
import type { SyncProgress } from './syncRun';
import type { ViewKey } from '../views';
import {
  choosableId,
  classesOf,
  isAdmin,
  localDateText,
  type Entry,
  type Workspace,
} from '../workspace';

/** How the host's refusal begins when another account's changes wait on this computer. */
export const otherAccountChangesWaiting =
  'Changes recorded by another account are still waiting on this computer';

export const notices = {
  preparing: 'Preparing your secure workspace...',
  synchronized: 'Workspace is synchronized with Kelvora Cloud.',
  offline: 'Offline Mode. Your saved work will synchronize when the service returns.',
  signInOnce: 'Sign in online once to prepare this computer.',
  authorizing: 'Authorizing this Windows device...',
  ready: 'This computer is ready for Kelvora Desktop.',
  syncedDefault: 'Queued work synchronized safely.',
  discarded: 'The change was discarded from this computer.',
  discardGone: 'That change is no longer waiting on this computer; nothing was discarded.',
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
  /**
   * The host's question when another account's changes wait on this computer: signing in
   * keeps them unsent. Null while there is none; the sign-in screen asks before going on.
   */
  readonly switchAccountQuestion: string | null;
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
  /** How far the Sync that is running has come, or null when none runs. */
  readonly syncProgress: SyncProgress | null;
  /** The last Sync's summary (accepted, rejected, held for review), until the next one. */
  readonly syncSummary: string | null;
  /** What automatic sync has to say (a retry coming, or why it stopped), or null. */
  readonly autoSyncNote: string | null;
  /** The History panel, or null when closed. */
  readonly history: HistoryPanel | null;
  /**
   * The date ("today" here) a mark waits to be confirmed for, because this computer's clock is
   * a day off the cloud's; null when nothing waits.
   */
  readonly confirmingToday: string | null;
  /**
   * Learners of other classes than the chosen one that the review list names: the page holds
   * one class, and the list shows changes of every class.
   */
  readonly reviewLearners: readonly Entry[];
}

export function initialState(today: Date): SessionState {
  return {
    workspace: null,
    status: defaultStatus,
    notice: notices.preparing,
    view: 'home',
    classId: '',
    armId: '',
    attendanceDate: localDateText(today),
    loginFields: { email: '', password: '', device_name: 'School Office PC' },
    confirmingSignOut: false,
    switchAccountQuestion: null,
    signingIn: false,
    syncing: false,
    review: emptyReviewPage,
    reviewLimit: REVIEW_PAGE_SIZE,
    discarding: null,
    recordingAgain: null,
    syncProgress: null,
    syncSummary: null,
    autoSyncNote: null,
    history: null,
    confirmingToday: null,
    reviewLearners: [],
  };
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

/** Holds the state; every change goes through `set` and reaches every listener. */
export class StateStore {
  private current: SessionState;
  private readonly listeners = new Set<() => void>();

  constructor(today: Date) {
    this.current = initialState(today);
  }

  get state(): SessionState {
    return this.current;
  }

  /** Calls `listener` after every change of `state`; returns the call that stops it. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  set(patch: Partial<SessionState>): void {
    this.current = withOnlyClassChosen({ ...this.current, ...patch });
    for (const listener of [...this.listeners]) listener();
  }
}
