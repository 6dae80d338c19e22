// The register's models: who "the rest Present" marks, the marks in force, the school week,
// the grid's moves, the learner search and the undo history.
import { describe, expect, it } from 'vitest';
import { movedBy, rowsInView, withinGrid } from '../register/gridCursor';
import { matchLearners } from '../register/learnerSearch';
import { markBook, markOf } from '../register/marks';
import { learnersWithoutMark, restPresentQuestion } from '../register/restPresent';
import { schoolWeek } from '../register/schoolWeek';
import { queuedFromHost, UndoHistory, type RegisterAction } from '../register/undoHistory';
import { student } from './fixtures';

const DATE = '2025-03-05';
const mark = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  student_id: id,
  class_id: 'c1',
  arm_id: 'a1',
  attendance_date: DATE,
  status,
  ...extra,
});

describe('the rest Present', () => {
  const students = ['s1', 's2', 's3', 's4', 's5'].map((id) => student(id, 'c1', 'a1'));

  it('never takes a learner with a mark of any kind', () => {
    const doc = {
      attendance: [
        mark('s1', 'excused'),
        mark('s2', 'absent', { local_pending: true }),
        mark('s3', 'present', { attendance_date: '2025-03-04' }), // another day
        mark('s4', 'excused', { class_id: 'c2' }), // another class
      ],
    };
    const refused = [{ state: 'refused' as const, payload: mark('s5', 'absent') }];
    const book = markBook(doc, 'c1', 'a1', [DATE], refused);
    expect(learnersWithoutMark(students, book, DATE).map((s) => s.id)).toEqual(['s3', 's4']);
  });

  it('asks in words that say what stays', () => {
    expect(restPresentQuestion(3)).toBe(
      'Mark 3 learners Present? Marks already set stay as they are.',
    );
    expect(restPresentQuestion(1)).toBe(
      'Mark 1 learner Present? Marks already set stay as they are.',
    );
  });
});

describe('marks in force', () => {
  it('takes the last entry, tells waiting from cloud, and keeps refusals behind real marks', () => {
    const doc = {
      attendance: [
        mark('s1', 'absent'),
        mark('s1', 'present', { local_pending: true }),
        mark('s2', 'excused'),
      ],
    };
    const book = markBook(
      doc,
      'c1',
      '',
      [DATE],
      [
        { state: 'questioned', payload: mark('s2', 'absent') },
        { state: 'refused', payload: mark('s3', 'absent') },
      ],
    );
    expect(markOf(book, 's1', DATE)).toMatchObject({ status: 'present', state: 'waiting' });
    expect(markOf(book, 's2', DATE)).toMatchObject({ status: 'excused', state: 'cloud' });
    expect(markOf(book, 's3', DATE)).toMatchObject({ status: 'absent', state: 'refused' });
    expect(markOf(book, 's4', DATE)).toBeUndefined();
  });
});

describe('the school week', () => {
  const term = { starts_on: '2025-03-04', ends_on: '2025-03-20' };
  it('runs Monday to Friday around the date, refusing days outside the term or to come', () => {
    const week = schoolWeek('2025-03-05', '2025-03-06', term);
    expect(week.map((day) => day.date)).toEqual([
      '2025-03-03',
      '2025-03-04',
      '2025-03-05',
      '2025-03-06',
      '2025-03-07',
    ]);
    expect(week.map((day) => day.markable)).toEqual([false, true, true, true, false]);
    expect(week[0].refusal).toBe('2025-03-03 is outside the term and cannot be marked.');
    expect(week[4].refusal).toBe('2025-03-07 is in the future and cannot be marked yet.');
    expect(week[2].label).toBe('Wed 5 Mar');
  });

  it('puts a Sunday in the week before it and refuses days past the end of the term', () => {
    const week = schoolWeek('2025-03-23', '2025-12-31', term);
    expect(week[0].date).toBe('2025-03-17');
    expect(week.map((day) => day.markable)).toEqual([true, true, true, true, false]);
    expect(schoolWeek('not a date', '2025-12-31', term)).toEqual([]);
  });
});

describe('grid moves', () => {
  const size = { rows: 100, columns: 5, pageRows: 20 };
  it.each([
    ['ArrowDown', false, { row: 10, column: 2 }, { row: 11, column: 2 }],
    ['ArrowUp', false, { row: 0, column: 2 }, { row: 0, column: 2 }],
    ['ArrowRight', false, { row: 3, column: 4 }, { row: 3, column: 4 }],
    ['ArrowLeft', false, { row: 3, column: 4 }, { row: 3, column: 3 }],
    ['Home', false, { row: 7, column: 3 }, { row: 7, column: 0 }],
    ['End', false, { row: 7, column: 1 }, { row: 7, column: 4 }],
    ['Home', true, { row: 7, column: 3 }, { row: 0, column: 0 }],
    ['End', true, { row: 7, column: 1 }, { row: 99, column: 4 }],
    ['PageDown', false, { row: 90, column: 1 }, { row: 99, column: 1 }],
    ['PageUp', false, { row: 30, column: 1 }, { row: 10, column: 1 }],
  ])('%s (ctrl %s) from %o goes to %o', (key, ctrl, from, to) => {
    expect(movedBy(key, ctrl, from, size)).toEqual(to);
  });

  it('ignores other keys and empty grids, and keeps a cursor inside a smaller grid', () => {
    expect(movedBy('p', false, { row: 0, column: 0 }, size)).toBeNull();
    expect(movedBy('ArrowDown', false, { row: 0, column: 0 }, { ...size, rows: 0 })).toBeNull();
    expect(withinGrid({ row: 50, column: 4 }, { rows: 3, columns: 2, pageRows: 1 })).toEqual({
      row: 2,
      column: 1,
    });
  });

  it('draws only the rows in view and a few around them', () => {
    expect(rowsInView(0, 400, 40, 2000, 2)).toEqual({ first: 0, last: 12 });
    expect(rowsInView(40_000, 400, 40, 2000, 2)).toEqual({ first: 998, last: 1012 });
    expect(rowsInView(79_900, 400, 40, 2000, 2)).toEqual({ first: 1995, last: 1999 });
    expect(rowsInView(0, 400, 40, 0)).toEqual({ first: 0, last: -1 });
  });
});

describe('learner search', () => {
  const students = [
    student('s1', 'c1', 'a1', { first_name: 'Chiamaka', middle_name: 'Ruth', last_name: 'Obi' }),
    student('s2', 'c1', 'a1', {
      first_name: 'Émile',
      last_name: 'Okafor',
      admission_no: 'KV/24/117',
    }),
    student('s3', 'c1', 'a1', { first_name: 'Obinna', last_name: 'Eze' }),
  ];
  it.each([
    ['obi', ['s1', 's3']],
    ['ruth', ['s1']],
    ['emile', ['s2']],
    ['OKA', ['s2']],
    ['24/117', ['s2']],
    ['chi obi', ['s1']],
    ['chi eze', []],
    ['   ', []],
    ['hiam', []],
  ])('"%s" matches %o', (query, ids) => {
    expect(matchLearners(students, query).map((s) => s.id)).toEqual(ids);
  });
});

describe('undo history', () => {
  const action = (label: string): RegisterAction => ({ label, changes: [], queued: [] });

  it('steps back one action at a time, and a new action ends what could be redone', () => {
    const history = new UndoHistory();
    history.record(action('a'));
    history.record(action('b'));
    expect(history.undid()?.label).toBe('b');
    expect(history.last?.label).toBe('a');
    expect(history.nextRedo?.label).toBe('b');
    history.redid(action('b again'));
    expect(history.last?.label).toBe('b again');
    expect(history.canRedo).toBe(false);
    history.undid();
    history.record(action('c'));
    expect(history.canRedo).toBe(false);
    expect(history.last?.label).toBe('c');
  });

  it('reads the queue answer strictly', () => {
    const answer = {
      changes: [
        { operationId: 'op1', createdAtLocal: 't1', replaced: null },
        {
          operationId: 'op2',
          createdAtLocal: 't2',
          replaced: {
            payload: { status: 'absent' },
            createdAtLocal: 't0',
            state: 'PENDING',
            lastError: null,
          },
        },
      ],
    };
    expect(queuedFromHost(answer, 2)).toEqual([
      { operationId: 'op1', createdAtLocal: 't1', replaced: null },
      {
        operationId: 'op2',
        createdAtLocal: 't2',
        replaced: {
          payload: { status: 'absent' },
          createdAtLocal: 't0',
          state: 'PENDING',
          lastError: null,
        },
      },
    ]);
    expect(queuedFromHost(answer, 3)).toBeNull();
    expect(queuedFromHost({ changes: [{ operationId: 'op1' }] }, 1)).toBeNull();
    expect(queuedFromHost('desktop-x', 1)).toBeNull();
  });
});
