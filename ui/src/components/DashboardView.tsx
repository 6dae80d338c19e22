import type { StatusRecord } from '../status';
import { lastSyncText } from '../status';
import {
  activeSessionName,
  activeTerm,
  classesOf,
  greetingName,
  subjectsOf,
  textOf,
  type Entry,
  type Workspace,
} from '../workspace';
import type { ViewKey } from '../views';
import { MetricCard } from './MetricCard';

interface Props {
  workspace: Workspace;
  status: StatusRecord;
  studentsInFocus: Entry[];
  selectionRequired: boolean;
  onViewChange: (view: ViewKey) => void;
}

function namesOf(entries: Entry[]): string {
  return entries
    .map((entry) => textOf(entry.name))
    .filter((name) => name !== '')
    .join(', ');
}

/** The frame's first view: greeting, four counts, quick entry and the authorised scope. */
export function DashboardView({
  workspace,
  status,
  studentsInFocus,
  selectionRequired,
  onViewChange,
}: Props) {
  const classes = classesOf(workspace);
  const term = activeTerm(workspace);
  const termName = term ? textOf(term.name) : '';
  const sessionName = activeSessionName(workspace);
  const classNames = namesOf(classes);
  const subjectNames = namesOf(subjectsOf(workspace));

  return (
    <>
      <section class="welcome">
        <div>
          <p class="eyebrow">SECURE LOCAL WORKING CACHE</p>
          <h2>Welcome back, {greetingName(workspace)}.</h2>
          <p>
            {selectionRequired
              ? 'Select a working class above to open only the relevant learner roster.'
              : 'Use the quick entry workspace to move through the selected learners smoothly. Every saved action remains queued until Kelvora Cloud verifies it.'}
          </p>
        </div>
        <div class="sync-state">
          <strong>{status.online ? 'Online' : 'Offline Mode'}</strong>
          <span>{status.last_sync ? `Last sync ${lastSyncText(status)}` : 'Not synced yet'}</span>
        </div>
      </section>

      <section class="metrics" aria-label="Workspace counts">
        <MetricCard label="Active term" value={termName || 'Not selected'} />
        <MetricCard label="Learners in focus" value={studentsInFocus.length} />
        <MetricCard label="Authorised classes" value={classes.length} />
        <MetricCard label="Pending changes" value={status.pending} />
      </section>

      <div class="grid">
        <section class="panel">
          <div class="panel-head">
            <h3>Quick entry</h3>
            <span>Offline-ready</span>
          </div>
          <div class="action-grid">
            <button
              type="button"
              disabled={selectionRequired}
              onClick={() => onViewChange('attendance')}
            >
              <strong>Mark attendance</strong>
              <small>Select learner status, then advance</small>
            </button>
            <button
              type="button"
              disabled={selectionRequired}
              onClick={() => onViewChange('scores')}
            >
              <strong>Enter draft scores</strong>
              <small>One learner at a time</small>
            </button>
            <button type="button" onClick={() => onViewChange('sync')}>
              <strong>Open Sync Centre</strong>
              <small>Review queued work</small>
            </button>
          </div>
        </section>
        <section class="panel">
          <div class="panel-head">
            <h3>Authorised scope</h3>
            <span>Server controlled</span>
          </div>
          <dl class="scope-list">
            <dt>Session</dt>
            <dd>{sessionName || 'Not selected'}</dd>
            <dt>Classes</dt>
            <dd>{classNames || 'No class assigned'}</dd>
            <dt>Subjects</dt>
            <dd>{subjectNames || 'No subject assigned'}</dd>
          </dl>
        </section>
      </div>
    </>
  );
}
