import { useEffect, useRef, useState } from 'preact/hooks';
import { attendanceKeys, attendanceStatusForKey, KeyedMarks } from '../quickKeys';
import {
  fullName,
  percent,
  remainingLearners,
  type AttendanceStatus,
  type Entry,
} from '../workspace';
import type { PaperModel, PaperState } from '../paper/paperModel';
import { describeMark, type RegisterModel, type RegisterState } from '../register/registerModel';
import { SaveRefused } from '../session';
import { EmptyState } from './EmptyState';
import { LearnerHeading } from './LearnerHeading';
import { ProgressBar } from './ProgressBar';
import { RegisterGrid } from './RegisterGrid';
import { RegisterPaper } from './RegisterPaper';
import { RegisterTools } from './RegisterTools';
import { SchoolDateField } from './SchoolDateField';

export type AttendanceSave = (student: Entry, status: AttendanceStatus) => Promise<void>;

interface Props {
  students: Entry[];
  onSave: AttendanceSave;
  selectionRequired: boolean;
  recordedForDate: Set<unknown>;
  attendanceDate: string;
  onAttendanceDateChange: (date: string) => void;
  activeTerm: Entry | undefined;
  /** "Record again": this learner is current while in the scope, recorded for the date or not. */
  focusStudentId?: string;
  /** Kelvora Cloud's date beside the register's, when the clocks are off; or null. */
  cloudDate?: string | null;
  /** Opens the History panel on a learner's mark for a date (the register's, or a grid day). */
  onHistory?: (learner: Entry, date: string) => void;
  /** The register's grid, search, batch and undo; the plain cards without it. */
  register?: RegisterModel;
  registerState?: RegisterState;
  /** "Print or export" beside the register's tools. */
  paper?: PaperModel;
  paperState?: PaperState;
}

const STATUSES: ReadonlyArray<{ key: AttendanceStatus; label: string }> = [
  { key: 'present', label: 'Present' },
  { key: 'absent', label: 'Absent' },
  { key: 'excused', label: 'Excused' },
];

const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;

/**
 * The school-date register: one learner at a time, each status click (or its key, P, A or E)
 * queued offline. The view moves on only when the workspace document records the learner for
 * the date (the session lays a queued mark over the document as soon as the queue answers), so
 * a mark that failed to queue keeps its learner current.
 */
export function AttendanceView(props: Props) {
  const { students, recordedForDate, attendanceDate } = props;
  const [choices, setChoices] = useState<ReadonlyMap<unknown, AttendanceStatus>>(new Map());
  const [saveError, setSaveError] = useState('');
  const options = useRef<HTMLDivElement>(null);
  const statusChosenHere = useRef(false);
  const keyedMarks = useRef(new KeyedMarks());
  const [keyedSavesEnded, setKeyedSavesEnded] = useState(0);

  const { register, registerState } = props;
  const grid = registerState?.layout === 'grid';
  const remaining = remainingLearners(students, recordedForDate);
  const chosenId = registerState?.chosenLearnerId ?? props.focusStudentId;
  const focused = students.find(
    (student) => chosenId !== undefined && chosenId !== null && student.id === chosenId,
  );
  const current = focused ?? remaining[0];
  const cardKey = current === undefined ? '' : `${String(current.id)}:${students.indexOf(current)}`;
  const registerShown = !props.selectionRequired && current !== undefined && !grid;
  // A recorded learner chosen by the search: a status puts the mark in force right.
  const markInForce =
    current !== undefined && register !== undefined && recordedForDate.has(current.id)
      ? register.markFor(current, attendanceDate)
      : undefined;

  /**
   * Records `status` for the current learner, as a click on its button does; false when the
   * save was rejected.
   */
  const choose = async (status: AttendanceStatus): Promise<boolean> => {
    const learner = current;
    if (learner === undefined) return false;
    statusChosenHere.current = true;
    setChoices((previous) => new Map(previous).set(learner.id, status));
    setSaveError('');
    try {
      if (markInForce !== undefined && register !== undefined) {
        await register.mark(learner, attendanceDate, status);
        return true;
      }
      await props.onSave(learner, status);
      return true;
    } catch (refusal) {
      const refused = refusal instanceof SaveRefused ? refusal.learner : learner;
      setSaveError(`${fullName(refused)} was not queued. Review Sync Centre before continuing.`);
      return false;
    }
  };
  const chooseByKey = (status: AttendanceStatus) => {
    const learnerKey = cardKey;
    void choose(status).then((saved) => {
      keyedMarks.current.ended(learnerKey, saved);
      setKeyedSavesEnded((count) => count + 1);
    });
  };
  const latestChooseByKey = useRef(chooseByKey);
  latestChooseByKey.current = chooseByKey;

  // P, A and E record a status while a learner is shown, unless typed into a field.
  useEffect(() => {
    if (!registerShown) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const status = attendanceStatusForKey(event);
      if (status === null) return;
      event.preventDefault();
      const now = keyedMarks.current.press(cardKey, status);
      if (now !== null) latestChooseByKey.current(now);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [registerShown, cardKey]);

  // A key pressed while the previous learner was saving records the learner shown now.
  useEffect(() => {
    const waiting = keyedMarks.current.show(current === undefined ? undefined : cardKey);
    if (waiting !== null) latestChooseByKey.current(waiting);
  }, [cardKey, current, keyedSavesEnded]);

  // The card is drawn afresh for each learner, which takes the pressed button away; hand the
  // focus to the new card's first status so keyboard work carries on where it was.
  useEffect(() => {
    if (!statusChosenHere.current || cardKey === '') return;
    if (document.activeElement === null || document.activeElement === document.body) {
      options.current?.querySelector('button')?.focus({ preventScroll: true });
    }
  }, [cardKey]);

  if (props.selectionRequired) {
    return (
      <EmptyState
        title="Choose a class first"
        copy="Administrators select a working class and optional arm above before attendance is displayed."
      />
    );
  }
  if (students.length === 0) {
    return (
      <EmptyState
        title="No learners are ready"
        copy="Refresh while online after classes and students have been assigned to this account."
      />
    );
  }

  const startsOn = props.activeTerm?.starts_on;
  const earliest = typeof startsOn === 'string' && DATE_FORM.test(startsOn) ? startsOn : undefined;
  const dateField = (
    <SchoolDateField
      value={attendanceDate}
      earliest={earliest}
      onChange={props.onAttendanceDateChange}
      cloudDate={props.cloudDate ?? null}
    />
  );

  const total = students.length;
  const recorded = total - remaining.length;
  const tools =
    register !== undefined && registerState !== undefined ? (
      <RegisterTools register={register} state={registerState} />
    ) : null;
  // Beside the heading, where the tool row's width is not needed.
  const paper =
    props.paper !== undefined && props.paperState !== undefined ? (
      <RegisterPaper paper={props.paper} state={props.paperState} />
    ) : null;

  // The register's head, the same for the cards and the grid but for what `layout` says.
  const head = (layout: string) => (
    <div class="quick-head">
      <div>
        <p class="eyebrow">SCHOOL-DATE REGISTER</p>
        <h2>Attendance</h2>
        {paper}
        <p>
          {remaining.length} of {total} learners remain for {attendanceDate}. {layout}
        </p>
        {dateField}
        {tools}
      </div>
      <ProgressBar label="Learners recorded" percent={percent(recorded, total)} />
    </div>
  );

  if (grid && register !== undefined && registerState !== undefined) {
    return (
      <section class="quick-workspace" aria-label="Attendance register">
        {head('The grid shows the school week that holds this date.')}
        <RegisterGrid
          register={register}
          state={registerState}
          students={students}
          onHistory={props.onHistory}
        />
      </section>
    );
  }

  if (current === undefined) {
    return (
      <section class="workspace completion">
        <p class="eyebrow">ATTENDANCE COMPLETE</p>
        <h2>The {attendanceDate} register is complete.</h2>
        {paper}
        <p>
          Attendance has already been recorded for every learner in this scope. The register will
          not loop or create duplicate attendance. Use the authorised correction workflow if an
          entry needs to change.
        </p>
        {dateField}
        {tools}
      </section>
    );
  }

  const chosen = choices.get(current.id);

  return (
    <section class="quick-workspace" aria-label="Attendance register">
      {head('A choice is saved locally and advances once.')}

      {saveError !== '' && <p class="save-error">{saveError}</p>}

      <article class="learner-card" key={cardKey}>
        <LearnerHeading student={current} withArm />
        {props.onHistory !== undefined && (
          <button
            type="button"
            class="history-open"
            aria-label={`History of ${fullName(current)}'s mark for ${attendanceDate}`}
            onClick={() => props.onHistory?.(current, attendanceDate)}
          >
            History
          </button>
        )}
        {markInForce !== undefined && (
          <p class="register-in-force">
            Mark in force: {describeMark(markInForce)}. Choose another status to put it right.
          </p>
        )}
        <div
          class="attendance-options"
          ref={options}
          role="group"
          aria-label={`Attendance for ${fullName(current)}`}
        >
          {STATUSES.map(({ key, label }) => (
            <button
              type="button"
              key={key}
              class={key}
              aria-keyshortcuts={attendanceKeys[key]}
              onClick={() => void choose(key)}
            >
              {label} <kbd aria-hidden="true">{attendanceKeys[key]}</kbd>
            </button>
          ))}
        </div>
      </article>

      <div class="quick-footer">
        <span>
          {chosen !== undefined
            ? `Recorded: ${chosen}`
            : 'Choose one status. The next learner opens automatically.'}
        </span>
        <span>
          {recorded} already recorded for {attendanceDate}
        </span>
      </div>
    </section>
  );
}
