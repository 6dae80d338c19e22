import { render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { SyncCentreView } from '../components/SyncCentreView';
import { grantFooterText, grantText, grantWarning, parseInstant } from '../grant';
import { emptyReviewPage, groupedRows, reviewPageFromHost, reviewRow } from '../reviewList';
import { defaultStatus, statusFromHost } from '../status';
import {
  commandsCalled,
  deferred,
  installHost,
  queueEach,
  queuedChanges,
  rejects,
} from './fakeHost';
import { hostStatus, schoolDocument, singleClassDocument, TODAY } from './fixtures';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const OFFLINE_REFRESH =
  'Kelvora Desktop is offline. Your last authorized workspace remains available.';
const OFFLINE = 'Offline Mode. Your saved work will synchronize when the service returns.';
const NOW = new Date(2025, 2, 7, 10, 0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

// Rows as list_offline_changes answers them.
const rejectedMark = {
  operation_id: 'desktop-attendance-sch-c1-a1-2025-03-06-s1',
  entity_type: 'attendance',
  entity_id: null,
  action: 'upsert',
  state: 'REJECTED',
  created_at_local: '2025-03-07T09:00:00+00:00',
  last_error: 'The school does not accept changes with status "absent".',
  payload: {
    student_id: 's1',
    class_id: 'c1',
    arm_id: 'a1',
    attendance_date: '2025-03-06',
    status: 'absent',
    remarks: '',
  },
  conflict: null,
  unreadable: [],
};
const conflictScore = {
  operation_id: 'desktop-score-sch-s3-m-ca1',
  entity_type: 'score',
  entity_id: null,
  action: 'upsert',
  state: 'CONFLICT',
  created_at_local: '2025-03-07T08:00:00+00:00',
  last_error: 'Changed on the server.',
  payload: {
    student_id: 's3',
    class_id: 'c1',
    arm_id: 'a2',
    subject_id: 'm',
    assessment_component_id: 'ca1',
    score: 12,
  },
  conflict: {
    message: 'A colleague changed this score.',
    local_payload: { score: 12 },
    cloud_payload: { score: 15 },
    created_at: '2025-03-07T09:30:00+00:00',
  },
  unreadable: [],
};
const waitingMark = {
  ...rejectedMark,
  operation_id: 'desktop-attendance-sch-c1-a1-2025-03-07-gone',
  state: 'PENDING',
  last_error: null,
  payload: {
    ...rejectedMark.payload,
    student_id: 'gone',
    attendance_date: TODAY,
    status: 'present',
  },
};
const brokenConflict = {
  operation_id: 'op-broken',
  entity_type: 'attendance',
  entity_id: null,
  action: null,
  state: 'CONFLICT',
  created_at_local: '2025-03-01T00:00:00+00:00',
  last_error: 'Orphaned.',
  payload: '{not json',
  conflict: { message: 'Orphaned.', local_payload: '{not json', cloud_payload: null },
  unreadable: ['payload', 'local_payload'],
};

const page = (...changes: unknown[]) => ({ total: changes.length, changes });
const changesOf = (...changes: unknown[]) => reviewPageFromHost(page(...changes)).changes;

describe('review list rows', () => {
  const doc = schoolDocument();

  it('names learner, kind, values and the reason, and groups by what can be done', () => {
    const groups = groupedRows(doc, changesOf(waitingMark, rejectedMark, conflictScore));
    expect(groups.map((group) => [group.title, group.rows.map((row) => row.learner)])).toEqual([
      ['Requires review', ['Firsts3 Lasts3']],
      ['Rejected', ['Firsts1 Lasts1']],
      ['Waiting to sync', ['gone']],
    ]);
    expect(groups[0].rows[0]).toMatchObject({
      kind: 'Score for Mathematics / First test',
      localValue: 'Score 12',
      cloudValue: 'Score 15',
      reason: 'A colleague changed this score.',
      recordAgain: {
        view: 'scores',
        studentId: 's3',
        classId: 'c1',
        armId: 'a2',
        subjectId: 'm',
        componentId: 'ca1',
      },
    });
    expect(groups[1].rows[0]).toMatchObject({
      kind: 'Attendance for 2025-03-06',
      localValue: 'Absent',
      cloudValue: null,
      reason: 'The school does not accept changes with status "absent".',
      recordAgain: { view: 'attendance', studentId: 's1', date: '2025-03-06' },
    });
    expect(groups[2].rows[0].reason).toBe('Not sent to Kelvora Cloud yet');
  });

  it('shows unreadable stored text as it stands, offers no Record again, and drops bad rows', () => {
    const answer = reviewPageFromHost({
      total: 'many',
      changes: [brokenConflict, { operation_id: 7 }, null, 'text'],
    });
    expect(answer.total).toBe(1);
    const row = reviewRow(doc, answer.changes[0]);
    expect(row).toMatchObject({
      learner: 'Unknown learner',
      localValue: 'Unreadable: {not json',
      cloudValue: 'No record',
      unreadable: true,
      recordAgain: null,
      group: 'review',
    });
    expect(reviewPageFromHost('nonsense')).toEqual(emptyReviewPage);
  });
});

describe('SyncCentreView review list', () => {
  const draw = (changes: unknown[], total = changes.length) => {
    const props = {
      status: { ...defaultStatus, session_valid: true, failed: 1, conflicts: 1 },
      onSync: vi.fn(),
      syncing: false,
      workspace: schoolDocument(),
      review: reviewPageFromHost({ total, changes }),
      onRecordAgain: vi.fn(),
      onDiscard: vi.fn(),
      onShowMore: vi.fn(),
    };
    render(<SyncCentreView {...props} />);
    return props;
  };

  it('lists each row under its group with accessible names, worked from the keyboard', async () => {
    const user = userEvent.setup();
    const props = draw([rejectedMark, conflictScore]);
    const review = screen.getByRole('region', { name: 'Requires review' });
    const row = within(review).getByRole('listitem', {
      name: 'Firsts3 Lasts3, Score for Mathematics / First test, Requires review',
    });
    expect(row).toHaveTextContent('This computer: Score 12');
    expect(row).toHaveTextContent('Kelvora Cloud: Score 15');
    expect(row).toHaveTextContent('A colleague changed this score.');
    expect(
      within(screen.getByRole('region', { name: 'Rejected' })).getByRole('listitem'),
    ).toHaveTextContent('The school does not accept changes with status "absent".');

    // Tab from Sync now reaches the first row's actions in order.
    screen.getByRole('button', { name: 'Sync now' }).focus();
    await user.tab();
    expect(within(row).getByRole('button', { name: 'Record again' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(props.onRecordAgain).toHaveBeenCalledWith(
      expect.objectContaining({ operationId: conflictScore.operation_id }),
    );
    await user.tab();
    await user.keyboard('{Enter}');
    expect(props.onDiscard).toHaveBeenCalledWith(
      expect.objectContaining({ operationId: conflictScore.operation_id }),
    );
    expect(screen.queryByRole('button', { name: /Show more/ })).not.toBeInTheDocument();
  });

  it('draws a page of a long list and offers the rest', async () => {
    const user = userEvent.setup();
    const many = Array.from({ length: 100 }, (_, index) => ({
      ...rejectedMark,
      operation_id: `op-${index}`,
    }));
    const props = draw(many, 1000);
    expect(screen.getAllByRole('listitem')).toHaveLength(100);
    await user.click(screen.getByRole('button', { name: 'Show more (900 not shown)' }));
    expect(props.onShowMore).toHaveBeenCalledOnce();
  });

  it('says so when nothing is left to settle', () => {
    draw([]);
    expect(
      screen.getByText('Every change on this computer has reached Kelvora Cloud.'),
    ).toBeInTheDocument();
  });
});

describe('review actions through the host', () => {
  // A teacher whose only class is JSS 1, offline, with one rejected mark and one conflict.
  const signedIn = (extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) => {
    let changes: unknown[] = [rejectedMark, conflictScore];
    const calls = installHost({
      local_workspace: () => singleClassDocument(),
      desktop_status: () =>
        hostStatus({
          failed: changes.includes(rejectedMark) ? 1 : 0,
          conflicts: changes.includes(conflictScore) ? 1 : 0,
        }),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      list_offline_changes: () => page(...changes),
      discard_offline_change: ({ operationId }) => {
        changes = changes.filter(
          (change) => (change as { operation_id: string }).operation_id !== operationId,
        );
        return null;
      },
      queue_offline_changes: queueEach(() => rejectedMark.operation_id),
      ...extra,
    });
    render(<App />);
    return calls;
  };
  const openSyncCentre = async (user: ReturnType<typeof userEvent.setup>) => {
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(OFFLINE));
    await user.click(screen.getByRole('button', { name: 'Sync Centre' }));
    await screen.findByRole('region', { name: 'Rejected' });
  };

  it('discards only after the question, then runs the load sequence', async () => {
    const user = userEvent.setup();
    const calls = signedIn();
    await openSyncCentre(user);
    const review = screen.getByRole('region', { name: 'Requires review' });
    await user.click(within(review).getByRole('button', { name: 'Discard' }));
    // The question opens once the list has been read again.
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveAccessibleName('Discard this change? It will not reach Kelvora Cloud.');
    await waitFor(() =>
      expect(within(dialog).getByRole('button', { name: 'Keep it' })).toHaveFocus(),
    );
    await user.click(within(dialog).getByRole('button', { name: 'Keep it' }));
    expect(commandsCalled(calls)).not.toContain('discard_offline_change');

    await user.click(within(review).getByRole('button', { name: 'Discard' }));
    const again = await screen.findByRole('alertdialog');
    const before = calls.length;
    await user.click(within(again).getByRole('button', { name: 'Discard' }));
    await waitFor(() =>
      expect(screen.queryByRole('region', { name: 'Requires review' })).not.toBeInTheDocument(),
    );
    const after = calls.slice(before);
    expect(after[0]).toEqual({
      command: 'discard_offline_change',
      args: { operationId: conflictScore.operation_id },
    });
    expect(commandsCalled(after)).toEqual(
      expect.arrayContaining(['local_workspace', 'desktop_status', 'refresh_workspace']),
    );
    await waitFor(() =>
      expect(screen.getByText('Requires review').nextElementSibling).toHaveTextContent('0'),
    );
  });

  it('opens the discard question complete: the list read again, the learner of another class named', async () => {
    const user = userEvent.setup();
    const otherClass = {
      ...rejectedMark,
      operation_id: 'desktop-attendance-sch-c2-a3-2025-03-06-s4',
      payload: { ...rejectedMark.payload, student_id: 's4', class_id: 'c2', arm_id: 'a3' },
    };
    let held: ReturnType<typeof deferred> | null = null;
    const classRead = deferred<unknown>();
    signedIn({
      list_offline_changes: () => (held === null ? page(otherClass) : held.promise),
      local_workspace: ({ scope }) =>
        (scope as { classId: string }).classId === 'c2' ? classRead.promise : singleClassDocument(),
    });
    await openSyncCentre(user);
    // The row shows before its class is read, named by the learner's id.
    const rejected = screen.getByRole('region', { name: 'Rejected' });
    expect(within(rejected).getByRole('button', { name: 'Discard' })).toBeInTheDocument();
    // Read again: nothing shows until the list and the learner's class have answered.
    const list = deferred();
    held = list;
    await user.click(within(rejected).getByRole('button', { name: 'Discard' }));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    list.resolve(page(otherClass));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    classRead.resolve(schoolDocument());
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveAccessibleDescription(
      'Firsts4 Lasts4: Attendance for 2025-03-06. Absent.',
    );
  });

  it('asks nothing about a change that left the list meanwhile', async () => {
    const user = userEvent.setup();
    let sent = false;
    const calls = signedIn({
      list_offline_changes: () => (sent ? page(conflictScore) : page(rejectedMark, conflictScore)),
    });
    await openSyncCentre(user);
    sent = true; // delivered by a sync the page has not heard of yet
    await user.click(
      within(screen.getByRole('region', { name: 'Rejected' })).getByRole('button', {
        name: 'Discard',
      }),
    );
    await waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent(
        'That change is no longer waiting on this computer; nothing was discarded.',
      ),
    );
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Rejected' })).not.toBeInTheDocument();
    expect(commandsCalled(calls)).not.toContain('discard_offline_change');
  });

  it('names a learner of another class than the one the page holds, reading that class once', async () => {
    const user = userEvent.setup();
    const otherClass = {
      ...rejectedMark,
      operation_id: 'desktop-attendance-sch-c2-a3-2025-03-06-s4',
      payload: { ...rejectedMark.payload, student_id: 's4', class_id: 'c2', arm_id: 'a3' },
    };
    const calls = signedIn({ list_offline_changes: () => page(rejectedMark, otherClass) });
    await openSyncCentre(user);
    const rejected = screen.getByRole('region', { name: 'Rejected' });
    await waitFor(() => expect(within(rejected).getByText('Firsts4 Lasts4')).toBeInTheDocument());
    expect(within(rejected).getByText('Firsts1 Lasts1')).toBeInTheDocument();
    // Sync (refused here) ends with a load sequence, which reads the list again.
    const listReads = () => commandsCalled(calls).filter((c) => c === 'list_offline_changes');
    const readsBefore = listReads().length;
    await user.click(screen.getAllByRole('button', { name: /^Sync now/ })[0]);
    await waitFor(() => expect(listReads().length).toBeGreaterThan(readsBefore));
    const classReads = calls.filter(
      (call) =>
        call.command === 'local_workspace' &&
        (call.args.scope as { classId: string }).classId === 'c2',
    );
    expect(classReads).toHaveLength(1);
    // Its learners are all the list needs: the read names a range that keeps no attendance.
    const range = classReads[0].args.scope as { from: string; to: string };
    expect(range.from > range.to).toBe(true);
    // The page itself still holds JSS 1 only.
    expect(within(rejected).getByText('Firsts4 Lasts4')).toBeInTheDocument();
  });

  it('keeps the row when the host refuses to discard it', async () => {
    const user = userEvent.setup();
    const calls = signedIn({
      discard_offline_change: rejects('There is no offline change with this operation id.'),
    });
    await openSyncCentre(user);
    await user.click(
      within(screen.getByRole('region', { name: 'Rejected' })).getByRole('button', {
        name: 'Discard',
      }),
    );
    await user.click(
      within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Discard' }),
    );
    await waitFor(() => expect(commandsCalled(calls)).toContain('discard_offline_change'));
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(OFFLINE));
    expect(screen.getByRole('region', { name: 'Rejected' })).toBeInTheDocument();
  });

  it('Record again opens the register on the learner and date and queues there', async () => {
    const user = userEvent.setup();
    const calls = signedIn();
    await openSyncCentre(user);
    await user.click(
      within(screen.getByRole('region', { name: 'Rejected' })).getByRole('button', {
        name: 'Record again',
      }),
    );
    expect(screen.getByRole('button', { name: 'Attendance' })).toHaveAttribute(
      'aria-current',
      'page',
    );
    const card = screen.getByRole('heading', { level: 3 }).closest('article')!;
    expect(within(card).getByText('Firsts1 Lasts1')).toBeInTheDocument();
    expect(screen.getByText(/learners remain for 2025-03-06\./)).toBeInTheDocument();

    await user.click(within(card).getByRole('button', { name: 'Present' }));
    const queued = queuedChanges(calls)[0];
    expect(queued).toMatchObject({
      entityType: 'attendance',
      payload: {
        student_id: 's1',
        class_id: 'c1',
        arm_id: 'a1',
        attendance_date: '2025-03-06',
        status: 'present',
      },
    });
  });

  it('Record again of a mark of another week opens the register with that week read', async () => {
    const user = userEvent.setup();
    const lastWeek = '2025-02-27';
    const refused = {
      ...rejectedMark,
      operation_id: `desktop-attendance-sch-c1-a1-${lastWeek}-s1`,
      payload: { ...rejectedMark.payload, attendance_date: lastWeek },
    };
    const calls = signedIn({
      list_offline_changes: () => page(refused),
      local_workspace: () =>
        singleClassDocument({
          attendance: [
            { student_id: 's2', class_id: 'c1', arm_id: 'a1', attendance_date: lastWeek },
          ],
        }),
    });
    await openSyncCentre(user);
    await user.click(
      within(screen.getByRole('region', { name: 'Rejected' })).getByRole('button', {
        name: 'Record again',
      }),
    );
    // The register opens on that date with its week's marks: Firsts2 is marked already.
    expect(await screen.findByText(/1 of 2 learners remain for 2025-02-27\./)).toBeInTheDocument();
    const weeks = calls
      .filter((call) => call.command === 'local_workspace')
      .map((call) => (call.args.scope as { from: string | null }).from);
    expect(weeks.at(-1)).toBe('2025-02-24');
  });

  it('Record again opens the draft-score entry on the learner, subject and component', async () => {
    const user = userEvent.setup();
    const englishExam = {
      ...conflictScore,
      payload: { ...conflictScore.payload, student_id: 's2', arm_id: 'a1', subject_id: 'e' },
    };
    englishExam.payload.assessment_component_id = 'exam';
    signedIn({ list_offline_changes: () => page(englishExam) });
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(OFFLINE));
    await user.click(screen.getByRole('button', { name: 'Sync Centre' }));
    const row = await screen.findByRole('listitem', {
      name: 'Firsts2 Lasts2, Score for English / Examination, Requires review',
    });
    await user.click(within(row).getByRole('button', { name: 'Record again' }));
    expect(screen.getByRole('button', { name: 'Draft scores' })).toHaveAttribute(
      'aria-current',
      'page',
    );
    await waitFor(() => expect(screen.getByLabelText('Subject')).toHaveValue('e'));
    expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firsts2 Lasts2');
    expect(screen.getByLabelText('Assessment type')).toHaveValue('exam');
  });

  it('the sign-out question lists what would be lost', async () => {
    const user = userEvent.setup();
    signedIn();
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(OFFLINE));
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog).toHaveAccessibleName('Sign out and discard 2 changes?');
    await waitFor(() =>
      expect(
        within(dialog)
          .getAllByRole('listitem')
          .map((row) => row.textContent),
      ).toEqual([
        expect.stringContaining('Firsts3 Lasts3'),
        expect.stringContaining('Firsts1 Lasts1'),
      ]),
    );
    expect(within(dialog).queryByRole('button', { name: 'Discard' })).not.toBeInTheDocument();
  });
});

describe('the offline grant in view', () => {
  const status = (end: string | null, valid = true) => ({
    ...statusFromHost(hostStatus({ offline_grant_expires_at: end })),
    session_valid: valid,
  });

  it('reads RFC 3339 instants with any fraction and offset, and nothing else', () => {
    expect(parseInstant('2025-03-07T10:00:00+01:00')?.toISOString()).toBe(
      '2025-03-07T09:00:00.000Z',
    );
    expect(parseInstant('2025-03-07T10:00:00.123456789+00:00')?.toISOString()).toBe(
      '2025-03-07T10:00:00.123Z',
    );
    expect(parseInstant('2025-03-07t10:00:00Z')?.toISOString()).toBe('2025-03-07T10:00:00.000Z');
    for (const text of ['', '2025-03-07', '2025-13-07T10:00:00Z', '2025-03-07T10:00:00', 'soon']) {
      expect(parseInstant(text)).toBeNull();
    }
  });

  it.each([
    ['25 hours left: no warning', 25 * 60, null],
    [
      '24 hours left',
      24 * 60,
      'Offline authorization ends in 24 hours. Sign in online to renew it.',
    ],
    ['90 minutes left', 90, 'Offline authorization ends in 2 hours. Sign in online to renew it.'],
    ['10 minutes left', 10, 'Offline authorization ends in 1 hour. Sign in online to renew it.'],
    ['ended a minute ago', -1, null],
  ])('%s', (_, minutes, warning) => {
    const end = new Date(NOW.getTime() + minutes * 60_000).toISOString();
    expect(grantWarning(status(end), NOW)).toBe(warning);
    expect(grantText(status(end), NOW)).toEqual(
      minutes > 0 ? expect.stringMatching(/^Valid until /) : 'Expired - sign in online',
    );
  });

  it('reads as expired whenever the host says so, and as plain Valid without an end', () => {
    const later = new Date(NOW.getTime() + 3_600_000).toISOString();
    expect(grantText(status(later, false), NOW)).toBe('Expired - sign in online');
    expect(grantWarning(status(later, false), NOW)).toBeNull();
    expect(grantText(status(null), NOW)).toBe('Valid');
    expect(grantFooterText(status(null, false), NOW)).toBe(
      'Offline access: Expired - sign in online',
    );
    expect(
      statusFromHost(hostStatus({ offline_grant_expires_at: '' })).offline_grant_expires_at,
    ).toBeNull();
  });

  it('shows the end in the side bar and the Sync Centre, and the warning in the frame', async () => {
    const user = userEvent.setup();
    const end = new Date(NOW.getTime() + 5 * 3_600_000);
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus({ offline_grant_expires_at: end.toISOString() }),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      list_offline_changes: () => page(),
    });
    render(<App />);
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(OFFLINE));
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Offline authorization ends in 5 hours. Sign in online to renew it.',
    );
    const local = end.toLocaleString(undefined, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    });
    expect(screen.getByText(`Offline access until ${local}`)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Sync Centre' }));
    expect(screen.getByText('Offline authorization').nextElementSibling).toHaveTextContent(
      `Valid until ${local}`,
    );
  });
});
