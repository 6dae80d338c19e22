import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { notices, SaveRefused, Session, type SessionOptions } from '../session';
import { cutToScope, sameDocument } from '../session/overlay';
import { weekRange } from '../register/schoolWeek';
import { listOf, recordedForDate, type Entry } from '../workspace';
import { commandsCalled, deferred, installHost, queueEach, refreshed, rejects } from './fakeHost';
import { HostModel, NO_CACHED_SCHOOL_DATA } from './hostModel';
import { hostStatus, schoolDocument, singleClassDocument, student, TODAY } from './fixtures';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const OFFLINE_REFRESH =
  'Kelvora Desktop is offline. Your last authorized workspace remains available.';

const sessions: Session[] = [];

/** A session that runs its load at once after a change unless told otherwise; disposed after the test. */
function newSession(options: SessionOptions = { loadPauseAfterChangesMs: 0 }) {
  const session = new Session(undefined, undefined, options);
  sessions.push(session);
  return session;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 7, 10, 0) });
});
afterEach(() => {
  for (const session of sessions.splice(0)) session.dispose();
  vi.useRealTimers();
});

describe('session without drawing', () => {
  it('starts on the sign-in state and tells its listeners about every change', async () => {
    installHost({
      local_workspace: () => singleClassDocument(),
      desktop_status: () => hostStatus({ pending: 2 }),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    expect(session.state).toMatchObject({
      workspace: null,
      notice: notices.preparing,
      view: 'home',
      attendanceDate: TODAY,
    });
    const seen: string[] = [];
    session.subscribe(() => seen.push(session.state.notice));
    await session.requestLoad();
    expect(session.state.notice).toBe(notices.offline);
    expect(session.state.status).toMatchObject({ online: false, pending: 2 });
    expect(seen.at(-1)).toBe(notices.offline);
    // The teacher's only class is chosen as soon as the document arrives.
    expect(session.state.classId).toBe('c1');
    expect(session.scope.students.map((learner) => learner.id)).toEqual(['s1', 's2', 's3']);
  });

  it('keeps the scope object while its inputs stay the same', async () => {
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    await session.requestLoad();
    const first = session.scope;
    session.setView('attendance');
    expect(session.scope).toBe(first);
    session.chooseClass('c1');
    expect(session.scope).not.toBe(first);
    expect(session.scope.arms.map((arm) => arm.id)).toEqual(['a1', 'a2']);
  });

  it('passes a refused save to its caller and runs no load sequence', async () => {
    const calls = installHost({
      local_workspace: () => singleClassDocument(),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: rejects('The local vault is locked.'),
    });
    const session = newSession();
    await session.requestLoad();
    const learner = session.scope.students[0];
    const before = calls.length;
    await expect(session.recordAttendance(learner, 'present')).rejects.toEqual(
      new SaveRefused(learner, 'The local vault is locked.'),
    );
    expect(commandsCalled(calls.slice(before))).toEqual(['queue_offline_changes']);
    expect(session.state.notice).toBe(notices.offline);
  });
});

/** What the host answers local_workspace for the session's chosen class and arm. */
/** What the host answers for the class, arm and week the session has chosen. */
const chosenScope = (session: Session) => {
  const { classId, armId, attendanceDate } = session.state;
  const range = classId === '' ? null : weekRange(attendanceDate);
  return { classId, armId, from: range?.from ?? null, to: range?.to ?? null };
};

const hostView = (host: HostModel, session: Session) => host.overlaid(chosenScope(session));

/** Lets every pending promise callback run (host answers that are already there, and so on). */
const settle = async () => {
  for (let round = 0; round < 20; round += 1) await Promise.resolve();
};

/** Host answers held back until the test lets them go, one per call, in call order. */
function heldAnswers() {
  const waiting: Array<ReturnType<typeof deferred>> = [];
  return {
    /** A handler whose answer (computed at call time) waits for `release`. */
    hold:
      (answer: (args: Record<string, unknown>) => unknown) =>
      (args: Record<string, unknown>): Promise<unknown> => {
        const gate = deferred();
        waiting.push(gate);
        let value: unknown;
        let failure: unknown;
        let failed = false;
        try {
          value = answer(args);
        } catch (reason) {
          failed = true;
          failure = reason;
        }
        return gate.promise.then(() => {
          if (failed) throw failure;
          return value;
        });
      },
    count: () => waiting.length,
    /** Lets the call numbered `index` (from 0) answer. */
    release: async (index: number) => {
      waiting[index].resolve(undefined);
      await settle();
    },
  };
}

const roster = Array.from({ length: 12 }, (_, index) => student(`n${index}`, 'c1', 'a1'));
const bigClass = () => singleClassDocument({ students: roster });

describe('one load sequence at a time', () => {
  it('serves every request made during a run with one further run', async () => {
    const refreshes = heldAnswers();
    const calls = installHost({
      local_workspace: () => singleClassDocument(),
      desktop_status: () => hostStatus(),
      refresh_workspace: refreshes.hold(() => refreshed(singleClassDocument())),
    });
    const session = newSession();
    const done: string[] = [];
    const first = session.requestLoad().then(() => done.push('first'));
    await settle();
    const later = ['a', 'b', 'c'].map((name) => session.requestLoad().then(() => done.push(name)));
    await settle();
    expect(commandsCalled(calls).filter((command) => command === 'desktop_status')).toHaveLength(1);

    await refreshes.release(0);
    await first;
    expect(done).toEqual(['first']);
    // The second run has started and is held at its refresh; nobody else was served yet.
    expect(refreshes.count()).toBe(2);
    await refreshes.release(1);
    await Promise.all(later);
    expect(done).toEqual(['first', 'a', 'b', 'c']);
    expect(commandsCalled(calls).filter((command) => command === 'desktop_status')).toHaveLength(2);
    expect(refreshes.count()).toBe(2);
  });

  it('lets a save, Refresh, Sync and sign-in that end during a run share the next run', async () => {
    const host = new HostModel(bigClass());
    const refreshes = heldAnswers();
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: refreshes.hold((args) => host.refreshWorkspace(args)),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
      sync_batch: () => ({ sent: 0, waiting: 0 }),
      desktop_login: () => ({ bootstrap: host.cached }),
    });
    const statusCalls = () =>
      commandsCalled(calls).filter((command) => command === 'desktop_status').length;
    const session = newSession();
    const start = session.requestLoad();
    await settle();
    expect(refreshes.count()).toBe(1);

    const learner = session.scope.students[0];
    const actions = [
      session.recordAttendance(learner, 'absent'),
      session.refresh(),
      session.sync(),
      session.signIn(),
    ];
    await settle();
    // The Refresh and Sync actions' own refresh calls answer first; the run still holds.
    expect(refreshes.count()).toBe(3);
    await refreshes.release(1);
    await refreshes.release(2);
    expect(statusCalls()).toBe(1);

    await refreshes.release(0);
    await start;
    expect(statusCalls()).toBe(2);
    await refreshes.release(3);
    await Promise.all(actions);
    expect(statusCalls()).toBe(2);
    // The state at the end is the one that running every request would give.
    expect(session.state.workspace).toEqual(hostView(host, session));
    expect(session.state.notice).toBe(notices.ready);
    expect(session.state.status.online).toBe(true);
  });
});

describe('Refresh', () => {
  it('asked again while one runs joins it: the school is downloaded once', async () => {
    const host = new HostModel(bigClass());
    const refreshes = heldAnswers();
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      check_connection: () => ({ online: true }),
      refresh_workspace: refreshes.hold((args) => host.refreshWorkspace(args)),
    });
    const session = newSession();
    const asked = [session.refresh(), session.refresh(), session.refresh()];
    await settle();
    expect(refreshes.count()).toBe(1);
    await refreshes.release(0);
    await Promise.all(asked);
    expect(commandsCalled(calls).filter((command) => command === 'refresh_workspace')).toHaveLength(
      1,
    );
    // Once it has ended, Refresh downloads again.
    const again = session.refresh();
    await settle();
    expect(refreshes.count()).toBe(2);
    await refreshes.release(1);
    await again;
  });
});

describe('signing out during a load sequence', () => {
  it('does not bring back the document of the user who signed out', async () => {
    const refreshes = heldAnswers();
    let signedIn = true;
    installHost({
      local_workspace: () => {
        if (!signedIn) throw 'No authorized school data is cached yet. Sign in once while online.';
        return singleClassDocument();
      },
      desktop_status: () => hostStatus(),
      refresh_workspace: refreshes.hold(() => {
        if (!signedIn) throw OFFLINE_REFRESH;
        return refreshed(singleClassDocument());
      }),
      local_logout: () => {
        signedIn = false;
        return null;
      },
    });
    const session = newSession();
    void session.requestLoad();
    await settle();
    expect(session.state.workspace).not.toBeNull(); // the local copy is in; the refresh holds
    const signOut = session.signOut();
    await settle();
    expect(session.state.workspace).toBeNull();
    await refreshes.release(0); // the run that began before the sign-out ends now
    expect(session.state.workspace).toBeNull();
    await refreshes.release(1);
    await signOut;
    expect(session.state.workspace).toBeNull();
    expect(session.state.notice).toBe(notices.signInOnce);
  });
});

describe('the load after a burst of marks', () => {
  /** A session on a large class that waits 300 ms after marks, with its local reads counted. */
  async function pausedSession() {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    const host = new HostModel(bigClass());
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
    });
    const session = newSession({ loadPauseAfterChangesMs: 300 });
    await session.requestLoad();
    const loads = () => commandsCalled(calls).filter((name) => name === 'local_workspace').length;
    return { host, session, loads };
  }

  it('waits until the marks pause, then runs once and shows what the host holds', async () => {
    const { host, session, loads } = await pausedSession();
    const loadsBefore = loads();

    for (const learner of session.scope.students.slice(0, 5)) {
      await session.recordAttendance(learner, 'present');
      await vi.advanceTimersByTimeAsync(200); // quicker than the pause
    }
    expect(loads()).toBe(loadsBefore);
    expect(host.queueCalls.map((payload) => payload.student_id)).toEqual([
      'n0',
      'n1',
      'n2',
      'n3',
      'n4',
    ]);

    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(loads()).toBe(loadsBefore + 1);
    expect(session.state.workspace).toEqual(hostView(host, session));
  });

  it('runs no paused load after a load asked for at once, so the notice said after it stays', async () => {
    const { session, loads } = await pausedSession();
    const loadsBefore = loads();

    await session.recordAttendance(session.scope.students[0], 'present');
    // An undo, say, within the pause: its load runs at once, then it says what it did.
    await session.requestLoadAfterChange();
    session.say('Undone: 1 mark.');
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(loads()).toBe(loadsBefore + 1);
    expect(session.state.notice).toBe('Undone: 1 mark.');
  });
});

describe('the next learner at once', () => {
  const current = (session: Session) => {
    const { students, recordedForDate } = session.scope;
    return students.find((learner) => !recordedForDate.has(learner.id))?.id;
  };

  async function startedSession(host: HostModel, held: ReturnType<typeof heldAnswers>) {
    let holding = false;
    installHost({
      local_workspace: (args) =>
        holding ? held.hold(() => host.localWorkspace(args))(args) : host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
    });
    const session = newSession();
    await session.requestLoad();
    holding = true;
    return session;
  }

  it('moves on when the queue answers, while the load sequence is still held', async () => {
    const host = new HostModel(bigClass());
    const held = heldAnswers();
    const session = await startedSession(host, held);
    expect(current(session)).toBe('n0');

    await session.recordAttendance(session.scope.students[0], 'present');
    expect(current(session)).toBe('n1');
    // The scope grown by the laid-over mark is the one computed afresh from the document.
    const { workspace, attendanceDate, classId, armId } = session.state;
    expect(session.scope.recordedForDate).toEqual(
      recordedForDate(workspace, attendanceDate, classId, armId),
    );
    expect(session.state.notice).toMatch(
      /^Firstn0 Lastn0 marked present\. Saved locally as desktop-/,
    );
    expect(held.count()).toBe(1); // the load sequence runs behind

    await held.release(0);
    expect(current(session)).toBe('n1');
    expect(session.state.workspace).toEqual(hostView(host, session));
  });

  it('keeps a mark that a load read before it was queued', async () => {
    const host = new HostModel(bigClass());
    const held = heldAnswers();
    const session = await startedSession(host, held);
    const load = session.requestLoad(); // reads the document before the mark is queued
    await settle();
    await session.recordAttendance(session.scope.students[0], 'excused');
    await held.release(0); // that read lands now, without the mark
    await load;
    expect(current(session)).toBe('n1');
    await held.release(1); // the run asked for by the save brings it
    expect(session.state.workspace).toEqual(hostView(host, session));
  });

  it('queues ten quick clicks for ten learners in order, one save at a time', async () => {
    const host = new HostModel(bigClass());
    let inFlight = 0;
    let most = 0;
    installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: (args) => host.refreshWorkspace(args),
      queue_offline_changes: queueEach(async (args) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await settle();
        inFlight -= 1;
        return host.queueChange(args);
      }),
    });
    const session = newSession();
    await session.requestLoad();
    // Every click lands on the card drawn before the first save answered.
    const card = session.scope.students[0];
    await Promise.all(Array.from({ length: 10 }, () => session.recordAttendance(card, 'present')));
    expect(host.queueCalls.map((payload) => payload.student_id)).toEqual(
      roster.slice(0, 10).map((learner) => learner.id),
    );
    expect(most).toBe(1);
    expect(current(session)).toBe('n10');
    await session.requestLoad();
    expect(session.state.workspace).toEqual(hostView(host, session));
  });

  it('keeps a refused learner current and does not queue the clicks made behind it', async () => {
    const host = new HostModel(bigClass());
    let refuse = true;
    installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => {
        if (refuse) throw 'Offline authorization has expired.';
        return host.queueChange(args);
      }),
    });
    const session = newSession();
    await session.requestLoad();
    const card = session.scope.students[0];
    const outcomes = await Promise.allSettled(
      ['present', 'absent', 'excused'].map((mark) =>
        session.recordAttendance(card, mark as 'present'),
      ),
    );
    expect(outcomes.map((outcome) => outcome.status)).toEqual(['rejected', 'rejected', 'rejected']);
    for (const outcome of outcomes) {
      const reason = (outcome as PromiseRejectedResult).reason as SaveRefused;
      expect(reason).toBeInstanceOf(SaveRefused);
      expect(reason.learner.id).toBe('n0');
    }
    expect(host.queueCalls).toHaveLength(0);
    expect(current(session)).toBe('n0');

    refuse = false;
    await session.recordAttendance(card, 'present');
    expect(host.queueCalls.map((payload) => payload.student_id)).toEqual(['n0']);
  });

  it('saves draft scores for exactly the learner given and lays them over at once', async () => {
    const host = new HostModel(bigClass());
    const held = heldAnswers();
    const session = await startedSession(host, held);
    const [learner] = session.scope.students;
    const subject = { id: 'm' };
    const component = { id: 'ca1' };
    await session.saveDraftScore(learner, subject, component, 12.5);
    await session.saveDraftScore(learner, subject, component, 14);
    expect(host.queueCalls.map((payload) => [payload.student_id, payload.score])).toEqual([
      ['n0', 12.5],
      ['n0', 14],
    ]);
    // The second score replaces the first at once, as the queue replaces it under its operation.
    expect(session.state.workspace?.scores).toEqual([
      expect.objectContaining({ student_id: 'n0', score: 14, local_pending: true }),
    ]);
    await held.release(0);
    await held.release(1);
    expect(session.state.workspace).toEqual(hostView(host, session));
  });
});

describe('what the host answers', () => {
  const noClass = { classId: '', armId: '', from: null, to: null };
  it.each([
    ['a document', () => schoolDocument(), true],
    ['a document whose lists are not lists', () => ({ ...schoolDocument(), attendance: 3 }), true],
    ['null', () => null, false],
    ['a list', () => [schoolDocument()], false],
  ])('takes %s from local_workspace as it stands', async (_case, answer, taken) => {
    const calls = installHost({
      local_workspace: answer,
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    await session.requestLoad();
    const document = answer();
    expect(session.state.workspace).toEqual(taken ? cutToScope(document as Entry, noClass) : null);
    expect(session.state.notice).toBe(taken ? notices.offline : notices.signInOnce);
    // With no class chosen the page names none: it never holds the school. It holds no copy
    // yet, so it names no version.
    expect(calls.find((call) => call.command === 'local_workspace')?.args).toEqual({
      scope: noClass,
      version: '',
    });
  });
});

describe('the load waiting behind changes', () => {
  it.each([
    ['sign-out', (session: Session) => session.signOut()],
    ['the end of the page', (session: Session) => session.dispose()],
  ])('is dropped at %s', async (_moment, end) => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    const host = new HostModel(bigClass());
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
      local_logout: () => null,
    });
    const session = newSession({});
    await session.requestLoad();
    await session.recordAttendance(session.scope.students[0], 'present');
    await end(session);
    const readsAfterEnd = commandsCalled(calls).filter((name) => name === 'local_workspace');
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(commandsCalled(calls).filter((name) => name === 'local_workspace')).toEqual(
      readsAfterEnd,
    );
  });
});

describe('the page holds one class', () => {
  const scopesAsked = (calls: ReturnType<typeof installHost>) =>
    calls
      .filter((call) => call.command === 'local_workspace' || call.command === 'refresh_workspace')
      .map((call) => `${call.command} ${JSON.stringify(call.args.scope)}`);

  it('asks for no class until one is chosen, then for the class and arm chosen', async () => {
    const host = new HostModel(schoolDocument());
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: (args) => host.refreshWorkspace(args),
    });
    const session = newSession();
    await session.requestLoad();
    expect(session.state.workspace?.students).toEqual([]);
    expect(session.state.workspace?.academic).toEqual(schoolDocument().academic);

    session.chooseClass('c1');
    await settle();
    expect(session.scope.students.map((learner) => learner.id)).toEqual(['s1', 's2', 's3']);
    session.chooseArm('a2');
    await settle();
    expect(session.state.workspace?.students).toEqual([student('s3', 'c1', 'a2')]);
    await session.requestLoad();
    const week = '"from":"2025-03-03","to":"2025-03-09"';
    expect(scopesAsked(calls)).toEqual([
      'local_workspace {"classId":"","armId":"","from":null,"to":null}',
      'refresh_workspace {"classId":"","armId":"","from":null,"to":null}',
      `local_workspace {"classId":"c1","armId":"",${week}}`,
      `local_workspace {"classId":"c1","armId":"a2",${week}}`,
      `local_workspace {"classId":"c1","armId":"a2",${week}}`,
      `refresh_workspace {"classId":"c1","armId":"a2",${week}}`,
    ]);
    expect(session.state.workspace).toEqual(hostView(host, session));
    // No read or refresh carried a learner of another class or arm, and the second read of
    // JSS 1 B found the page's copy current: it carried none (the refresh cut the school again).
    expect(host.learnersSent).toBe(3 + 1 + 0 + 1);
  });

  it("reads a teacher's only class as soon as it is chosen for them", async () => {
    const host = new HostModel(singleClassDocument());
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    await session.requestLoad();
    await settle();
    expect(session.state.classId).toBe('c1');
    expect(scopesAsked(calls).slice(0, 2)).toEqual([
      'local_workspace {"classId":"","armId":"","from":null,"to":null}',
      'local_workspace {"classId":"c1","armId":"","from":"2025-03-03","to":"2025-03-09"}',
    ]);
    expect(session.scope.students).toHaveLength(3);
  });

  it('drops a read for a class that is no longer chosen', async () => {
    const host = new HostModel(schoolDocument());
    const held = heldAnswers();
    let holding = false;
    installHost({
      local_workspace: (args) =>
        holding ? held.hold(() => host.localWorkspace(args))(args) : host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    await session.requestLoad();
    holding = true;
    session.chooseClass('c1');
    session.chooseClass('c2');
    await held.release(1); // JSS 2 answers first
    expect(session.scope.students.map((learner) => learner.id)).toEqual(['s4']);
    await held.release(0); // the JSS 1 read lands late and is not shown
    expect(session.state.workspace).toEqual(hostView(host, session));
  });

  it('keeps only the chosen class of the sign-in answer', async () => {
    installHost({
      desktop_login: () => ({ bootstrap: schoolDocument() }),
      local_workspace: rejects(NO_CACHED_SCHOOL_DATA),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    const seen: Array<unknown> = [];
    session.subscribe(() => seen.push(session.state.workspace?.students));
    await session.signIn();
    expect(session.state.workspace?.school).toEqual({ name: 'Hillview College' });
    expect(seen.filter((students) => Array.isArray(students) && students.length > 0)).toEqual([]);
  });
});

describe('the page holds the week of the register date', () => {
  const mark = (id: string, date: string) => ({
    student_id: id,
    class_id: 'c1',
    arm_id: 'a1',
    attendance_date: date,
    status: 'present',
  });
  const weekAsked = (calls: ReturnType<typeof installHost>) =>
    calls
      .filter((call) => call.command === 'local_workspace')
      .map((call) => call.args.scope as { from: string | null; to: string | null })
      .map((scope) => `${scope.from ?? ''}..${scope.to ?? ''}`);

  it('reads again when the date moves to another week, and not inside the week; the date moves with its week', async () => {
    const host = new HostModel(
      singleClassDocument({
        attendance: [mark('s1', '2025-02-26'), mark('s1', '2025-03-04'), mark('s2', '2025-03-09')],
      }),
    );
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
    });
    const session = newSession({ loadPauseAfterChangesMs: 60_000 });
    await session.requestLoad();
    await settle();
    const dates = () => listOf(session.state.workspace?.attendance).map((e) => e.attendance_date);
    expect(dates()).toEqual(['2025-03-04', '2025-03-09']);
    // Every state drawn holds the marks of the register date's week, never another week's.
    const drawnOutsideWeek: unknown[] = [];
    session.subscribe(() => {
      const week = weekRange(session.state.attendanceDate);
      for (const date of dates()) {
        if (typeof date !== 'string' || week === null || date < week.from || date > week.to) {
          drawnOutsideWeek.push([session.state.attendanceDate, date]);
        }
      }
    });

    for (const [date, asked] of [
      ['2025-03-03', ['..', '2025-03-03..2025-03-09']],
      ['2025-03-09', ['..', '2025-03-03..2025-03-09']],
      ['2025-03-02', ['..', '2025-03-03..2025-03-09', '2025-02-24..2025-03-02']],
      ['2025-02-24', ['..', '2025-03-03..2025-03-09', '2025-02-24..2025-03-02']],
    ] as const) {
      session.setAttendanceDate(date);
      await settle();
      expect(weekAsked(calls), date).toEqual(asked);
    }
    expect(dates()).toEqual(['2025-02-26']);
    expect(session.state.workspace).toEqual(hostView(host, session));
    expect(drawnOutsideWeek).toEqual([]);

    // Marks of another week (a redo after the date moved, say) are queued but not laid over
    // the week held, as the host leaves them out of its answer.
    await session.queueAttendanceChanges(
      [{ ...mark('s2', '2025-03-05'), term_id: 't1' }],
      () => 'Redone.',
    );
    expect(dates()).toEqual(['2025-02-26']);
    await session.requestLoad();
    expect(session.state.workspace).toEqual(hostView(host, session));
    session.setAttendanceDate('2025-03-05');
    await settle();
    expect(dates()).toEqual(['2025-03-04', '2025-03-09', '2025-03-05']);
  });

  it('keeps the date where it is, and says so, when the other week cannot be read', async () => {
    const host = new HostModel(
      singleClassDocument({ attendance: [mark('s1', '2025-03-04'), mark('s1', '2025-02-26')] }),
    );
    let readable = true;
    installHost({
      local_workspace: (args) => {
        if (!readable) throw new Error('The vault could not be read.');
        return host.localWorkspace(args);
      },
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession({ loadPauseAfterChangesMs: 60_000 });
    await session.requestLoad();
    await settle();
    const shown = session.state.workspace;
    const before = session.state.attendanceDate;
    readable = false;
    session.setAttendanceDate('2025-02-26');
    await settle();
    expect(session.state.attendanceDate).toBe(before);
    expect(session.state.workspace).toBe(shown);
    expect(session.state.notice).toBe(
      'The marks of the week of 2025-02-26 could not be read from this computer, so the ' +
        `register stays on ${before}.`,
    );
    // Once the vault answers again, the same move reads that week.
    readable = true;
    session.setAttendanceDate('2025-02-26');
    await settle();
    expect(session.state.attendanceDate).toBe('2025-02-26');
    expect(listOf(session.state.workspace?.attendance).map((e) => e.attendance_date)).toEqual([
      '2025-02-26',
    ]);
  });
});

describe('signing in', () => {
  it('names its scope and copy, receives only that class, and keeps it as its copy', async () => {
    const host = new HostModel(null, schoolDocument());
    const calls = installHost({
      desktop_login: (args) => host.desktopLogin(args),
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    await session.signIn();
    const logins = () => calls.filter((call) => call.command === 'desktop_login');
    expect(logins()[0].args).toMatchObject({ scope: { classId: '', armId: '' }, version: '' });
    expect(session.state.workspace?.school).toEqual({ name: 'Hillview College' });
    expect(host.learnersSent).toBe(0);

    session.chooseClass('c1');
    await settle();
    const learnersOfTheClass = host.learnersSent;
    expect(learnersOfTheClass).toBe(3);

    // Signing in again with the class chosen names the copy held; the sign-in caches the
    // school again, so the class comes once more, and the load after it finds it current.
    await session.signIn();
    expect(logins()[1].args).toMatchObject({
      scope: { classId: 'c1', armId: '' },
      version: expect.stringMatching(/./),
    });
    expect(host.learnersSent).toBe(2 * learnersOfTheClass);
    const sentBySignIn = host.documentsSent;
    await session.requestLoad();
    expect(host.documentsSent).toBe(sentBySignIn);
    expect(session.state.workspace).toEqual(hostView(host, session));
  });
});

describe('the class copy the page keeps', () => {
  it('receives the class once; a load after marks carries only the waiting changes', async () => {
    const host = new HostModel(bigClass());
    const calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
    });
    const session = newSession();
    await session.requestLoad();
    await settle();
    const sentBefore = host.documentsSent;
    for (const learner of session.scope.students.slice(0, 3)) {
      await session.recordAttendance(learner, 'absent');
      await settle();
    }
    const reads = calls.filter((call) => call.command === 'local_workspace');
    expect(reads.at(-1)?.args.version).toMatch(/./);
    expect(host.documentsSent).toBe(sentBefore);
    expect(session.state.workspace).toEqual(hostView(host, session));

    // A refresh that caches the school again makes the copy stale: the class comes again.
    host.cache(bigClass());
    await session.recordAttendance(session.scope.students[3], 'present');
    await settle();
    expect(host.documentsSent).toBe(sentBefore + 1);
    expect(session.state.workspace).toEqual(hostView(host, session));
  });

  it('keeps the document shown when a load brings the same values, and takes one that differs', async () => {
    const host = new HostModel(
      singleClassDocument({
        students: roster,
        attendance: [
          { student_id: 'n1', class_id: 'c1', arm_id: 'a1', attendance_date: '2025-03-06' },
        ],
      }),
    );
    installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach((args) => host.queueChange(args)),
    });
    const session = newSession({ loadPauseAfterChangesMs: 60_000 });
    await session.requestLoad();
    for (const learner of session.scope.students.slice(0, 2)) {
      await session.recordAttendance(learner, 'absent');
    }
    // The same learner marked again replaces the waiting change on both sides.
    await session.recordAttendance(session.scope.students[0], 'present');
    const shown = session.state.workspace;
    const scope = session.scope;
    await session.requestLoad();
    expect(session.state.workspace).toBe(shown);
    expect(session.scope).toBe(scope);
    expect(session.state.workspace).toEqual(hostView(host, session));

    // A change the page did not lay over itself (queued by another window, say) is taken.
    host.queueChange({
      entityType: 'attendance',
      payload: { student_id: 'n9', class_id: 'c1', arm_id: 'a1', attendance_date: TODAY },
    });
    await session.requestLoad();
    expect(session.state.workspace).not.toBe(shown);
    expect(session.state.workspace).toEqual(hostView(host, session));
    expect(session.scope.recordedForDate.has('n9')).toBe(true);
  });

  it.each([
    [
      'no document for a copy it never received',
      { version: '9.2:c1', waiting: { attendance: [], scores: [] } },
    ],
    [
      'waiting changes that are not lists',
      { document: singleClassDocument(), version: '1', waiting: {} },
    ],
    [
      'a document that is not an object',
      { document: [], version: '1', waiting: { attendance: [], scores: [] } },
    ],
    [
      'a version that is not a text',
      { document: singleClassDocument(), version: 1, waiting: { attendance: [], scores: [] } },
    ],
  ])('takes nothing from an answer with %s', async (_case, answer) => {
    installHost({
      local_workspace: () => answer,
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = newSession();
    await session.requestLoad();
    expect(session.state.workspace).toBeNull();
    expect(session.state.notice).toBe(notices.signInOnce);
  });

  it('keeps no copy from a read answered after sign-out', async () => {
    const host = new HostModel(schoolDocument());
    const held = heldAnswers();
    let holding = false;
    const calls = installHost({
      local_workspace: (args) =>
        holding ? held.hold(() => host.localWorkspace(args))(args) : host.localWorkspace(args),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      local_logout: () => null,
    });
    const session = newSession();
    await session.requestLoad();
    host.cache(schoolDocument()); // the next read brings the (no-class) document again
    holding = true;
    const late = session.requestLoad();
    await settle();
    const signOut = session.signOut();
    await settle();
    await held.release(0); // the read of the signed-out user lands after the sign-out
    await held.release(1);
    await Promise.all([late, signOut]);
    const versions = calls
      .filter((call) => call.command === 'local_workspace')
      .map((call) => call.args.version);
    expect(versions).toHaveLength(3);
    // The first read after the sign-out names no copy: the late answer was not kept.
    expect(versions[2]).toBe('');
  });
});

describe('documents with the same values', () => {
  const entry = (n: number) => ({ student_id: `n${n}`, attendance_date: TODAY, status: 'present' });
  const copy = { academic: { classes: [] }, students: roster, attendance: [entry(0), entry(1)] };
  const many = Array.from({ length: 300 }, (_, n) => entry(n));
  it.each([
    [
      'the copy with an equal change laid over',
      { ...copy, attendance: [...copy.attendance, entry(2)] },
      {
        ...copy,
        attendance: [
          ...copy.attendance,
          { status: 'present', attendance_date: TODAY, student_id: 'n2' },
        ],
      },
      true,
    ],
    [
      'another status in a change',
      { ...copy, attendance: [...copy.attendance, entry(2)] },
      { ...copy, attendance: [...copy.attendance, { ...entry(2), status: 'absent' }] },
      false,
    ],
    ['one change more', copy, { ...copy, attendance: [...copy.attendance, entry(2)] }, false],
    [
      'a member of the school that is another object',
      copy,
      { ...copy, academic: { classes: [] } },
      false,
    ],
    ['a member more', copy, { ...copy, scores: [] }, false],
    [
      'equal lists of other objects past the limit',
      { ...copy, attendance: many },
      { ...copy, attendance: many.map((item) => ({ ...item })) },
      false,
    ],
  ])('%s', (_case, shown, read, same) => {
    expect(sameDocument(shown, read)).toBe(same);
  });
});
