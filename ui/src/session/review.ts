// The review list as the session keeps it: the first rows of the changes Kelvora Cloud has
// not accepted, read while the Sync Centre or the sign-out question shows them, one page more
// when the teacher asks, and the two things a teacher can do with a row ("Record again",
// discarding after a question). The page holds one class, and the list shows the changes of
// every class: the learners it names from other classes are read once per class (the class's
// local workspace, with a range of dates that keeps none of its attendance) and kept until
// sign-out.

import { errorText, HostCommand, type HostInvoke } from '../host';
import {
  emptyReviewPage,
  REVIEW_PAGE_SIZE,
  reviewPageFromHost,
  type OfflineChange,
  type ReviewPage,
  type ReviewRow,
} from '../reviewList';
import { asEntry, listOf, type Entry } from '../workspace';
import { NO_DATES } from './overlay';
import { notices, type SessionState, type StateStore } from './state';

export class ReviewModel {
  /** The learners of each class read for the list's names. */
  private readonly learnersByClass = new Map<string, Entry[]>();

  constructor(
    private readonly store: StateStore,
    private readonly host: HostInvoke,
    /** Runs the load sequence once a change has been discarded. */
    private readonly reload: () => Promise<void>,
  ) {}

  /** The review list is on screen: in the Sync Centre or in the sign-out question. */
  get shown(): boolean {
    const { workspace, view, confirmingSignOut } = this.store.state;
    return workspace !== null && (view === 'sync' || confirmingSignOut);
  }

  /**
   * Reads the review list again (its first `reviewLimit` rows); a refusal shows nothing.
   * Tells whether the list was read.
   */
  async read(): Promise<boolean> {
    try {
      const page = reviewPageFromHost(
        await this.host(HostCommand.listOfflineChanges, {
          limit: this.store.state.reviewLimit,
        }),
      );
      this.store.set({ review: page });
      await this.readLearnersNamed(page);
      return true;
    } catch {
      this.store.set({ review: emptyReviewPage });
      return false;
    }
  }

  /** Drops what the list kept of the signed-in user's school. */
  forget(): void {
    this.learnersByClass.clear();
  }

  /**
   * Reads the classes of the learners the page names that the held document does not hold.
   * A class that cannot be read names its learners by id, as an unknown learner is shown.
   */
  private async readLearnersNamed(page: ReviewPage): Promise<void> {
    const held = new Set(listOf(this.store.state.workspace?.students).map((entry) => entry.id));
    const classes = new Set<string>();
    for (const change of page.changes) {
      const payload = asEntry(change.payload);
      const classId = payload.class_id;
      if (held.has(payload.student_id) || typeof classId !== 'string' || classId === '') continue;
      if (!this.learnersByClass.has(classId)) classes.add(classId);
    }
    if (classes.size === 0) return;
    for (const classId of classes) {
      let students: Entry[] = [];
      try {
        const answer = await this.host(HostCommand.localWorkspace, {
          scope: { classId, armId: '', ...NO_DATES },
        });
        students = listOf(asEntry(answer).students);
      } catch {
        // Named by id.
      }
      this.learnersByClass.set(classId, students);
    }
    this.store.set({ reviewLearners: [...this.learnersByClass.values()].flat() });
  }

  /** One more page of the review list. */
  async showMore(): Promise<void> {
    this.store.set({ reviewLimit: this.store.state.reviewLimit + REVIEW_PAGE_SIZE });
    await this.read();
  }

  /**
   * "Record again": the choices that open the register on the learner and date, or the
   * draft-score entry on the learner, subject and component, in the change's class and arm
   * (null for a row that cannot be recorded again). Recording it there queues it again under
   * its operation id, which makes it 'PENDING' once more. The session makes the choices.
   */
  static recordAgain(row: ReviewRow): Partial<SessionState> | null {
    const target = row.recordAgain;
    if (target === null) return null;
    return {
      view: target.view,
      classId: target.classId,
      armId: target.armId,
      recordingAgain: target,
      ...(target.view === 'attendance' ? { attendanceDate: target.date } : {}),
    };
  }

  /**
   * "Discard" on a row: the question opens once the list has been read again, showing the
   * change as it is now with its learner named, so that nothing in it changes once shown
   * (`rowOf` draws a change as the list does). A change that left the list meanwhile, sent or
   * discarded, is not asked about; a list that cannot be read leaves the row as it was shown.
   */
  async requestDiscard(row: ReviewRow, rowOf: (change: OfflineChange) => ReviewRow): Promise<void> {
    if (!(await this.read())) {
      this.store.set({ discarding: row });
      return;
    }
    const change = this.store.state.review.changes.find(
      (candidate) => candidate.operationId === row.operationId,
    );
    if (change === undefined) this.store.set({ notice: notices.discardGone });
    else this.store.set({ discarding: rowOf(change) });
  }

  cancelDiscard(): void {
    this.store.set({ discarding: null });
  }

  /** Discards the change the teacher confirmed, then runs the load sequence. */
  async confirmDiscard(): Promise<void> {
    const row = this.store.state.discarding;
    if (row === null) return;
    this.store.set({ discarding: null });
    try {
      await this.host(HostCommand.discardOfflineChange, { operationId: row.operationId });
      this.store.set({ notice: notices.discarded });
    } catch (reason) {
      this.store.set({ notice: errorText(reason) });
    }
    await this.reload();
  }

  /** What sign-out leaves of the list: nothing. */
  static readonly cleared = {
    review: emptyReviewPage,
    reviewLimit: REVIEW_PAGE_SIZE,
    reviewLearners: [],
  } as const;
}
