import { useEffect, useMemo, useState } from 'preact/hooks';
import { AppFrame } from './components/AppFrame';
import { AttendanceView } from './components/AttendanceView';
import { ConfirmDialog } from './components/ConfirmDialog';
import { DashboardView } from './components/DashboardView';
import { DiscardDialog } from './components/DiscardDialog';
import { DraftScoreView } from './components/DraftScoreView';
import { HistoryPanel } from './components/HistoryPanel';
import { SignInScreen } from './components/SignInScreen';
import { SignOutDialog } from './components/SignOutDialog';
import { SyncCentreView } from './components/SyncCentreView';
import { TodayDialog } from './components/TodayDialog';
import { UndoButtons } from './components/UndoButtons';
import { WorkingScopeBar } from './components/WorkingScopeBar';
import { PaperSheet } from './components/PaperSheet';
import { PaperModel } from './paper/paperModel';
import { RegisterModel } from './register/registerModel';
import { Session } from './session';
import { cloudDateBeside, cloudDateText } from './clock';
import { historyRequestForChange, historyRequestForLearner } from './markHistory';
import { unsentChanges } from './status';
import { fullName, type Entry } from './workspace';

/** Redraws the calling component after every change of the session's state. */
function useSessionState(session: Session) {
  const [drawn, setDrawn] = useState(session.state);
  useEffect(() => {
    const redraw = () => setDrawn(session.state);
    redraw(); // catches a change made between the first drawing and the subscription
    return session.subscribe(redraw);
  }, [session]);
  return drawn === session.state ? drawn : session.state;
}

/** Redraws the calling component after every change of the register's state. */
function useRegisterState(register: RegisterModel) {
  const [drawn, setDrawn] = useState(register.state);
  useEffect(() => {
    const redraw = () => setDrawn(register.state);
    redraw();
    return register.subscribe(redraw);
  }, [register]);
  return drawn === register.state ? drawn : register.state;
}

/** Redraws the calling component after every change of the print and export panel. */
function usePaperState(paper: PaperModel) {
  const [drawn, setDrawn] = useState(paper.state);
  useEffect(() => {
    const redraw = () => setDrawn(paper.state);
    redraw();
    return paper.subscribe(redraw);
  }, [paper]);
  return drawn === paper.state ? drawn : paper.state;
}

interface Props {
  /** The page's session; a fresh one that starts its load sequence at once when not given. */
  session?: Session;
}

/** The root of the page: draws the session's state and hands its actions to the views. */
export function App(props: Props) {
  const session = useMemo(() => props.session ?? new Session(), [props.session]);
  const state = useSessionState(session);
  const register = useMemo(() => new RegisterModel(session), [session]);
  useEffect(() => () => register.dispose(), [register]);
  const registerState = useRegisterState(register);
  const paper = useMemo(() => new PaperModel(session), [session]);
  const paperState = usePaperState(paper);

  useEffect(() => {
    void session.requestLoad();
    // A session the page made ends with the page; one handed in belongs to its maker.
    return props.session === undefined ? () => session.dispose() : undefined;
  }, [session]);

  const { workspace, status, notice, view, classId, armId, attendanceDate } = state;

  if (workspace === null) {
    return (
      <>
        <SignInScreen
          notice={notice}
          fields={state.loginFields}
          onFieldsChange={(update) => session.setLoginFields(update)}
          onSignIn={() => void session.signIn()}
          signingIn={state.signingIn}
        />
        {state.switchAccountQuestion !== null && (
          <ConfirmDialog
            id="switch-account"
            title="Sign in as another account?"
            text={state.switchAccountQuestion}
            keepLabel="Cancel"
            actLabel="Sign in anyway"
            onConfirm={() => void session.confirmSwitchAccount()}
            onCancel={() => session.cancelSwitchAccount()}
          />
        )}
      </>
    );
  }

  const scope = session.scope;
  const setView = (key: typeof view) => session.setView(key);
  const runSync = () => void session.sync();
  const openLearnerHistory = (learner: Entry, date: string) => {
    const request = historyRequestForLearner(learner, date, fullName(learner));
    if (request !== null) void session.openHistory(request);
  };
  return (
    <>
      <AppFrame
        workspace={workspace}
        status={status}
        notice={notice}
        view={view}
        onViewChange={setView}
        onRefresh={() => void session.refresh()}
        onSync={runSync}
        syncing={state.syncing}
        syncProgress={state.syncProgress}
        onSignOut={() => void session.requestSignOut()}
        noticeActions={
          view === 'attendance' &&
          (registerState.undoLabel !== null || registerState.redoLabel !== null) ? (
            <UndoButtons register={register} state={registerState} />
          ) : undefined
        }
      >
        <WorkingScopeBar
          classes={scope.classes}
          arms={scope.arms}
          classId={classId}
          armId={armId}
          isAdmin={scope.admin}
          onClassChange={(id) => session.chooseClass(id)}
          onArmChange={(id) => session.chooseArm(id)}
        />
        {view === 'home' && (
          <DashboardView
            workspace={workspace}
            status={status}
            studentsInFocus={scope.students}
            selectionRequired={scope.selectionRequired}
            onViewChange={setView}
          />
        )}
        {view === 'attendance' && (
          <AttendanceView
            students={scope.students}
            onSave={(learner, mark) => session.recordAttendance(learner, mark)}
            selectionRequired={scope.selectionRequired}
            recordedForDate={scope.recordedForDate}
            attendanceDate={attendanceDate}
            onAttendanceDateChange={(date) => session.setAttendanceDate(date)}
            activeTerm={scope.activeTerm}
            focusStudentId={
              state.recordingAgain?.view === 'attendance'
                ? state.recordingAgain.studentId
                : undefined
            }
            cloudDate={cloudDateBeside(status)}
            onHistory={openLearnerHistory}
            register={register}
            registerState={registerState}
            paper={paper}
            paperState={paperState}
          />
        )}
        {view === 'scores' && (
          <DraftScoreView
            workspace={workspace}
            students={scope.students}
            subjects={scope.subjects}
            onSave={(learner, subject, component, score) =>
              session.saveDraftScore(learner, subject, component, score)
            }
            selectionRequired={scope.selectionRequired}
            scopeKey={`${classId}\n${armId}`}
            focus={state.recordingAgain?.view === 'scores' ? state.recordingAgain : undefined}
          />
        )}
        {view === 'sync' && (
          <SyncCentreView
            status={status}
            onSync={runSync}
            syncing={state.syncing}
            workspace={session.reviewWorkspace}
            review={state.review}
            onRecordAgain={(row) => session.recordAgain(row)}
            onDiscard={(row) => void session.requestDiscard(row)}
            onShowMore={() => void session.showMoreReview()}
            onHistory={(row) => {
              const request = historyRequestForChange(row.recordAgain, row.learner);
              if (request !== null) void session.openHistory(request);
            }}
            syncProgress={state.syncProgress}
            syncSummary={state.syncSummary}
            autoSyncNote={state.autoSyncNote}
            onAutoSyncChange={(enabled) => void session.setAutoSync(enabled)}
          />
        )}
      </AppFrame>
      {state.confirmingSignOut && (
        <SignOutDialog
          unsent={unsentChanges(status)}
          review={state.review}
          workspace={session.reviewWorkspace}
          onConfirm={() => void session.signOut()}
          onCancel={() => session.cancelSignOut()}
        />
      )}
      {state.history !== null && (
        <HistoryPanel panel={state.history} onClose={() => session.closeHistory()} />
      )}
      {state.confirmingToday !== null && (
        <TodayDialog
          date={state.confirmingToday}
          cloudDate={cloudDateText(status)}
          offsetSeconds={status.cloud_clock_offset ?? 0}
          onConfirm={() => session.answerToday(true)}
          onCancel={() => session.answerToday(false)}
        />
      )}
      {state.discarding !== null && (
        <DiscardDialog
          row={state.discarding}
          onConfirm={() => void session.confirmDiscard()}
          onCancel={() => session.cancelDiscard()}
        />
      )}
      <PaperSheet sheet={paperState.printing} />
    </>
  );
}
