// The register on paper and as a file: the sheet's days (a week, a month, days outside the
// term, days to come), its cells (the cloud's marks and waiting marks told apart), the table
// the host writes as CSV, and the print and export actions over a session and a stand-in host.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PaperModel } from '../paper/paperModel';
import {
  localStamp,
  periodWeekdays,
  registerSheet,
  SHEET_CSV_HEADER,
  sheetTable,
  type RegisterSheet,
  type SheetInput,
} from '../paper/registerSheet';
import { Session } from '../session';
import { invoke } from '../host';
import { listOf, type Entry } from '../workspace';
import { installHost, type HostCall } from './fakeHost';
import { hostStatus, schoolDocument, singleClassDocument, student } from './fixtures';
import { HostModel } from './hostModel';

vi.mock('../host', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../host')>();
  return { ...actual, invoke: vi.fn() };
});

const mark = (id: string, date: string, status: string, extra: Entry = {}): Entry => ({
  student_id: id,
  class_id: 'c1',
  arm_id: 'a1',
  attendance_date: date,
  status,
  ...extra,
});

const NOW = new Date(2025, 2, 7, 9, 5, 0); // Friday 7 March 2025, 09:05 local time

/** Lets every pending promise callback run. */
const settle = async () => {
  for (let round = 0; round < 20; round += 1) await Promise.resolve();
};

function input(overrides: Partial<SheetInput> = {}): SheetInput {
  const workspace = schoolDocument({
    attendance: [
      mark('s1', '2025-03-03', 'present'),
      mark('s1', '2025-03-04', 'absent'),
      mark('s2', '2025-03-04', 'excused'),
      // a waiting change laid over the cloud's mark for the same day: the waiting one counts
      mark('s2', '2025-03-05', 'present'),
      mark('s2', '2025-03-05', 'absent', { local_pending: true }),
      mark('s1', '2025-03-06', 'late'),
      // another class's mark and a weekend mark are not on the sheet
      mark('s4', '2025-03-04', 'present', { class_id: 'c2', arm_id: 'a3' }),
      mark('s1', '2025-03-08', 'present'),
    ],
  });
  return {
    workspace,
    classId: 'c1',
    armId: 'a1',
    students: [student('s1', 'c1', 'a1'), student('s2', 'c1', 'a1')],
    date: '2025-03-05',
    period: 'week',
    term: { id: 't1', starts_on: '2025-01-06' },
    now: NOW,
    ...overrides,
  };
}

describe('the days of a period', () => {
  it.each([
    ['a week from its Wednesday', '2025-03-05', 'week', ['2025-03-03', '2025-03-07'], 5],
    ['a week from its Sunday', '2025-03-09', 'week', ['2025-03-03', '2025-03-07'], 5],
    ['a week across two months', '2025-04-01', 'week', ['2025-03-31', '2025-04-04'], 5],
    ['March 2025', '2025-03-18', 'month', ['2025-03-03', '2025-03-31'], 21],
    ['February of a leap year', '2024-02-10', 'month', ['2024-02-01', '2024-02-29'], 21],
    ['not a date', '2025-3-5', 'week', [undefined, undefined], 0],
  ] as const)('%s', (_, date, period, [first, last], count) => {
    const days = periodWeekdays(date, period);
    expect(days).toHaveLength(count);
    expect(days[0]).toBe(first);
    expect(days.at(-1)).toBe(last);
  });
});

describe('the sheet', () => {
  it('has a row per learner and a column per school day, waiting marks told apart', () => {
    const sheet = registerSheet(input());
    expect(sheet.days.map((day) => `${day.weekday} ${day.dayOfMonth}`)).toEqual([
      'Mon 3',
      'Tue 4',
      'Wed 5',
      'Thu 6',
      'Fri 7',
    ]);
    expect(sheet.rows.map((row) => row.name)).toEqual(['Firsts1 Lasts1', 'Firsts2 Lasts2']);
    expect(sheet.rows.map((row) => row.cells.map((cell) => cell.letter))).toEqual([
      ['P', 'A', '', 'L', ''],
      ['', 'E', 'A', '', ''],
    ]);
    expect(sheet.rows[1].cells[2]).toEqual({ status: 'absent', letter: 'A', state: 'waiting' });
    expect(sheet.rows[0].cells[0].state).toBe('cloud');
    expect(sheet.waitingMarks).toBe(1);
    expect(sheet).toMatchObject({
      school: 'Hillview College',
      className: 'JSS 1',
      armName: 'A',
      periodLabel: 'Week of Monday 3 March 2025',
      daysOutsideTerm: 0,
      madeAt: localStamp(NOW),
      madeBy: 'Ada Obi',
      fileName: 'Register JSS 1 A week 2025-03-03',
    });
    expect(sheet.madeAtLabel).toBe('2025-03-07 09:05');
  });

  it('leaves out the weekdays outside the term and keeps the days to come, blank', () => {
    const sheet = registerSheet(
      input({ term: { starts_on: '2025-03-04', ends_on: '2025-03-06' } }),
    );
    expect(sheet.days.map((day) => day.date)).toEqual(['2025-03-04', '2025-03-05', '2025-03-06']);
    expect(sheet.daysOutsideTerm).toBe(2);
    const future = registerSheet(input({ date: '2025-03-12' }));
    expect(future.days).toHaveLength(5);
    expect(future.rows.every((row) => row.cells.every((cell) => cell.state === null))).toBe(true);
  });

  it('covers the month that holds the date, for every arm when none is chosen', () => {
    const sheet = registerSheet(input({ period: 'month', armId: '' }));
    expect(sheet.days).toHaveLength(21);
    expect(sheet.armName).toBe('');
    expect(sheet.periodLabel).toBe('March 2025');
    expect(sheet.fileName).toBe('Register JSS 1 2025-03');
    expect(sheet.rows[0].cells.filter((cell) => cell.letter !== '')).toHaveLength(3);
  });

  it('says when no school day of the period lies in the term', () => {
    const sheet = registerSheet(input({ term: { starts_on: '2025-04-01' } }));
    expect(sheet.days).toEqual([]);
    expect(sheet.daysOutsideTerm).toBe(5);
    expect(sheetTable(sheet)).toEqual([[...SHEET_CSV_HEADER]]);
  });
});

describe('the table written as CSV', () => {
  it('has the header and one row per learner and day, dates in ISO form', () => {
    const table = sheetTable(registerSheet(input()));
    expect(table[0]).toEqual([
      'school',
      'class',
      'arm',
      'admission_number',
      'learner',
      'date',
      'weekday',
      'status',
      'state',
      'exported_at',
      'exported_by',
    ]);
    expect(table).toHaveLength(1 + 2 * 5);
    const stamp = localStamp(NOW);
    expect(table[1]).toEqual([
      'Hillview College',
      'JSS 1',
      'A',
      'ADM-s1',
      'Firsts1 Lasts1',
      '2025-03-03',
      'Mon',
      'present',
      'cloud',
      stamp,
      'Ada Obi',
    ]);
    expect(table[8].slice(4, 9)).toEqual([
      'Firsts2 Lasts2',
      '2025-03-05',
      'Wed',
      'absent',
      'waiting',
    ]);
    expect(table[10].slice(5, 9)).toEqual(['2025-03-07', 'Fri', '', '']);
    expect(stamp).toMatch(/^2025-03-07T09:05:00[+-]\d{2}:\d{2}$/);
  });

  it('carries names as they are: the host quotes them and neutralises formulas', () => {
    const learner = student('s1', 'c1', 'a1', {
      first_name: '=HYPERLINK("x")',
      last_name: 'Obi, Jr',
    });
    const table = sheetTable(registerSheet(input({ students: [learner] })));
    expect(table[1][4]).toBe('=HYPERLINK("x") Obi, Jr');
  });
});

describe('print and export', () => {
  let host: HostModel;
  let calls: HostCall[];
  let answers: Record<string, unknown>;

  beforeEach(() => {
    host = new HostModel(
      singleClassDocument({
        attendance: [mark('s1', '2025-03-05', 'present')],
      }),
    );
    host.queueChange({ entityType: 'attendance', payload: mark('s2', '2025-03-05', 'absent') });
    answers = { print_page: { printed: true }, save_csv_file: { saved: true, fileName: 'r.csv' } };
    calls = installHost({
      local_workspace: (args) => host.localWorkspace(args),
      desktop_status: () => hostStatus({ pending: host.pending() }),
      refresh_workspace: () => {
        throw 'offline';
      },
      print_page: () => {
        const answer = answers.print_page;
        if (typeof answer === 'string') throw answer;
        return answer;
      },
      save_csv_file: () => {
        const answer = answers.save_csv_file;
        if (typeof answer === 'string') throw answer;
        return answer;
      },
    });
  });

  async function openPaper() {
    const session = new Session(undefined, new Date(2025, 2, 7, 9, 0));
    await session.requestLoad();
    session.setAttendanceDate('2025-03-05');
    let sheetWhenPrinted: unknown = 'not drawn';
    const paper: PaperModel = new PaperModel(
      session,
      undefined,
      () => NOW,
      async () => {
        sheetWhenPrinted = paper.state.printing;
      },
    );
    return { session, paper, drawn: () => sheetWhenPrinted };
  }

  it('draws the sheet before the print dialog, and takes it away after', async () => {
    const { session, paper, drawn } = await openPaper();
    await paper.open();
    await paper.print();
    expect(drawn()).toMatchObject({ className: 'JSS 1', waitingMarks: 1 });
    expect(paper.state).toEqual({ open: false, period: 'week', busy: null, printing: null });
    expect(calls.find((call) => call.command === 'print_page')?.args).toEqual({
      title: 'Register JSS 1 week 2025-03-03',
    });
    expect(session.state.notice).toBe(
      'The register of JSS 1 for the week of Monday 3 March 2025 was sent to the printer.',
    );
  });

  it('keeps the panel open after a cancelled dialog, and says a failure', async () => {
    const { session, paper } = await openPaper();
    await paper.open();
    answers.print_page = { printed: false };
    await paper.print();
    expect(paper.state.open).toBe(true);
    expect(session.state.notice).toBe('Printing was cancelled. Nothing was printed.');
    answers.save_csv_file = { saved: false };
    await paper.exportCsv();
    expect(session.state.notice).toBe('The export was cancelled. No file was written.');
    answers.save_csv_file =
      'The file could not be saved in /media/usb (creating the file: Read-only file system). Nothing was written there.';
    await paper.exportCsv();
    expect(session.state.notice).toBe(
      'The register was not exported: The file could not be saved in /media/usb (creating the file: Read-only file system). Nothing was written there.',
    );
    expect(paper.state).toMatchObject({ open: true, busy: null });
  });

  it('reads the month for the panel and prints marks outside the week the page holds', async () => {
    host.cache(
      singleClassDocument({
        attendance: [
          mark('s1', '2025-02-28', 'absent'),
          mark('s1', '2025-03-05', 'present'),
          mark('s3', '2025-03-14', 'absent', { arm_id: 'a2' }),
        ],
      }),
    );
    const { session, paper, drawn } = await openPaper();
    session.setAttendanceDate('2025-03-12');
    await settle();
    const held = listOf(session.state.workspace?.attendance).map((e) => e.attendance_date);
    expect(held).toEqual(['2025-03-14']);

    const opening = paper.open();
    expect(paper.state).toMatchObject({ open: false, busy: 'read' });
    await opening;
    expect(paper.state).toMatchObject({ open: true, busy: null });
    const monthRead = calls.filter((call) => call.command === 'local_workspace').at(-1);
    expect(monthRead?.args).toEqual({
      scope: { classId: 'c1', armId: '', from: '2025-03-03', to: '2025-03-31' },
    });
    expect(paper.sheet('week').waitingMarks).toBe(0);
    expect(paper.sheet('month').waitingMarks).toBe(1);
    paper.setPeriod('month');
    await paper.print();
    const cells = (drawn() as RegisterSheet).rows.map((row) =>
      row.cells
        .filter((cell) => cell.letter !== '')
        .map((cell) => cell.letter + (cell.state ?? '')),
    );
    expect(cells).toEqual([['Pcloud'], ['Awaiting'], ['Acloud']]);
  });

  it('says so when the month cannot be read, and opens and prints nothing', async () => {
    const { session, paper } = await openPaper();
    const failing = vi.mocked(invoke).getMockImplementation();
    vi.mocked(invoke).mockImplementation(async (command, args) => {
      if (command === 'local_workspace') throw 'The vault is locked by another program.';
      return failing?.(command, args);
    });
    await paper.open();
    expect(paper.state).toEqual({ open: false, period: 'week', busy: null, printing: null });
    expect(session.state.notice).toBe(
      "The register's month could not be read: The vault is locked by another program.",
    );
    await paper.print();
    expect(calls.some((call) => call.command === 'print_page')).toBe(false);
  });

  it('exports the month as one table, with the waiting mark from the queue', async () => {
    const { session, paper } = await openPaper();
    await paper.open();
    paper.setPeriod('month');
    await paper.exportCsv();
    const call = calls.find((entry) => entry.command === 'save_csv_file');
    const args = call?.args as { fileName: string; rows: string[][] };
    expect(args.fileName).toBe('Register JSS 1 2025-03');
    // JSS 1 holds three learners (two in arm A, one in B) and March 2025 21 school days.
    expect(args.rows).toHaveLength(1 + 3 * 21);
    const onTheDay = args.rows.filter((row) => row[5] === '2025-03-05');
    expect(onTheDay.map((row) => [row[2], row[3], row[7], row[8]])).toEqual([
      ['A', 'ADM-s1', 'present', 'cloud'],
      ['A', 'ADM-s2', 'absent', 'waiting'],
      ['B', 'ADM-s3', '', ''],
    ]);
    expect(session.state.notice).toBe(
      'The register of JSS 1 for March 2025 was exported to r.csv.',
    );
    expect(paper.state.open).toBe(false);
  });
});
