// The register's model over a session and an in-memory host: the rest Present never
// overwriting, undo and redo through the host, marks put right, the grid's refusals.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LAYOUT_STORAGE_KEY, RegisterModel } from '../register/registerModel';
import { Session } from '../session';
import { installHost, queuedChanges, type HostCall } from './fakeHost';
import { hostStatus, singleClassDocument, student } from './fixtures';
import { HostModel } from './hostModel';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const DATE = '2025-03-05'; // a Wednesday
const TODAY = '2025-03-06';
const roster = ['s1', 's2', 's3', 's4', 's5'].map((id) => student(id, 'c1', 'a1'));
const cloudMark = (id: string, status: string, date = DATE) => ({
  student_id: id,
  class_id: 'c1',
  arm_id: 'a1',
  attendance_date: date,
  status,
});

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

let host: HostModel;
let calls: HostCall[];
let refuseAt: { index: number; message: string } | undefined;

async function openRegister(storage = new MemoryStorage()) {
  const session = new Session(undefined, new Date(`${TODAY}T09:00:00`));
  const register = new RegisterModel(session, undefined, storage, () => TODAY);
  await session.requestLoad();
  session.setAttendanceDate(DATE);
  return { session, register, storage };
}

beforeEach(() => {
  const school = singleClassDocument({
    students: roster,
    attendance: [cloudMark('s2', 'excused')],
  });
  const academic = school.academic as Record<string, unknown>;
  // The term began on the Tuesday of the register's week.
  school.academic = {
    ...academic,
    terms: [{ id: 't1', name: 'Second Term', starts_on: '2025-03-04' }],
  };
  host = new HostModel(school);
  host.queueChange({ entityType: 'attendance', payload: cloudMark('s4', 'excused') });
  refuseAt = undefined;
  calls = installHost({
    local_workspace: (args) => host.localWorkspace(args),
    desktop_status: () => hostStatus({ pending: host.pending() }),
    refresh_workspace: () => {
      throw 'offline';
    },
    queue_offline_changes: (args) => host.queueChanges(args, refuseAt),
    revert_offline_changes: (args) => host.revertChanges(args),
    list_offline_changes: () => ({ total: 0, changes: [] }),
  });
});

afterEach(() => vi.useRealTimers());

describe('the rest Present', () => {
  it('marks only the learners without a mark, in one call, and says how many', async () => {
    const { session, register } = await openRegister();
    register.askRestPresent();
    expect(register.state.confirmingRest).toBe(3);
    await register.confirmRestPresent();

    const batch = calls.filter((call) => call.command === 'queue_offline_changes');
    expect(batch).toHaveLength(1);
    expect(
      queuedChanges(calls).map((change) => (change.payload as { student_id: string }).student_id),
    ).toEqual(['s1', 's3', 's5']);
    expect(session.state.notice).toBe(
      '3 learners marked present for 2025-03-05. Saved locally and queued safely.',
    );
    await session.requestLoad();
    const statuses = Object.fromEntries(
      roster.map((learner) => [learner.id, register.markFor(learner, DATE)?.status]),
    );
    expect(statuses).toEqual({
      s1: 'present',
      s2: 'excused',
      s3: 'present',
      s4: 'excused',
      s5: 'present',
    });
    expect(session.state.status.pending).toBe(4);
  });

  it('queues nothing and says why when the host refuses a change halfway', async () => {
    const { session, register } = await openRegister();
    refuseAt = { index: 2, message: 'Offline authorisation has expired.' };
    register.askRestPresent();
    await register.confirmRestPresent();
    expect(session.state.notice).toBe(
      'No learner was marked present: Change 2 of 3: Offline authorisation has expired.',
    );
    expect(host.pending()).toBe(1);
    expect(register.state.undoLabel).toBeNull();
  });

  it('says so when every learner already has a mark, and refuses a day to come', async () => {
    const { session, register } = await openRegister();
    await register.confirmRestPresent(); // nothing asked: nothing queued
    register.askRestPresent();
    await register.confirmRestPresent();
    register.askRestPresent();
    expect(register.state.confirmingRest).toBeNull();
    expect(session.state.notice).toBe('Every learner in focus already has a mark for 2025-03-05.');
    // A date in another week moves once that week has been read.
    session.setAttendanceDate('2025-03-10');
    await vi.waitFor(() => expect(session.state.attendanceDate).toBe('2025-03-10'));
    register.askRestPresent();
    expect(session.state.notice).toBe('2025-03-10 is in the future and cannot be marked yet.');
  });
});

describe('undo and redo', () => {
  it('takes a batch back whole and brings the pending count back; redo queues it again', async () => {
    const { session, register } = await openRegister();
    register.askRestPresent();
    await register.confirmRestPresent();
    expect(register.state.undoLabel).toBe('3 marks for 2025-03-05');

    await register.undo();
    expect(session.state.notice).toBe('Undone: 3 marks for 2025-03-05.');
    expect(host.pending()).toBe(1);
    expect(session.state.status.pending).toBe(1);
    expect(register.markFor(roster[0], DATE)).toBeUndefined();
    expect(register.state.redoLabel).toBe('3 marks for 2025-03-05');

    await register.redo();
    expect(host.pending()).toBe(4);
    expect(register.state.undoLabel).toBe('3 marks for 2025-03-05');
    await register.undo();
    expect(host.pending()).toBe(1);
  });

  it('gives a replaced waiting mark its earlier value back', async () => {
    const { session, register } = await openRegister();
    await register.mark(roster[3], DATE, 'absent');
    expect(session.state.notice).toMatch(
      /^Firsts4 Lasts4 marked absent for 2025-03-05, replacing excused \(waiting to sync\)\./,
    );
    await register.undo();
    await session.requestLoad();
    expect(register.markFor(roster[3], DATE)).toMatchObject({
      status: 'excused',
      state: 'waiting',
    });
  });

  it('says why when the change has reached the cloud, changes nothing and steps past it', async () => {
    const { session, register } = await openRegister();
    await register.mark(roster[0], DATE, 'present');
    await register.mark(roster[2], DATE, 'absent');
    host.queue.find((row) => row.payload.student_id === 's3')!.state = 'SYNCED';
    const before = JSON.stringify(host.queue);
    await register.undo();
    expect(session.state.notice).toBe(
      'Could not undo Absent for Firsts3 Lasts3 on 2025-03-05: This change has already reached Kelvora Cloud, so it cannot be undone.',
    );
    expect(JSON.stringify(host.queue)).toBe(before);
    expect(register.state.undoLabel).toBe('Present for Firsts1 Lasts1 on 2025-03-05');
  });
});

describe('the grid', () => {
  it('is remembered on this computer', async () => {
    const storage = new MemoryStorage();
    const { register } = await openRegister(storage);
    expect(register.state.layout).toBe('cards');
    register.setLayout('grid');
    expect(storage.getItem(LAYOUT_STORAGE_KEY)).toBe('grid');
    expect((await openRegister(storage)).register.state.layout).toBe('grid');
  });

  it('marks the focused cell and moves down, and refuses a day to come or outside the term', async () => {
    const { register } = await openRegister();
    register.setLayout('grid');
    expect(register.week.map((day) => day.date)).toEqual([
      '2025-03-03',
      '2025-03-04',
      '2025-03-05',
      '2025-03-06',
      '2025-03-07',
    ]);
    register.focusCell({ row: 0, column: 2 });
    await register.markCell('absent', 10);
    expect(register.state.cursor).toEqual({ row: 1, column: 2 });
    expect(queuedChanges(calls)).toHaveLength(1);

    const queuedBefore = queuedChanges(calls).length;
    register.focusCell({ row: 0, column: 4 });
    register.moveCursor('ArrowRight', false, 10);
    expect(register.state.cursor).toEqual({ row: 0, column: 4 });
    await register.markCell('present', 10);
    expect(register.state.refusal).toBe('2025-03-07 is in the future and cannot be marked yet.');
    register.focusCell({ row: 0, column: 0 });
    await register.markCell('present', 10);
    expect(register.state.refusal).toBe('2025-03-03 is outside the term and cannot be marked.');
    expect(register.state.cursor).toEqual({ row: 0, column: 0 });
    expect(queuedChanges(calls)).toHaveLength(queuedBefore);
  });

  it('exposes the learner in focus for other panels', async () => {
    const { register } = await openRegister();
    register.choose(roster[2]);
    expect(register.focusedLearner?.id).toBe('s3');
    register.setLayout('grid');
    expect(register.state.cursor).toEqual({ row: 2, column: 2 });
    expect(register.focusedLearner?.id).toBe('s3');
  });
});
