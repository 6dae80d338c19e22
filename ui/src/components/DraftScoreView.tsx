import { useEffect, useRef, useState } from 'preact/hooks';
import {
  choosableId,
  componentsOffered,
  percent,
  scoreLimit,
  textOf,
  type Entry,
  type Workspace,
} from '../workspace';
import { EmptyState } from './EmptyState';
import { EntryOptions } from './EntryOptions';
import { LearnerHeading } from './LearnerHeading';
import { ProgressBar } from './ProgressBar';

export type ScoreSave = (
  student: Entry,
  subject: Entry,
  component: Entry,
  score: number,
) => Promise<void>;

interface Props {
  workspace: Workspace;
  students: Entry[];
  subjects: Entry[];
  onSave: ScoreSave;
  selectionRequired: boolean;
  /** Changes whenever the chosen class or arm changes; the walk then restarts at the first learner. */
  scopeKey: string;
  /** "Record again": the learner, subject and component to open, once, when it changes. */
  focus?: { studentId: string; subjectId: string; componentId: string };
}

/** The chosen id when it is still on offer, else the first choosable id on offer, else none. */
function keepOrFirst(chosen: string, entries: Entry[]): string {
  const ids = entries.map(choosableId).filter((id) => id !== '');
  return ids.includes(chosen) ? chosen : (ids[0] ?? '');
}

/** Draft scores, one learner and one assessment component at a time, queued offline. */
export function DraftScoreView(props: Props) {
  const { workspace, students, subjects } = props;
  const [position, setPosition] = useState(0);
  const [chosenSubject, setChosenSubject] = useState('');
  const [chosenComponent, setChosenComponent] = useState('');
  const [scoreText, setScoreText] = useState('');
  const scoreInput = useRef<HTMLInputElement>(null);
  const learnerCount = useRef(students.length);
  learnerCount.current = students.length;

  // The choices follow what is on offer, computed for this drawing so that the form never
  // shows a subject or component that is no longer in scope.
  const subjectId = keepOrFirst(chosenSubject, subjects);
  const offered = componentsOffered(workspace, subjectId, students[0]);
  const componentId = keepOrFirst(chosenComponent, offered);
  useEffect(() => {
    if (subjectId !== chosenSubject) setChosenSubject(subjectId);
    if (componentId !== chosenComponent) setChosenComponent(componentId);
  }, [subjectId, componentId, chosenSubject, chosenComponent]);

  // A new class or arm is a new roster: start again from its first learner.
  const firstScope = useRef(props.scopeKey);
  useEffect(() => {
    if (firstScope.current === props.scopeKey) return;
    firstScope.current = props.scopeKey;
    setPosition(0);
  }, [props.scopeKey]);

  // "Record again" opens its learner, subject and component (after the scope's reset above).
  const focus = props.focus;
  useEffect(() => {
    if (focus === undefined) return;
    const at = students.findIndex((student) => student.id === focus.studentId);
    if (at >= 0) setPosition(at);
    setChosenSubject(focus.subjectId);
    setChosenComponent(focus.componentId);
    // Only a new target moves the entry; later redraws keep the teacher's own choices.
  }, [focus]);

  const current = students[position];
  const subject = subjects.find((entry) => choosableId(entry) === subjectId && subjectId !== '');
  const component = offered.find(
    (entry) => choosableId(entry) === componentId && componentId !== '',
  );
  const showsEntry = !props.selectionRequired && current !== undefined && subjects.length > 0;

  // The score field takes the focus when the entry first appears.
  useEffect(() => {
    if (showsEntry) scoreInput.current?.focus();
  }, [showsEntry]);

  if (props.selectionRequired) {
    return (
      <EmptyState
        title="Choose a class first"
        copy="Administrators select a working class and optional arm above before draft score entry is displayed."
      />
    );
  }
  if (current === undefined) {
    return (
      <EmptyState
        title="No learners are ready"
        copy="Refresh while online after authorized class students have synchronized."
      />
    );
  }
  if (subjects.length === 0) {
    return (
      <EmptyState
        title="No subject is assigned to this scope"
        copy="Refresh cloud data after subjects have been linked to this class or assigned to this teacher."
      />
    );
  }

  const limit = scoreLimit(component);

  const submit = async (event: Event) => {
    event.preventDefault();
    const form = event.currentTarget as HTMLFormElement;
    if (!subject || !component || !form.checkValidity()) return;
    const submitted = scoreText;
    const score = Number(submitted);
    if (submitted.trim() === '' || !Number.isFinite(score)) return;
    const savedAt = position;
    try {
      await props.onSave(current, subject, component, score);
    } catch {
      return; // The learner, the typed score and the notice stay as they were.
    }
    // Whatever was typed while the save was on its way is kept for the next learner, and a
    // second submission for the same learner does not skip the one after it.
    setScoreText((text) => (text === submitted ? '' : text));
    setPosition((at) =>
      at === savedAt ? Math.max(0, Math.min(at + 1, learnerCount.current - 1)) : at,
    );
  };

  return (
    <section class="quick-workspace" aria-label="Draft score entry">
      <div class="quick-head">
        <div>
          <p class="eyebrow">DRAFT SCORE ENTRY</p>
          <h2>One learner, one assessment at a time.</h2>
          <p>
            {position + 1} of {students.length}. Subjects are filtered to the selected class, arm
            and your teaching assignment.
          </p>
        </div>
        <ProgressBar label="Learner position" percent={percent(position + 1, students.length)} />
      </div>

      <article class="score-card">
        <LearnerHeading student={current} />
        <form class="score-quick-form" onSubmit={(event) => void submit(event)}>
          <label>
            Subject
            <select
              value={subjectId}
              onChange={(event) => setChosenSubject(event.currentTarget.value)}
            >
              <EntryOptions entries={subjects} />
            </select>
          </label>
          <label>
            Assessment type
            <select
              value={componentId}
              onChange={(event) => setChosenComponent(event.currentTarget.value)}
            >
              <EntryOptions
                entries={offered}
                label={(entry) => `${textOf(entry.name)} (max ${scoreLimit(entry)})`}
              />
            </select>
          </label>
          <label class="score-field">
            Score
            <input
              ref={scoreInput}
              type="number"
              min="0"
              max={String(limit)}
              step="0.01"
              placeholder="Enter score"
              required
              value={scoreText}
              onInput={(event) => setScoreText(event.currentTarget.value)}
            />
          </label>
          <button type="submit" class="primary" disabled={!component}>
            Save and next learner
          </button>
        </form>
      </article>

      <aside class="bulk-note">
        <strong>Bulk score sheet</strong>
        <span>
          For CSV or Excel assessment uploads, use the synchronized browser workspace. It validates
          the roster, then imports every selected class or arm safely.
        </span>
      </aside>
    </section>
  );
}
