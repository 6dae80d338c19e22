// The register's additions in the page, driven by keys: Shift+P and its question, Ctrl+Z,
// the grid's moves and marks (only the rows in view drawn), the learner search.
import { act, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { deferred, installHost } from './fakeHost';
import { hostStatus, singleClassDocument, student } from './fixtures';
import { HostModel } from './hostModel';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const OFFLINE = 'Offline Mode. Your saved work will synchronize when the service returns.';
const TODAY = '2025-03-07';
const notice = () => screen.getByRole('status');

function school(learners: number) {
  const students = Array.from({ length: learners }, (_, n) =>
    student(`s${n}`, 'c1', 'a1', { first_name: `Learner${n}`, last_name: `Family${n % 7}` }),
  );
  const excused = (id: string) => ({
    student_id: id,
    class_id: 'c1',
    arm_id: 'a1',
    attendance_date: TODAY,
    status: 'excused',
  });
  return singleClassDocument({ students, attendance: [excused('s1'), excused('s2')] });
}

let host: HostModel;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 7, 10, 0) });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function start(learners: number) {
  host = new HostModel(school(learners));
  return installHost({
    local_workspace: (args) => host.localWorkspace(args),
    desktop_status: () => hostStatus({ pending: host.pending() }),
    refresh_workspace: () => {
      throw 'offline';
    },
    queue_offline_changes: (args) => host.queueChanges(args),
    revert_offline_changes: (args) => host.revertChanges(args),
    list_offline_changes: () => ({ total: 0, changes: [] }),
  });
}

async function openRegister(user: ReturnType<typeof userEvent.setup>) {
  render(<App />);
  await waitFor(() => expect(notice()).toHaveTextContent(OFFLINE));
  await user.click(screen.getByRole('button', { name: 'Attendance' }));
  (document.activeElement as HTMLElement | null)?.blur();
}

describe('the register from the keyboard', () => {
  it('Shift+P asks, marks only the unmarked, and Ctrl+Z takes the batch back', async () => {
    const user = userEvent.setup();
    start(5);
    await openRegister(user);
    await user.keyboard('{Shift>}P{/Shift}');
    const question = await screen.findByRole('alertdialog');
    expect(question).toHaveTextContent(
      'Mark 3 learners Present? Marks already set stay as they are.',
    );
    await user.click(within(question).getByRole('button', { name: 'Mark Present' }));
    await waitFor(() => expect(host.pending()).toBe(3));
    expect(host.queue.map((row) => row.payload.student_id)).toEqual(['s0', 's3', 's4']);
    expect(await screen.findByRole('button', { name: /^Undo 3 marks/ })).toBeEnabled();

    (document.activeElement as HTMLElement | null)?.blur();
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() => expect(notice()).toHaveTextContent('Undone: 3 marks for 2025-03-07.'));
    expect(host.pending()).toBe(0);
    await user.keyboard('{Control>}{Shift>}z{/Shift}{/Control}');
    await waitFor(() => expect(host.pending()).toBe(3));
  });

  it('draws only the rows in view of a large class, moves and marks from the keys', async () => {
    const user = userEvent.setup();
    start(2000);
    await openRegister(user);
    await user.click(screen.getByRole('button', { name: 'Grid' }));
    expect(localStorage.getItem('kelvora.register.layout')).toBe('grid');
    // The head is the cards' head: one of each control, the same name for the screen reader.
    expect(screen.getAllByRole('button', { name: /^Print or export/ })).toHaveLength(1);
    const grid = screen.getByRole('grid');
    expect(within(grid).getAllByRole('row').length).toBeLessThan(40);
    const first = within(grid).getByRole('gridcell', {
      name: 'Learner0 Family0, Fri 7 Mar, no mark',
    });
    await user.click(first);
    await user.keyboard('a');
    await waitFor(() =>
      expect(
        within(grid).getByRole('gridcell', {
          name: 'Learner0 Family0, Fri 7 Mar, absent, waiting to sync',
        }),
      ).toBeInTheDocument(),
    );
    expect(document.activeElement).toHaveAccessibleName(
      'Learner1 Family1, Fri 7 Mar, excused, saved in Kelvora Cloud',
    );
    // The last row is drawn once the grid has scrolled to it, and takes the focus then.
    await user.keyboard('{Control>}{End}{/Control}');
    await waitFor(() =>
      expect(document.activeElement).toHaveAccessibleName(
        'Learner1999 Family4, Fri 7 Mar, no mark',
      ),
    );
    expect(within(grid).getAllByRole('row').length).toBeLessThan(40);
    await user.keyboard('{Home}');
    await waitFor(() =>
      expect(document.activeElement).toHaveAccessibleName(
        'Learner1999 Family4, Mon 3 Mar, no mark',
      ),
    );
  });

  it('finds a recorded learner by name and puts the mark right; says when nobody matches', async () => {
    const user = userEvent.setup();
    start(5);
    await openRegister(user);
    await user.keyboard('{Control>}f{/Control}');
    const field = await screen.findByRole('combobox', { name: /Find a learner/ });
    await user.type(field, 'qq');
    expect(screen.getByText('No learner in this class matches "qq".')).toBeInTheDocument();
    await user.clear(field);
    await user.type(field, 'learner1 fam');
    await user.keyboard('{Enter}');
    expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Learner1 Family1');
    expect(
      screen.getByText(/Mark in force: excused \(saved in Kelvora Cloud\)/),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /^Absent/ }));
    await waitFor(() =>
      expect(notice()).toHaveTextContent(
        'Learner1 Family1 marked absent for 2025-03-07, replacing excused (saved in Kelvora Cloud).',
      ),
    );
    expect(host.queue.map((row) => [row.payload.student_id, row.payload.status])).toEqual([
      ['s1', 'absent'],
    ]);
    await act(async () => {
      (document.activeElement as HTMLElement | null)?.blur();
    });
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() => expect(host.pending()).toBe(0));
  });
});

describe('the print panel', () => {
  it('opens complete once the month is read, the button busy meanwhile; a mark of another week counts', async () => {
    const user = userEvent.setup();
    vi.setSystemTime(new Date(2025, 2, 14, 10, 0)); // the register's week: 10 to 16 March
    const calls = start(3);
    host.cache({
      ...(host.cached as object),
      attendance: [
        { student_id: 's0', class_id: 'c1', arm_id: 'a1', attendance_date: '2025-03-03' },
        { student_id: 's0', class_id: 'c1', arm_id: 'a1', attendance_date: '2025-03-11' },
      ],
    });
    host.queueChange({
      entityType: 'attendance',
      payload: { student_id: 's1', class_id: 'c1', arm_id: 'a1', attendance_date: '2025-03-04' },
    });
    // The month's read (a plain read: no version) waits until the test lets it answer.
    const month = deferred();
    const { invoke } = await import('../host');
    const inner = vi.mocked(invoke).getMockImplementation()!;
    vi.mocked(invoke).mockImplementation(async (command, args) => {
      const read = args as { scope?: { to?: unknown }; version?: unknown };
      if (command === 'local_workspace' && read.version === undefined) await month.promise;
      return inner(command, args);
    });
    await openRegister(user);
    await user.keyboard('{Control>}p{/Control}');
    const opener = screen.getByRole('button', { name: /^Print or export/ });
    expect(opener).toHaveAttribute('aria-busy', 'true');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    await act(async () => month.resolve(undefined));
    const panel = await screen.findByRole('dialog', { name: 'Print or export the register' });
    expect(opener).toHaveAttribute('aria-busy', 'false');
    await waitFor(() => expect(within(panel).getByRole('radio', { name: /^Week/ })).toHaveFocus());
    await user.click(within(panel).getByRole('radio', { name: /^Month/ }));
    // The waiting mark of Tuesday 4 March lies in an earlier week than the register's.
    expect(within(panel).getByText(/3 learners · 21 school days · 1 waiting mark/)).toBeVisible();
    const monthRead = calls.find(
      (call) => call.command === 'local_workspace' && call.args.version === undefined,
    );
    expect(monthRead?.args.scope).toEqual({
      classId: 'c1',
      armId: '',
      from: '2025-03-03',
      to: '2025-03-31',
    });
  });
});
