// The record's trust in the page beside the register's tools: History from a grid cell (Enter)
// and from the card, opening complete; the question before "today" on a clock two days off,
// for the rest Present as for one mark; an undo while a Sync runs waits and keeps its action.
import { render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { installHost } from './fakeHost';
import { hostStatus, singleClassDocument, student } from './fixtures';
import { HostModel } from './hostModel';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const OFFLINE = 'Offline Mode. Your saved work will synchronize when the service returns.';
const TODAY = '2025-03-07';
const TWO_DAYS = 2 * 24 * 60 * 60;
const notice = () => screen.getByRole('status');

/** A recorded mark's history as the host tells it. */
const HISTORY = {
  operation_id: 'desktop-attendance-x',
  entries: [
    {
      kind: 'recorded',
      at: '2025-03-07T09:00:00+00:00',
      user_id: 'u1',
      user_name: 'Ada Obi',
      status: 'absent',
      remarks: '',
      fate: 'current',
      verdict: null,
    },
  ],
  queue: { state: 'PENDING', created_at_local: '2025-03-07T09:00:00+00:00' },
  conflict: null,
  cloud: null,
};

let host: HostModel;
let historyReads: unknown[];
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 7, 10, 0) });
  localStorage.clear();
  historyReads = [];
});
afterEach(() => vi.useRealTimers());

function start(options: { clockOffset?: number; syncBatch?: () => Promise<unknown> } = {}) {
  const students = Array.from({ length: 4 }, (_, n) =>
    student(`s${n}`, 'c1', 'a1', { first_name: `Learner${n}`, last_name: `Family${n}` }),
  );
  host = new HostModel(singleClassDocument({ students, attendance: [] }));
  return installHost({
    local_workspace: (args) => host.localWorkspace(args),
    desktop_status: () =>
      hostStatus({ pending: host.pending(), cloud_clock_offset: options.clockOffset ?? null }),
    refresh_workspace: () => {
      throw 'offline';
    },
    queue_offline_change: (args) => host.queueChange(args),
    queue_offline_changes: (args) => host.queueChanges(args),
    revert_offline_changes: (args) => host.revertChanges(args),
    list_offline_changes: () => ({ total: 0, changes: [] }),
    mark_history: (args) => {
      historyReads.push(args);
      return HISTORY;
    },
    sync_batch: options.syncBatch ?? (() => ({ sent: 0, waiting: 0 })),
  });
}

async function openRegister(user: ReturnType<typeof userEvent.setup>) {
  render(<App />);
  await waitFor(() => expect(notice()).toHaveTextContent(OFFLINE));
  await user.click(screen.getByRole('button', { name: 'Attendance' }));
  (document.activeElement as HTMLElement | null)?.blur();
}

describe('a mark history from the register', () => {
  it('opens complete from the card and from a grid cell with Enter, and closes with Escape', async () => {
    const user = userEvent.setup();
    start();
    await openRegister(user);

    await user.click(
      screen.getByRole('button', { name: "History of Learner0 Family0's mark for 2025-03-07" }),
    );
    // The panel is there only with what it shows: no reading line that its rows replace.
    const fromCard = await screen.findByRole('dialog', {
      name: 'History: Learner0 Family0, 2025-03-07',
    });
    expect(within(fromCard).getByText('Absent, recorded by Ada Obi')).toBeInTheDocument();
    await waitFor(() =>
      expect(within(fromCard).getByRole('button', { name: 'Close' })).toHaveFocus(),
    );
    expect(historyReads).toEqual([{ classId: 'c1', armId: 'a1', date: TODAY, studentId: 's0' }]);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Grid' }));
    const cell = screen.getByRole('gridcell', { name: 'Learner2 Family2, Wed 5 Mar, no mark' });
    await user.click(cell);
    await user.keyboard('{Enter}');
    const fromGrid = await screen.findByRole('dialog', {
      name: 'History: Learner2 Family2, 2025-03-05',
    });
    expect(within(fromGrid).getAllByRole('listitem')).toHaveLength(1);
    expect(historyReads.at(-1)).toEqual({
      classId: 'c1',
      armId: 'a1',
      date: '2025-03-05',
      studentId: 's2',
    });
    await user.click(within(fromGrid).getByRole('button', { name: 'Close' }));
    // The focus goes back to the cell, and the grid's own button names the chosen cell.
    await waitFor(() =>
      expect(document.activeElement).toHaveAccessibleName('Learner2 Family2, Wed 5 Mar, no mark'),
    );
    expect(
      screen.getByRole('button', { name: "History of Learner2 Family2's mark for Wed 5 Mar" }),
    ).toBeInTheDocument();
  });
});

describe('a clock two days off the cloud', () => {
  it('asks before the rest are marked Present for today; Not now queues nothing', async () => {
    const user = userEvent.setup();
    start({ clockOffset: TWO_DAYS });
    await openRegister(user);
    expect(screen.getByText(/Today here: 2025-03-07\. Kelvora Cloud: 2025-03-09/)).toBeVisible();

    await user.keyboard('{Shift>}P{/Shift}');
    const rest = await screen.findByRole('alertdialog', { name: 'Mark the rest Present?' });
    await user.click(within(rest).getByRole('button', { name: 'Mark Present' }));
    const today = await screen.findByRole('alertdialog', {
      name: 'Record attendance for 2025-03-07?',
    });
    await user.click(within(today).getByRole('button', { name: 'Not now' }));
    await waitFor(() =>
      expect(notice()).toHaveTextContent(
        'No learner was marked present: Not recorded: the date was not confirmed.',
      ),
    );
    expect(host.pending()).toBe(0);

    await user.keyboard('{Shift>}P{/Shift}');
    await user.click(
      within(await screen.findByRole('alertdialog', { name: 'Mark the rest Present?' })).getByRole(
        'button',
        { name: 'Mark Present' },
      ),
    );
    await user.click(
      within(
        await screen.findByRole('alertdialog', { name: 'Record attendance for 2025-03-07?' }),
      ).getByRole('button', { name: 'Record for 2025-03-07' }),
    );
    await waitFor(() => expect(host.pending()).toBe(4));
  });
});

describe('undo beside a running Sync', () => {
  it('waits for the Sync to end and keeps the action to undo then', async () => {
    const user = userEvent.setup();
    let release: (value: unknown) => void = () => undefined;
    start({
      syncBatch: () =>
        new Promise((resolve) => {
          release = resolve;
        }),
    });
    await openRegister(user);
    await user.click(screen.getByRole('button', { name: /^Absent/ }));
    await waitFor(() => expect(host.pending()).toBe(1));
    // The load sequence after the mark finds the cloud away; Sync is pressed after it.
    await waitFor(() => expect(notice()).toHaveTextContent('Offline Mode'));

    await user.click(screen.getAllByRole('button', { name: /^Sync now/ })[0]);
    await waitFor(() => expect(notice()).toHaveTextContent('Sending 0 of 1 change'));
    expect(screen.getByRole('progressbar', { name: 'Sending 0 of 1 change' })).toBeVisible();
    (document.activeElement as HTMLElement | null)?.blur();
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() =>
      expect(notice()).toHaveTextContent(
        'Changes are being sent to Kelvora Cloud right now: Absent for Learner0 Family0 on 2025-03-07 can be undone once it has ended.',
      ),
    );
    expect(host.pending()).toBe(1);

    // The run ends without sending it (the cloud was not reached): the undo works now.
    release({ sent: 0, waiting: 1, error: 'Still offline.', retry: true });
    await waitFor(() => expect(notice()).toHaveTextContent('Still offline.'));
    await user.click(screen.getByRole('button', { name: /^Undo Absent for Learner0/ }));
    await waitFor(() => expect(host.pending()).toBe(0));
  });
});
