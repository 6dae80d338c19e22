// How long the register grid takes to draw for a class of 50 and of 2,000 learners (with a
// week of attendance each), and to move the focused cell one row, in jsdom:
//   cd ui && npx vitest bench --run bench/registerGrid.bench.tsx
// jsdom lays nothing out, so these are the page's own costs (model, Preact, DOM), not the
// web view's layout and painting.
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { bench, describe } from 'vitest';
import { RegisterGrid } from '../src/components/RegisterGrid';
import { RegisterModel } from '../src/register/registerModel';
import { Session } from '../src/session';

const WEEK = ['2025-03-03', '2025-03-04', '2025-03-05', '2025-03-06', '2025-03-07'];

function school(learners: number) {
  const students = Array.from({ length: learners }, (_, n) => ({
    id: `stu${n}`,
    first_name: 'Learner',
    last_name: `Number ${n}`,
    admission_no: `KV/${10000 + n}`,
    current_class_id: 'c1',
    current_arm_id: 'a1',
  }));
  const attendance = WEEK.slice(0, 4).flatMap((date) =>
    students.map((student, n) => ({
      student_id: student.id,
      class_id: 'c1',
      arm_id: 'a1',
      attendance_date: date,
      status: n % 5 === 0 ? 'absent' : 'present',
      ...(date === WEEK[3] ? { local_pending: true } : {}),
    })),
  );
  return {
    user: { id: 'u1', school_id: 'sch1' },
    access: { is_admin: false },
    academic: {
      classes: [{ id: 'c1', name: 'Year 1' }],
      arms: [{ id: 'a1', name: 'A', class_id: 'c1' }],
      terms: [{ id: 't1', starts_on: '2025-01-06' }],
      active_term_id: 't1',
    },
    students,
    attendance,
  };
}

async function openGrid(learners: number) {
  const document = school(learners);
  const host = (async (command: string) => {
    if (command === 'local_workspace') return document;
    if (command === 'desktop_status') return {};
    throw 'offline';
  }) as unknown as ConstructorParameters<typeof Session>[0];
  const session = new Session(host, new Date('2025-03-07T09:00:00'));
  await session.requestLoad();
  session.setAttendanceDate('2025-03-05');
  const register = new RegisterModel(session, host, null, () => '2025-03-07');
  register.setLayout('grid');
  return { session, register };
}

for (const learners of [50, 2000]) {
  describe(`register grid, ${learners} learners`, async () => {
    const { session, register } = await openGrid(learners);
    const draw = () =>
      render(
        <RegisterGrid
          register={register}
          state={register.state}
          students={session.scope.students}
        />,
      );

    bench('draw the grid', () => {
      draw();
      cleanup();
    });

    const drawn = draw();
    const grid = drawn.container.querySelector('[role="grid"]')!;
    let down = true;
    bench('move one cell', () => {
      act(() => {
        fireEvent.keyDown(grid, { key: down ? 'ArrowDown' : 'ArrowUp' });
      });
      drawn.rerender(
        <RegisterGrid
          register={register}
          state={register.state}
          students={session.scope.students}
        />,
      );
      down = !down;
    });
  });
}
