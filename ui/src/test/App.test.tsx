import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import {
  commandsCalled,
  deferred,
  installHost,
  queueEach,
  queuedChanges,
  refreshed,
  rejects,
} from './fakeHost';
import { defaultStatus } from '../status';
import { HostModel } from './hostModel';
import {
  adminDocument,
  hostStatus,
  schoolDocument,
  singleClassDocument,
  student,
} from './fixtures';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const SYNCHRONIZED = 'Workspace is synchronized with Kelvora Cloud.';
const OFFLINE = 'Offline Mode. Your saved work will synchronize when the service returns.';
const SIGN_IN_ONCE = 'Sign in online once to prepare this computer.';
const OFFLINE_REFRESH =
  'Kelvora Desktop is offline. Your last authorized workspace remains available.';

const notice = () => screen.getByRole('status');
const noticeSettlesOn = (text: string) => waitFor(() => expect(notice()).toHaveTextContent(text));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 7, 10, 0) });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('load sequence', () => {
  it.each([
    {
      name: 'cached workspace, cloud answers',
      local: true,
      refresh: true,
      frame: true,
      text: SYNCHRONIZED,
      eyebrow: 'CONNECTED WORKSPACE',
      footer: 'Online',
    },
    {
      name: 'cached workspace, no connection',
      local: true,
      refresh: false,
      frame: true,
      text: OFFLINE,
      eyebrow: 'OFFLINE WORKSPACE',
      footer: 'Offline Mode',
    },
    {
      name: 'first start, no connection',
      local: false,
      refresh: false,
      frame: false,
      text: SIGN_IN_ONCE,
    },
    {
      name: 'no cache, cloud answers',
      local: false,
      refresh: true,
      frame: true,
      text: SYNCHRONIZED,
      eyebrow: 'CONNECTED WORKSPACE',
      footer: 'Online',
    },
  ])('$name', async ({ local, refresh, frame, text, eyebrow, footer }) => {
    installHost({
      local_workspace: local
        ? () => schoolDocument()
        : rejects('No authorized school data is cached yet. Sign in once while online.'),
      // The host always reports online false; the interface decides from its own refresh.
      desktop_status: () => hostStatus({ online: !refresh }),
      refresh_workspace: refresh ? () => refreshed(schoolDocument()) : rejects(OFFLINE_REFRESH),
    });
    render(<App />);
    expect(notice()).toHaveTextContent('Preparing your secure workspace...');
    await noticeSettlesOn(text);
    if (!frame) {
      expect(screen.getByRole('heading', { name: 'Authorize this computer' })).toBeInTheDocument();
      return;
    }
    expect(screen.getByText(eyebrow!)).toBeInTheDocument();
    expect(within(screen.getByRole('complementary')).getByText(footer!)).toBeInTheDocument();
  });

  it('keeps the previous status until the refresh answers, then sets online from it', async () => {
    const refresh = deferred();
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus({ pending: 3 }),
      refresh_workspace: () => refresh.promise.then(refreshed),
    });
    render(<App />);
    await screen.findByRole('heading', { name: 'Hillview College' });
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeInTheDocument();
    expect(screen.getByText('OFFLINE WORKSPACE')).toBeInTheDocument();
    await act(async () => refresh.resolve(schoolDocument()));
    expect(await screen.findByRole('button', { name: 'Sync now (3)' })).toBeInTheDocument();
    expect(screen.getByText('CONNECTED WORKSPACE')).toBeInTheDocument();
  });

  it('shows the default status when desktop_status fails', async () => {
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: rejects('Local vault is unavailable.'),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    expect(screen.getByText(defaultStatus.app_version)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeInTheDocument();
  });

  it('shows the sign-in screen when the refresh returns no document', async () => {
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus(),
      refresh_workspace: () => refreshed(null),
    });
    render(<App />);
    await noticeSettlesOn(SYNCHRONIZED);
    expect(screen.getByRole('heading', { name: 'Authorize this computer' })).toBeInTheDocument();
  });

  it('names the school and user, or falls back when they are missing', async () => {
    installHost({
      local_workspace: () => schoolDocument({ school: {}, user: { roles: ['teacher'] } }),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Kelvora Desktop');
    expect(screen.getByText('Your school')).toBeInTheDocument();
    expect(screen.getByText('/ teacher')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sign out' })).toHaveTextContent('S');
  });
});

describe('sign-in', () => {
  const fill = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.type(screen.getByLabelText('School email'), 'ada@hillview.example');
    await user.type(screen.getByLabelText('Password'), ' secret ');
    await user.click(screen.getByRole('button', { name: 'Securely sign in' }));
  };

  it('shows the host message and keeps every field when the host refuses', async () => {
    const user = userEvent.setup();
    installHost({
      local_workspace: rejects(
        'No authorized school data is cached yet. Sign in once while online.',
      ),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects('Sign in online to authorize this Windows device.'),
      desktop_login: rejects('Invalid email or password.'),
    });
    render(<App />);
    await noticeSettlesOn(SIGN_IN_ONCE);
    expect(screen.getByLabelText('Device name')).toHaveAttribute('maxlength', '100');
    await fill(user);
    await noticeSettlesOn('Invalid email or password.');
    expect(screen.getByLabelText('Password')).toHaveValue(' secret ');
    expect(screen.getByLabelText('Device name')).toHaveValue('School Office PC');
  });

  it("asks before signing in over another account's waiting changes, and goes on when told", async () => {
    const user = userEvent.setup();
    const question =
      'Changes recorded by another account are still waiting on this computer (3). Signing in ' +
      'as someone else keeps them unsent until that account signs in again.';
    let signedIn = false;
    const calls = installHost({
      local_workspace: () => {
        if (!signedIn) throw 'No authorized school data is cached yet. Sign in once while online.';
        return schoolDocument();
      },
      desktop_status: () => hostStatus(),
      refresh_workspace: () => {
        if (!signedIn) throw 'Sign in online to authorize this Windows device.';
        return refreshed(schoolDocument());
      },
      desktop_login: (args: unknown) => {
        if ((args as { switch_account?: boolean }).switch_account !== true) throw question;
        signedIn = true;
        return { ok: true, bootstrap: schoolDocument() };
      },
    });
    render(<App />);
    await noticeSettlesOn(SIGN_IN_ONCE);
    await fill(user);
    const dialog = await screen.findByRole('alertdialog', { name: 'Sign in as another account?' });
    expect(dialog).toHaveAccessibleDescription(question);
    // The safe answer has the focus; Escape cancels and nothing more is sent.
    await waitFor(() =>
      expect(within(dialog).getByRole('button', { name: 'Cancel' })).toHaveFocus(),
    );
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(commandsCalled(calls).filter((command) => command === 'desktop_login')).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: 'Securely sign in' }));
    const again = await screen.findByRole('alertdialog');
    await user.click(within(again).getByRole('button', { name: 'Sign in anyway' }));
    await noticeSettlesOn('This computer is ready for Kelvora Desktop.');
    const logins = calls.filter((call) => call.command === 'desktop_login');
    expect(logins).toHaveLength(3);
    expect(logins[2].args).toMatchObject({ switch_account: true });
    expect(logins[1].args).not.toHaveProperty('switch_account');
  });

  it('authorises with the fields as typed, shows the frame and ends ready', async () => {
    const user = userEvent.setup();
    const login = deferred();
    let signedIn = false;
    const calls = installHost({
      local_workspace: () => {
        if (!signedIn) throw 'No authorized school data is cached yet. Sign in once while online.';
        return schoolDocument();
      },
      desktop_status: () => hostStatus(),
      refresh_workspace: () => {
        if (!signedIn) throw 'Sign in online to authorize this Windows device.';
        return refreshed(schoolDocument());
      },
      desktop_login: () => login.promise,
    });
    render(<App />);
    await noticeSettlesOn(SIGN_IN_ONCE);
    await fill(user);
    const button = screen.getByRole('button', { name: 'Securely sign in' });
    expect(notice()).toHaveTextContent('Authorizing this Windows device...');
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button).toBeEnabled();
    signedIn = true;
    await act(async () => login.resolve({ ok: true, bootstrap: schoolDocument() }));
    await noticeSettlesOn('This computer is ready for Kelvora Desktop.');
    expect(screen.getByRole('heading', { name: 'Hillview College' })).toBeInTheDocument();
    const loginCall = calls.find((call) => call.command === 'desktop_login');
    expect(loginCall?.args).toEqual({
      input: {
        email: 'ada@hillview.example',
        password: ' secret ',
        device_name: 'School Office PC',
      },
      scope: { classId: '', armId: '', from: null, to: null },
      version: '',
    });
  });
});

describe('frame actions', () => {
  it('shows the sync message, then the load sequence notice; the button is busy meanwhile', async () => {
    const user = userEvent.setup();
    const localAfterSync = deferred();
    let synced = false;
    const calls = installHost({
      local_workspace: () => (synced ? localAfterSync.promise : schoolDocument()),
      desktop_status: () => hostStatus({ pending: synced ? 0 : 2 }),
      refresh_workspace: () => refreshed(schoolDocument()),
      check_connection: () => true,
      sync_batch: () => {
        const sent = synced ? 0 : 2;
        synced = true;
        return { sent, accepted: sent, waiting: 0 };
      },
    });
    render(<App />);
    const button = await screen.findByRole('button', { name: 'Sync now (2)' });
    await user.click(button);
    await noticeSettlesOn('2 accepted, 0 rejected, 0 need review.');
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button).toBeEnabled();
    await act(async () => localAfterSync.resolve(schoolDocument()));
    await noticeSettlesOn(SYNCHRONIZED);
    expect(screen.getByRole('button', { name: 'Sync now' })).toHaveAttribute('aria-busy', 'false');
    const commands = commandsCalled(calls);
    const syncAt = commands.indexOf('sync_batch');
    expect(commands.slice(syncAt, syncAt + 2)).toEqual(['sync_batch', 'refresh_workspace']);
    // The load sequence after the run checks the cloud without downloading the workspace again.
    expect(commands.slice(syncAt).filter((command) => command === 'refresh_workspace')).toEqual([
      'refresh_workspace',
    ]);
    expect(commands.slice(syncAt)).toContain('check_connection');
  });

  it.each([
    ['the cloud answers', true, 'Online'],
    ['the cloud is gone after the refresh', false, 'Offline Mode'],
  ])(
    'downloads the workspace once per Refresh, then checks the cloud (%s)',
    async (_case, reachable, footer) => {
      const user = userEvent.setup();
      const calls = installHost({
        local_workspace: () => schoolDocument(),
        desktop_status: () => hostStatus(),
        refresh_workspace: () => refreshed(schoolDocument()),
        check_connection: () => reachable,
      });
      render(<App />);
      await noticeSettlesOn(SYNCHRONIZED);
      const before = calls.length;
      await user.click(screen.getByRole('button', { name: 'Refresh cloud data' }));
      await waitFor(() =>
        expect(commandsCalled(calls).slice(before)).toContain('check_connection'),
      );
      await noticeSettlesOn(reachable ? SYNCHRONIZED : OFFLINE);
      expect(commandsCalled(calls).slice(before)).toEqual([
        'refresh_workspace',
        'local_workspace',
        'desktop_status',
        'check_connection',
      ]);
      expect(within(screen.getByRole('complementary')).getByText(footer)).toBeInTheDocument();
    },
  );

  it('shows a refused sync until the load sequence answers, and never stays busy', async () => {
    const user = userEvent.setup();
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus({ pending: 1 }),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      sync_batch: () => ({
        error: 'Sign in online to authorize this Windows device.',
        retry: false,
      }),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    const button = screen.getByRole('button', { name: 'Sync now (1)' });
    await user.click(button);
    await noticeSettlesOn(OFFLINE);
    expect(button).toHaveAttribute('aria-busy', 'false');
  });

  it('shows a refused refresh as the notice and changes nothing else', async () => {
    const user = userEvent.setup();
    let online = true;
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus(),
      refresh_workspace: () => {
        if (online) return refreshed(schoolDocument());
        throw 'Workspace refresh was declined.';
      },
    });
    render(<App />);
    await noticeSettlesOn(SYNCHRONIZED);
    online = false;
    await user.click(screen.getByRole('button', { name: 'Refresh cloud data' }));
    await noticeSettlesOn('Workspace refresh was declined.');
    expect(screen.getByText('CONNECTED WORKSPACE')).toBeInTheDocument();
  });
});

describe('working scope', () => {
  const start = async (document: Record<string, unknown>) => {
    installHost({
      local_workspace: () => document,
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
  };
  const metric = (label: string) => screen.getByText(label).nextElementSibling;

  it('chooses the only class of a teacher at once', async () => {
    await start(singleClassDocument());
    expect(screen.getByLabelText('Class')).toHaveValue('c1');
    expect(metric('Learners in focus')).toHaveTextContent('3');
  });

  it('lets a teacher with two classes work without a choice, with nobody in focus', async () => {
    await start(schoolDocument());
    expect(screen.getByLabelText('Class')).toHaveValue('');
    expect(metric('Learners in focus')).toHaveTextContent('0');
    expect(screen.getByRole('button', { name: /Mark attendance/ })).toBeEnabled();
  });

  it('blocks an administrator until a class is chosen; arms narrow and widen', async () => {
    const user = userEvent.setup();
    await start(adminDocument());
    expect(screen.getByRole('button', { name: /Mark attendance/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Enter draft scores/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Open Sync Centre/ })).toBeEnabled();
    expect(screen.getByLabelText('Arm')).toBeDisabled();
    expect(
      screen.getByText('Select a working class above to open only the relevant learner roster.'),
    ).toBeInTheDocument();

    await user.selectOptions(screen.getByLabelText('Class'), 'c1');
    await user.selectOptions(screen.getByLabelText('Arm'), 'a2');
    expect(metric('Learners in focus')).toHaveTextContent('1');
    await user.selectOptions(screen.getByLabelText('Arm'), '');
    expect(metric('Learners in focus')).toHaveTextContent('3');
    await user.selectOptions(screen.getByLabelText('Arm'), 'a1');
    await user.selectOptions(screen.getByLabelText('Class'), 'c2');
    expect(screen.getByLabelText('Arm')).toHaveValue('');
    expect(metric('Learners in focus')).toHaveTextContent('1');
  });
});

describe('attendance through the host', () => {
  type User = ReturnType<typeof userEvent.setup>;
  it.each([
    [
      'a click on Absent',
      (user: User) => user.click(screen.getByRole('button', { name: 'Absent' })),
    ],
    ['the A key', (user: User) => user.keyboard('a')],
  ])(
    '%s queues the mark, names it in the notice, moves on, and downloads nothing',
    async (_way, markAbsent) => {
      const user = userEvent.setup();
      // The local workspace (and a refresh's answer) is the cloud's copy with the waiting
      // marks laid over it, as the host builds it.
      const cloud = singleClassDocument();
      const queued: Record<string, unknown>[] = [];
      const local = () => ({ ...cloud, attendance: [...queued] });
      const calls = installHost({
        local_workspace: local,
        desktop_status: () => hostStatus({ pending: queued.length }),
        refresh_workspace: local,
        check_connection: () => true,
        queue_offline_changes: queueEach((args) => {
          queued.push({ ...(args.payload as object), local_pending: true });
          return 'desktop-9f2c4e1a0b';
        }),
      });
      render(<App />);
      await noticeSettlesOn(SYNCHRONIZED);
      await user.click(screen.getByRole('button', { name: 'Attendance' }));
      expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firsts1 Lasts1');

      const before = calls.length;
      await markAbsent(user);
      await waitFor(() =>
        expect(commandsCalled(calls.slice(before))).toContain('check_connection'),
      );
      await noticeSettlesOn(SYNCHRONIZED);
      // A mark changes nothing in the cloud until Sync: its load reads the local copy and the
      // status and checks the connection, and the indicator says so.
      expect(commandsCalled(calls.slice(before))).toEqual([
        'queue_offline_changes',
        'local_workspace',
        'desktop_status',
        'check_connection',
      ]);
      expect(screen.getByText('Online')).toBeInTheDocument();

      expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firsts2 Lasts2');
      expect(screen.getByText(/2 of 3 learners remain for 2025-03-07/)).toBeInTheDocument();
      const queuedCall = queuedChanges(calls)[0];
      expect(queuedCall).toEqual({
        entityType: 'attendance',
        entityId: null,
        action: 'upsert',
        baseVersion: 0,
        payload: {
          student_id: 's1',
          class_id: 'c1',
          arm_id: 'a1',
          term_id: 't1',
          attendance_date: '2025-03-07',
          status: 'absent',
          remarks: '',
        },
      });
    },
  );

  it.each([
    ['nine minutes', 9, true, ['check_connection'], 'Online'],
    ['nine minutes, the cloud gone', 9, false, ['check_connection'], 'Offline Mode'],
    ['eleven minutes', 11, true, ['refresh_workspace'], 'Online'],
    ['eleven minutes, the cloud gone', 11, false, ['refresh_workspace'], 'Offline Mode'],
  ])(
    'after a mark %s after the last refresh, asks the cloud as the clock says',
    async (_case, minutes, reachable, cloudCalls, footer) => {
      const user = userEvent.setup();
      const cloud = singleClassDocument();
      const queued: Record<string, unknown>[] = [];
      const local = () => ({ ...cloud, attendance: [...queued] });
      let online = true;
      const calls = installHost({
        local_workspace: local,
        desktop_status: () => hostStatus({ pending: queued.length }),
        refresh_workspace: () => {
          if (!online) throw OFFLINE_REFRESH;
          return local();
        },
        check_connection: () => online,
        queue_offline_changes: queueEach((args) => {
          queued.push({ ...(args.payload as object), local_pending: true });
          return 'desktop-9f2c4e1a0b';
        }),
      });
      render(<App />);
      await noticeSettlesOn(SYNCHRONIZED);
      await user.click(screen.getByRole('button', { name: 'Attendance' }));
      vi.setSystemTime(new Date(2025, 2, 7, 10, minutes));
      online = reachable;
      const before = calls.length;
      await user.click(screen.getByRole('button', { name: 'Present' }));
      await noticeSettlesOn(reachable ? SYNCHRONIZED : OFFLINE);
      const cloudCommands = commandsCalled(calls.slice(before)).filter(
        (command) => command === 'check_connection' || command === 'refresh_workspace',
      );
      expect(cloudCommands).toEqual(cloudCalls);
      expect(screen.getByText(footer)).toBeInTheDocument();
      expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firsts2 Lasts2');
    },
  );

  it('records keys typed during a save for the following learners, one mark each', async () => {
    const user = userEvent.setup();
    const cloud = singleClassDocument();
    const queued: Record<string, unknown>[] = [];
    const answers: ReturnType<typeof deferred<string>>[] = [];
    const calls = installHost({
      local_workspace: () => ({ ...cloud, attendance: [...queued] }),
      desktop_status: () => hostStatus({ pending: queued.length }),
      refresh_workspace: () => ({ ...cloud, attendance: [...queued] }),
      check_connection: () => true,
      queue_offline_changes: queueEach(async (args) => {
        const answer = deferred<string>();
        answers.push(answer);
        const operationId = await answer.promise;
        queued.push({ ...(args.payload as object), local_pending: true });
        return operationId;
      }),
    });
    const marks = () =>
      queuedChanges(calls).map((change) => {
        const payload = change.payload as Record<string, unknown>;
        return `${String(payload.student_id)} ${String(payload.status)}`;
      });
    render(<App />);
    await noticeSettlesOn(SYNCHRONIZED);
    await user.click(screen.getByRole('button', { name: 'Attendance' }));

    await user.keyboard('pae');
    expect(marks()).toEqual(['s1 present']);
    await act(async () => answers[0].resolve('desktop-1'));
    await waitFor(() => expect(marks()).toEqual(['s1 present', 's2 absent']));
    await act(async () => answers[1].resolve('desktop-2'));
    await waitFor(() => expect(marks()).toEqual(['s1 present', 's2 absent', 's3 excused']));
    await act(async () => answers[2].resolve('desktop-3'));
    expect(
      await screen.findByRole('heading', { name: 'The 2025-03-07 register is complete.' }),
    ).toBeInTheDocument();
    await noticeSettlesOn(SYNCHRONIZED);
    expect(marks()).toHaveLength(3);
  });

  it('shows the save notice with the first eight characters of the operation id', async () => {
    const user = userEvent.setup();
    const load = deferred();
    let saved = false;
    installHost({
      local_workspace: () => (saved ? load.promise : singleClassDocument()),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach(() => {
        saved = true;
        return 'desktop-9f2c4e1a0b';
      }),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    await user.click(screen.getByRole('button', { name: 'Attendance' }));
    await user.click(screen.getByRole('button', { name: 'Excused' }));
    await noticeSettlesOn(
      'Firsts1 Lasts1 marked excused. Saved locally as desktop- and queued safely.',
    );
    await act(async () => load.resolve(singleClassDocument()));
    await noticeSettlesOn(OFFLINE);
  });
});

describe('quick entry on a large register', () => {
  it('queues ten quick clicks for ten learners in order while the load sequence is held', async () => {
    const roster = Array.from({ length: 12 }, (_, index) => student(`n${index}`, 'c1', 'a1'));
    const host = new HostModel(singleClassDocument({ students: roster }));
    const loads = deferred();
    let holdLoads = false;
    installHost({
      local_workspace: (args) => {
        const answer = host.localWorkspace(args);
        return holdLoads ? loads.promise.then(() => answer) : answer;
      },
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      queue_offline_changes: queueEach(async (args) => host.queueChange(args)),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    fireEvent.click(screen.getByRole('button', { name: 'Attendance' }));
    holdLoads = true;
    // Ten clicks on the first card's button, faster than the page redraws.
    const present = screen.getByRole('button', { name: 'Present' });
    for (let click = 0; click < 10; click += 1) fireEvent.click(present);
    await waitFor(() =>
      expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firstn10 Lastn10'),
    );
    expect(host.queueCalls.map((payload) => payload.student_id)).toEqual(
      roster.slice(0, 10).map((learner) => learner.id),
    );
    expect(screen.getByText(/^2 of 12 learners remain/)).toBeInTheDocument();
    await act(async () => loads.resolve(undefined));
    await noticeSettlesOn(OFFLINE);
    expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firstn10 Lastn10');
  });
});

describe('sign out', () => {
  const signedIn = (status: Record<string, unknown>, document = adminDocument()) => {
    let cached = true;
    const calls = installHost({
      local_workspace: () => {
        if (!cached) throw 'No authorized school data is cached yet. Sign in once while online.';
        return document;
      },
      desktop_status: () => (cached ? hostStatus(status) : hostStatus()),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      local_logout: () => {
        cached = false;
        return null;
      },
      desktop_login: () => {
        cached = true;
        return { ok: true, bootstrap: document };
      },
    });
    render(<App />);
    return calls;
  };

  it.each([
    [{ pending: 2, failed: 1, conflicts: 0 }, 'Sign out and discard 3 changes?'],
    [{ pending: 0, failed: 0, conflicts: 1 }, 'Sign out and discard 1 change?'],
  ])(
    'asks first when %j is waiting, and Keep working or Escape keeps everything',
    async (status, question) => {
      const user = userEvent.setup();
      const calls = signedIn(status);
      await noticeSettlesOn(OFFLINE);
      const avatar = screen.getByRole('button', { name: 'Sign out' });
      await user.click(avatar);
      // The question opens once its list has been read.
      const dialog = await screen.findByRole('alertdialog');
      expect(dialog).toHaveAccessibleName(question);
      await waitFor(() =>
        expect(within(dialog).getByRole('button', { name: 'Keep working' })).toHaveFocus(),
      );
      await user.click(within(dialog).getByRole('button', { name: 'Keep working' }));
      expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
      expect(avatar).toHaveFocus();
      await user.click(avatar);
      const again = await screen.findByRole('alertdialog');
      await waitFor(() =>
        expect(within(again).getByRole('button', { name: 'Keep working' })).toHaveFocus(),
      );
      await user.keyboard('{Escape}');
      expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
      expect(commandsCalled(calls)).not.toContain('local_logout');

      await user.click(avatar);
      await user.click(await screen.findByRole('button', { name: 'Sign out and discard' }));
      await noticeSettlesOn(SIGN_IN_ONCE);
      expect(commandsCalled(calls)).toContain('local_logout');
      expect(screen.getByRole('heading', { name: 'Authorize this computer' })).toBeInTheDocument();
    },
  );

  it('signs out at once with nothing waiting, clears the scope, and reopens on the dashboard', async () => {
    const user = userEvent.setup();
    signedIn({});
    await noticeSettlesOn(OFFLINE);
    await user.selectOptions(screen.getByLabelText('Class'), 'c1');
    await user.selectOptions(screen.getByLabelText('Arm'), 'a1');
    await user.click(screen.getByRole('button', { name: 'Sync Centre' }));
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    await noticeSettlesOn(SIGN_IN_ONCE);

    await user.type(screen.getByLabelText('School email'), 'ada@hillview.example');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Securely sign in' }));
    await noticeSettlesOn('This computer is ready for Kelvora Desktop.');
    expect(screen.getByLabelText('Class')).toHaveValue('');
    expect(screen.getByLabelText('Arm')).toHaveValue('');
    expect(screen.getByRole('button', { name: 'Dashboard' })).toHaveAttribute(
      'aria-current',
      'page',
    );
    expect(screen.getByText('SECURE LOCAL WORKING CACHE')).toBeInTheDocument();
  });

  it('stays in the frame and says why when the host refuses to sign out', async () => {
    const user = userEvent.setup();
    const refusal =
      "Sign-out did not finish: the sign-in could not be removed from this computer's keyring, " +
      'so nothing was wiped. Unlock the keyring and try again. (The keyring is locked.)';
    installHost({
      local_workspace: () => schoolDocument(),
      desktop_status: () => hostStatus(),
      refresh_workspace: rejects(OFFLINE_REFRESH),
      local_logout: rejects(refusal),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    await noticeSettlesOn(refusal);
    expect(screen.getByRole('heading', { name: 'Hillview College' })).toBeInTheDocument();
  });
});

describe('a malformed or large workspace document', () => {
  const many = Array.from({ length: 5000 }, (_, index) => student(`n${index}`, 'c1', 'a1'));
  it.each([
    ['an empty object', {}],
    [
      'members of the wrong kinds',
      { school: 'x', user: [], access: 5, academic: 'none', students: {}, attendance: 'a' },
    ],
    [
      'lists holding nulls, numbers and numeric ids',
      {
        academic: {
          classes: [null, 3, { id: 1, name: { bad: true } }, { id: 'c1', name: 'JSS 1' }],
          arms: [{ id: 2, class_id: 'c1' }, 'x'],
          subjects: [{ id: 9 }, null],
          subject_pairs: [null, { class_id: 1, subject_id: 9 }],
          terms: { id: 't1' },
          components: [{ id: 4, max_score: 'ten' }],
          active_term_id: 7,
        },
        students: [
          null,
          { id: 5, current_class_id: 'c1', first_name: ['x'] },
          student('s1', 'c1', 'a1', { photo_url: 3 }),
        ],
        attendance: [null, { student_id: 5, attendance_date: 20250307 }],
        user: { name: null, roles: 'admin' },
      },
    ],
    ['an empty class list', schoolDocument({ academic: { classes: [] } })],
    ['thousands of learners', singleClassDocument({ students: many })],
  ])('draws every view for %s', async (_case, document) => {
    const user = userEvent.setup();
    installHost({
      local_workspace: () => document,
      desktop_status: () => ({ pending: 'many', device_id: 7 }),
      refresh_workspace: rejects(OFFLINE_REFRESH),
    });
    render(<App />);
    await noticeSettlesOn(OFFLINE);
    const classSelect = screen.getByLabelText('Class') as HTMLSelectElement;
    const choosable = [...classSelect.options].find(
      (option) => option.value !== '' && !option.disabled,
    );
    if (choosable && classSelect.value === '')
      await user.selectOptions(classSelect, choosable.value);
    for (const view of ['Attendance', 'Draft scores', 'Sync Centre', 'Dashboard']) {
      await user.click(screen.getByRole('button', { name: view }));
      expect(screen.getByRole('heading', { level: 1 })).toBeInTheDocument();
    }
    fireEvent.click(screen.getByRole('button', { name: 'Sync Centre' }));
    expect(screen.getByText('Waiting to sync').nextElementSibling).toHaveTextContent('0');
  });
});
