import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { notices, Session } from '../session';
import { commandsCalled, installHost, rejects } from './fakeHost';
import { hostStatus, schoolDocument, singleClassDocument, TODAY } from './fixtures';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const OFFLINE_REFRESH =
  'Kelvora Desktop is offline. Your last authorized workspace remains available.';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 7, 10, 0) });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('session without drawing', () => {
  it('starts on the sign-in state and tells its listeners about every change', async () => {
    installHost({
      local_workspace: () => singleClassDocument(),
      desktop_status: () => hostStatus({ pending: 2 }),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    const session = new Session();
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
    const session = new Session();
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
      queue_offline_change: rejects('The local vault is locked.'),
    });
    const session = new Session();
    await session.requestLoad();
    const learner = session.scope.students[0];
    const before = calls.length;
    await expect(session.recordAttendance(learner, 'present')).rejects.toBe(
      'The local vault is locked.',
    );
    expect(commandsCalled(calls.slice(before))).toEqual(['queue_offline_change']);
    expect(session.state.notice).toBe(notices.offline);
  });
});
