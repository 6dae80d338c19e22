import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { AppFrame } from './components/AppFrame';
import { AttendanceView } from './components/AttendanceView';
import { DashboardView } from './components/DashboardView';
import { DraftScoreView } from './components/DraftScoreView';
import { SignInScreen } from './components/SignInScreen';
import { SignOutDialog } from './components/SignOutDialog';
import { SyncCentreView } from './components/SyncCentreView';
import { WorkingScopeBar } from './components/WorkingScopeBar';
import { errorText, HostCommand, invoke, type LoginInput } from './host';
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

const notices = {
  preparing: 'Preparing your secure workspace...',
  synchronized: 'Workspace is synchronized with Kelvora Cloud.',
  offline: 'Offline Mode. Your saved work will synchronize when the service returns.',
  signInOnce: 'Sign in online once to prepare this computer.',
  authorizing: 'Authorizing this Windows device...',
  ready: 'This computer is ready for Kelvora Desktop.',
  syncedDefault: 'Queued work synchronized safely.',
} as const;

const noArguments = {};

/** The local workspace (cached copy with the waiting changes laid over it), or null. */
async function readLocalWorkspace(): Promise<Workspace | null> {
  try {
    return asWorkspace(await invoke(HostCommand.localWorkspace, noArguments));
  } catch {
    return null;
  }
}

/**
 * What to show after a successful refresh. The refreshed copy carries only what the cloud
 * holds, so a mark still waiting in the queue would drop out of the register and its learner
 * would come round again; the local workspace, read after the refresh has been cached, is the
 * same copy with the waiting changes laid over it. A refresh that returned no document shows
 * none, whatever the cache says.
 */
async function workspaceAfterRefresh(refreshed: unknown): Promise<Workspace | null> {
  const document = asWorkspace(refreshed);
  if (document === null) return null;
  return (await readLocalWorkspace()) ?? document;
}

/** A flag that stays up while at least one of possibly overlapping runs is in flight. */
function useBusy(): [boolean, <T>(work: () => Promise<T>) => Promise<T>] {
  const running = useRef(0);
  const [busy, setBusy] = useState(false);
  const track = useCallback(async <T,>(work: () => Promise<T>) => {
    running.current += 1;
    setBusy(true);
    try {
      return await work();
    } finally {
      running.current -= 1;
      if (running.current === 0) setBusy(false);
    }
  }, []);
  return [busy, track];
}

export function App() {
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [status, setStatus] = useState<StatusRecord>(defaultStatus);
  const [notice, setNotice] = useState<string>(notices.preparing);
  const [view, setView] = useState<ViewKey>('home');
  const [classId, setClassId] = useState('');
  const [armId, setArmId] = useState('');
  const [attendanceDate, setAttendanceDate] = useState(() => localDateText());
  const [loginFields, setLoginFields] = useState<LoginInput>({
    email: '',
    password: '',
    device_name: 'School Office PC',
  });
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  const [signingIn, trackSignIn] = useBusy();
  const [syncing, trackSync] = useBusy();

  /** The load sequence: never fails; decides `online` from its own refresh. */
  const loadWorkspace = useCallback(async () => {
    const [local, hostStatus] = await Promise.all([
      readLocalWorkspace(),
      invoke(HostCommand.desktopStatus, noArguments).then(statusFromHost, () => defaultStatus),
    ]);
    if (local !== null) setWorkspace(local);
    let refreshed: unknown;
    try {
      refreshed = await invoke(HostCommand.refreshWorkspace, noArguments);
    } catch {
      setStatus({ ...hostStatus, online: false });
      setNotice(local !== null ? notices.offline : notices.signInOnce);
      return;
    }
    setWorkspace(await workspaceAfterRefresh(refreshed));
    setStatus({ ...hostStatus, online: true });
    setNotice(notices.synchronized);
  }, []);

  useEffect(() => {
    void loadWorkspace();
  }, [loadWorkspace]);

  const signIn = () =>
    trackSignIn(async () => {
      setNotice(notices.authorizing);
      let result: unknown;
      try {
        result = await invoke(HostCommand.desktopLogin, { input: { ...loginFields } });
      } catch (reason) {
        setNotice(errorText(reason));
        return;
      }
      setWorkspace(asWorkspace(asEntry(result).bootstrap));
      setLoginFields((fields) => ({ ...fields, password: '' }));
      await loadWorkspace();
      setNotice(notices.ready);
    });

  const refresh = async () => {
    let refreshed: unknown;
    try {
      refreshed = await invoke(HostCommand.refreshWorkspace, noArguments);
    } catch (reason) {
      setNotice(errorText(reason));
      return;
    }
    setWorkspace(await workspaceAfterRefresh(refreshed));
    await loadWorkspace();
  };

  const sync = () =>
    trackSync(async () => {
      try {
        const result = asEntry(await invoke(HostCommand.syncNow, noArguments));
        await invoke(HostCommand.refreshWorkspace, noArguments);
        const message = typeof result.message === 'string' ? result.message : '';
        setNotice(message !== '' ? message : notices.syncedDefault);
      } catch (reason) {
        setNotice(errorText(reason));
      }
      await loadWorkspace();
    });

  const signOut = async () => {
    setConfirmingSignOut(false);
    try {
      await invoke(HostCommand.localLogout, noArguments);
    } catch {
      return; // Nothing changes; the user stays in the frame.
    }
    setWorkspace(null);
    setView('home');
    setClassId('');
    setArmId('');
    await loadWorkspace();
  };

  const requestSignOut = () => {
    if (unsentChanges(status) > 0) setConfirmingSignOut(true);
    else void signOut();
  };

  const queueChange = async (
    entityType: 'attendance' | 'score',
    payload: Record<string, unknown>,
  ): Promise<string> => {
    const operationId = await invoke(HostCommand.queueOfflineChange, {
      entityType,
      entityId: null,
      action: 'upsert',
      baseVersion: 0,
      payload,
    });
    return textOf(operationId).slice(0, 8);
  };

  const saveAttendance = async (student: Entry, mark: AttendanceStatus) => {
    const shortId = await queueChange(
      'attendance',
      attendancePayload(workspace, student, attendanceDate, mark),
    );
    setNotice(
      `${fullName(student)} marked ${mark}. Saved locally as ${shortId} and queued safely.`,
    );
    await loadWorkspace();
  };

  const saveScore = async (student: Entry, subject: Entry, component: Entry, score: number) => {
    const shortId = await queueChange(
      'score',
      scorePayload(workspace, student, subject.id, component.id, score),
    );
    setNotice(
      `Draft score saved for ${fullName(student)} as ${shortId}. Server rules apply when synchronized.`,
    );
    await loadWorkspace();
  };

  // Values derived from the document and the scope on every drawing.
  const admin = isAdmin(workspace);
  const classes = classesOf(workspace);
  const focus = studentsInFocus(workspace, classId, armId);
  const needsClass = selectionRequired(workspace, classId);

  // A teacher with exactly one class works on it without having to choose it.
  const onlyClassId = classes.length === 1 ? choosableId(classes[0]) : '';
  useEffect(() => {
    if (workspace !== null && !admin && classId === '' && onlyClassId !== '') {
      setClassId(onlyClassId);
    }
  }, [workspace, admin, classId, onlyClassId]);

  if (workspace === null) {
    return (
      <SignInScreen
        notice={notice}
        fields={loginFields}
        setFields={setLoginFields}
        signIn={() => void signIn()}
        signingIn={signingIn}
      />
    );
  }

  const runSync = () => void sync();
  return (
    <>
      <AppFrame
        workspace={workspace}
        status={status}
        notice={notice}
        view={view}
        setView={setView}
        refresh={() => void refresh()}
        sync={runSync}
        syncing={syncing}
        signOut={requestSignOut}
      >
        <WorkingScopeBar
          classes={classes}
          arms={armsOfClass(workspace, classId)}
          classId={classId}
          armId={armId}
          isAdmin={admin}
          onChooseClass={(id) => {
            setClassId(id);
            setArmId('');
          }}
          onChooseArm={setArmId}
        />
        {view === 'home' && (
          <DashboardView
            workspace={workspace}
            status={status}
            studentsInFocus={focus}
            selectionRequired={needsClass}
            openView={setView}
          />
        )}
        {view === 'attendance' && (
          <AttendanceView
            students={focus}
            save={saveAttendance}
            selectionRequired={needsClass}
            recordedForDate={recordedForDate(workspace, attendanceDate, classId, armId)}
            attendanceDate={attendanceDate}
            setAttendanceDate={setAttendanceDate}
            activeTerm={activeTerm(workspace)}
          />
        )}
        {view === 'scores' && (
          <DraftScoreView
            workspace={workspace}
            students={focus}
            subjects={subjectsInScope(workspace, classId, armId)}
            save={saveScore}
            selectionRequired={needsClass}
            scopeKey={`${classId}\n${armId}`}
          />
        )}
        {view === 'sync' && <SyncCentreView status={status} sync={runSync} syncing={syncing} />}
      </AppFrame>
      {confirmingSignOut && (
        <SignOutDialog
          unsent={unsentChanges(status)}
          confirm={() => void signOut()}
          cancel={() => setConfirmingSignOut(false)}
        />
      )}
    </>
  );
}
