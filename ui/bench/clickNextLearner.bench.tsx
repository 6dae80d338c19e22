// What a click on "Present" costs the page, from the click to the next learner's name in the
// document, on a class of a small school (12 learners) and of a full year (500 learners), each
// with 200 school days of attendance; and what lands among the marks: the load sequence after
// them (the host's cut unchanged: only the waiting changes cross) and a Refresh that cut the
// school again (the class crosses whole).
//   cd ui && npx vitest bench --run bench/clickNextLearner.bench.tsx
// The host is the test model behind a stand-in bridge that carries every argument and answer
// as JSON text, as the desktop's does. jsdom lays nothing out, so these are the page's own
// costs (models, Preact, DOM), not the web view's layout and painting.
import { fireEvent, render } from '@testing-library/preact';
import { bench, describe } from 'vitest';
import { App } from '../src/App';
import { Session } from '../src/session';
import { HostModel } from '../src/test/hostModel';
import type { Entry } from '../src/workspace';

const DAYS = 200;
/** The register's date: the school day after the last one recorded. */
const TODAY = '2025-10-20';

function schoolDays(count: number, before: string): string[] {
  const days: string[] = [];
  const day = new Date(`${before}T12:00:00Z`);
  while (days.length < count) {
    day.setUTCDate(day.getUTCDate() - 1);
    if (day.getUTCDay() !== 0 && day.getUTCDay() !== 6)
      days.unshift(day.toISOString().slice(0, 10));
  }
  return days;
}

/** One class of `learners` with every school day recorded, shaped as the cloud sends it. */
function school(learners: number): Entry {
  const students = Array.from({ length: learners }, (_, n) => ({
    id: `stu-${String(n).padStart(4, '0')}`,
    first_name: 'Learner',
    middle_name: 'Middle',
    last_name: `Number ${n}`,
    admission_no: `KV/${10000 + n}`,
    current_class_id: 'cls-jss1',
    current_arm_id: 'arm-jss1-a',
    class_name: 'JSS 1',
    arm_name: 'A',
    gender: n % 2 === 0 ? 'female' : 'male',
  }));
  const attendance = schoolDays(DAYS, TODAY).flatMap((date) =>
    students.map((student, n) => ({
      id: `att-${student.id}-${date}`,
      student_id: student.id,
      class_id: 'cls-jss1',
      arm_id: 'arm-jss1-a',
      term_id: 'term-1',
      attendance_date: date,
      status: n % 9 === 0 ? 'absent' : 'present',
      remarks: '',
      recorded_by: 'usr-teacher',
      updated_at: `${date}T09:00:00Z`,
      version: 1,
    })),
  );
  return {
    school: { name: 'Hillview College' },
    user: { id: 'usr-teacher', name: 'Ada Obi', roles: ['teacher'] },
    access: { is_admin: false },
    academic: {
      classes: [{ id: 'cls-jss1', name: 'JSS 1' }],
      arms: [{ id: 'arm-jss1-a', name: 'A', class_id: 'cls-jss1' }],
      subjects: [],
      subject_pairs: [],
      terms: [{ id: 'term-1', name: 'First Term', starts_on: '2025-01-06' }],
      active_term_id: 'term-1',
    },
    students,
    attendance,
    scores: [],
  };
}

/** The bridge: arguments and answers cross as JSON text. */
const crossed = (value: unknown) =>
  value === undefined ? undefined : (JSON.parse(JSON.stringify(value)) as unknown);

function hostOf(model: HostModel) {
  const status = () => ({ online: true, session_valid: true, pending: model.pending() });
  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    local_workspace: (args) => model.localWorkspace(args),
    refresh_workspace: (args) => model.refreshWorkspace(args),
    desktop_status: status,
    check_connection: () => true,
    queue_offline_changes: (args) => model.queueChanges(args),
    list_offline_changes: () => ({ total: 0, changes: [] }),
  };
  return (async (command: string, args: unknown) => {
    const handler = commands[command];
    if (handler === undefined) throw 'The desktop host is not available.';
    return crossed(handler(crossed(args) as Record<string, unknown>));
  }) as unknown as ConstructorParameters<typeof Session>[0];
}

const learnerIn = (page: HTMLElement) =>
  page.querySelector('.learner-card h3')?.textContent ?? null;

/** Resolves once the next learner's name is in the page. */
function nextLearner(page: HTMLElement, from: string | null): Promise<void> {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (learnerIn(page) !== from) {
        observer.disconnect();
        resolve();
      }
    });
    observer.observe(page, { subtree: true, childList: true, characterData: true });
  });
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

for (const learners of [12, 500]) {
  describe(`${learners} learners, ${DAYS} days`, async () => {
    const model = new HostModel(school(learners));
    const session = new Session(hostOf(model), new Date(`${TODAY}T09:00:00`), {
      loadPauseAfterChangesMs: 60_000, // the load sequences are measured on their own below
    });
    const page = document.createElement('div');
    document.body.append(page);
    render(<App session={session} />, { container: page });
    await session.requestLoad();
    session.setView('attendance');
    await settled();
    const learnerShown = () => learnerIn(page);
    if (learnerShown() === null) throw new Error('no learner is shown');
    const present = () => page.querySelector<HTMLButtonElement>('.attendance-options .present')!;

    // The load sequence a saved change asks for once changes pause.
    const afterChange = () => session.requestLoadAfterChange();
    let marked = 0;
    const markOne = async () => {
      if (marked === learners - 1) {
        // Start the register again: the model forgets the marks, the page reads it afresh.
        model.queue = [];
        await session.requestLoad();
        marked = 0;
      }
      const from = learnerShown();
      const shown = nextLearner(page, from);
      fireEvent.click(present());
      await shown;
      marked += 1;
    };

    bench('click Present, next learner in the document', markOne, {
      iterations: Math.min(learners - 2, 20),
      time: 0,
      warmupIterations: 0,
    });

    bench(
      'load sequence after a mark (cut unchanged)',
      async () => {
        await markOne();
        await afterChange();
      },
      { iterations: Math.min(learners - 2, 10), time: 0, warmupIterations: 0 },
    );

    bench(
      'Refresh with a changed school (the class crosses whole)',
      async () => {
        model.cloud = { ...model.cloud }; // a new cut, as a refresh with a changed school makes
        await session.refresh();
      },
      { iterations: 5, time: 0, warmupIterations: 0 },
    );
  });
}
