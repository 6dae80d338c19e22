import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AttendanceView, type AttendanceSave } from '../components/AttendanceView';
import { DraftScoreView, type ScoreSave } from '../components/DraftScoreView';
import { SyncCentreView } from '../components/SyncCentreView';
import { WorkingScopeBar } from '../components/WorkingScopeBar';
import { emptyReviewPage } from '../reviewList';
import { defaultStatus } from '../status';
import {
  activeTerm,
  recordedForDate,
  studentsInFocus,
  subjectsInScope,
  type Entry,
} from '../workspace';
import { deferred } from './fakeHost';
import { schoolDocument, TODAY } from './fixtures';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: new Date(2025, 2, 7, 10, 0) });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('AttendanceView', () => {
  const doc = schoolDocument({
    attendance: [{ student_id: 's2', class_id: 'c1', arm_id: 'a1', attendance_date: TODAY }],
  });
  const drawRegister = (props: Partial<Parameters<typeof AttendanceView>[0]> = {}) => {
    const save = vi.fn<AttendanceSave>(async () => {});
    const setAttendanceDate = vi.fn();
    const view = render(
      <AttendanceView
        students={studentsInFocus(doc, 'c1', '')}
        onSave={save}
        selectionRequired={false}
        recordedForDate={recordedForDate(doc, TODAY, 'c1', '')}
        attendanceDate={TODAY}
        onAttendanceDateChange={setAttendanceDate}
        activeTerm={activeTerm(doc)}
        {...props}
      />,
    );
    return { save, setAttendanceDate, view };
  };

  it('counts 2 of 3 remaining with a bar at 33 per cent and offers the first unrecorded learner', () => {
    drawRegister();
    expect(
      screen.getByText(
        '2 of 3 learners remain for 2025-03-07. A choice is saved locally and advances once.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '33');
    expect(screen.getByText('1 already recorded for 2025-03-07')).toBeInTheDocument();
    const card = screen.getByRole('heading', { level: 3 }).closest('article')!;
    expect(within(card).getByText('Firsts1 Lasts1')).toBeInTheDocument();
    expect(within(card).getByText('ADM-s1')).toBeInTheDocument();
    expect(within(card).getByText('JSS 1 / A')).toBeInTheDocument();
    expect(
      screen.getByText('Choose one status. The next learner opens automatically.'),
    ).toBeInTheDocument();
  });

  it('shows the school date as YYYY-MM-DD and names its range, the active term to today', () => {
    drawRegister();
    const date = screen.getByLabelText('School date');
    expect(date).toHaveValue('2025-03-07');
    expect(date).toHaveAccessibleDescription(
      'Year, month and day, from 2025-01-06, up to 2025-03-07. Up and Down change the day.',
    );
  });

  it.each([
    ['an earlier school date', '2025-03-03', true],
    ['the first day of the term', '2025-01-06', true],
    ['a date after today', '2025-03-08', false],
    ['a date before the term', '2024-12-20', false],
    ['a day that does not exist', '2025-02-30', false],
    ['a date in the locale form', '03/03/2025', false],
    ['a cleared field', '', false],
  ])('takes %s only when it is in range', (_case, value, taken) => {
    const { setAttendanceDate } = drawRegister();
    const date = screen.getByLabelText('School date');
    fireEvent.input(date, { target: { value } });
    fireEvent.change(date, { target: { value } });
    if (taken) expect(setAttendanceDate).toHaveBeenCalledWith(value);
    else {
      expect(setAttendanceDate).not.toHaveBeenCalled();
      expect(date).toHaveValue('2025-03-07');
    }
  });

  it('steps the date by a day with Up and Down, never past today or before the term', async () => {
    const user = userEvent.setup();
    const { setAttendanceDate, view } = drawRegister();
    const date = screen.getByLabelText('School date');
    await user.click(date);
    await user.keyboard('{ArrowUp}');
    expect(setAttendanceDate).not.toHaveBeenCalled();
    expect(date).toHaveValue('2025-03-07');
    await user.keyboard('{ArrowDown}');
    expect(setAttendanceDate).toHaveBeenLastCalledWith('2025-03-06');
    view.rerender(
      <AttendanceView
        students={studentsInFocus(doc, 'c1', '')}
        onSave={vi.fn()}
        selectionRequired={false}
        recordedForDate={new Set()}
        attendanceDate="2025-01-06"
        onAttendanceDateChange={setAttendanceDate}
        activeTerm={activeTerm(doc)}
      />,
    );
    expect(date).toHaveValue('2025-01-06');
    setAttendanceDate.mockClear();
    await user.keyboard('{ArrowDown}');
    expect(setAttendanceDate).not.toHaveBeenCalled();
    expect(date).toHaveValue('2025-01-06');
  });

  it('remembers the chosen status and does not advance by itself', async () => {
    const user = userEvent.setup();
    const { save } = drawRegister();
    await user.click(screen.getByRole('button', { name: 'Present' }));
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ id: 's1' }), 'present');
    expect(screen.getByText('Recorded: present')).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firsts1 Lasts1');
  });

  it('keeps the learner and explains a refused save; the next choice clears it', async () => {
    const user = userEvent.setup();
    const second = deferred<void>();
    const save = vi
      .fn()
      .mockRejectedValueOnce('Offline authorization has expired.')
      .mockReturnValueOnce(second.promise);
    drawRegister({ onSave: save });
    await user.click(screen.getByRole('button', { name: 'Absent' }));
    const message = await screen.findByText(
      'Firsts1 Lasts1 was not queued. Review Sync Centre before continuing.',
    );
    expect(message).toHaveClass('save-error');
    expect(screen.queryByText(/Offline authorization has expired/)).not.toBeInTheDocument();
    expect(screen.getByText('Recorded: absent')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Excused' }));
    expect(screen.queryByText(/was not queued/)).not.toBeInTheDocument();
    await act(async () => second.resolve());
  });

  describe('quick entry by key', () => {
    const ids = (save: { mock: { calls: Parameters<AttendanceSave>[] } }) =>
      save.mock.calls.map(([learner, status]) => `${String(learner.id)} ${status}`);

    it('shows each key on its button and records P, A and E as the buttons do', async () => {
      const user = userEvent.setup();
      const { save } = drawRegister();
      const present = screen.getByRole('button', { name: 'Present' });
      expect(present).toHaveAttribute('aria-keyshortcuts', 'P');
      expect(present.querySelector('kbd')).toHaveTextContent('P');
      expect(screen.getByRole('button', { name: 'Absent' })).toHaveAttribute(
        'aria-keyshortcuts',
        'A',
      );
      expect(screen.getByRole('button', { name: 'Excused' })).toHaveAttribute(
        'aria-keyshortcuts',
        'E',
      );
      await user.keyboard('e');
      expect(ids(save)).toEqual(['s1 excused']);
      expect(screen.getByText('Recorded: excused')).toBeInTheDocument();
    });

    it.each([
      ['typed into the date field', () => screen.getByLabelText('School date').focus(), 'p'],
      ['with Control held', () => {}, '{Control>}p{/Control}'],
      ['with Alt held', () => {}, '{Alt>}a{/Alt}'],
      ['that is no status key', () => {}, 'x'],
    ])('records nothing for a key %s', async (_case, prepare, keys) => {
      const user = userEvent.setup();
      const { save } = drawRegister();
      prepare();
      await user.keyboard(keys);
      expect(save).not.toHaveBeenCalled();
    });

    it('records nothing while a dialog is open', async () => {
      const user = userEvent.setup();
      const { save } = drawRegister();
      const dialog = document.body.appendChild(document.createElement('div'));
      dialog.setAttribute('role', 'alertdialog');
      await user.keyboard('p');
      dialog.remove();
      expect(save).not.toHaveBeenCalled();
    });

    it('holds a key pressed during a save for the next learner, once each, in order', async () => {
      const user = userEvent.setup();
      const saving = [deferred<void>(), deferred<void>(), deferred<void>()];
      let calls = 0;
      const save = vi.fn<AttendanceSave>(() => saving[calls++].promise);
      const everyone = studentsInFocus(doc, 'c1', '');
      const { view } = drawRegister({
        onSave: save,
        students: everyone,
        recordedForDate: new Set(),
      });
      const redraw = (recorded: string[]) =>
        view.rerender(
          <AttendanceView
            students={everyone}
            onSave={save}
            selectionRequired={false}
            recordedForDate={new Set(recorded)}
            attendanceDate={TODAY}
            onAttendanceDateChange={vi.fn()}
            activeTerm={activeTerm(doc)}
          />,
        );

      await user.keyboard('pae');
      expect(ids(save)).toEqual(['s1 present']);
      await act(async () => saving[0].resolve());
      expect(ids(save)).toEqual(['s1 present']);
      redraw(['s1']);
      await act(async () => {});
      expect(ids(save)).toEqual(['s1 present', 's2 absent']);
      redraw(['s1', 's2']);
      await act(async () => {});
      expect(ids(save)).toEqual(['s1 present', 's2 absent', 's3 excused']);
    });

    it('drops the held keys when the save is refused, keeping the learner current', async () => {
      const user = userEvent.setup();
      const refused = deferred<void>();
      const save = vi.fn<AttendanceSave>(() => refused.promise);
      drawRegister({ onSave: save });
      await user.keyboard('pa');
      await act(async () => refused.reject('Offline authorization has expired.'));
      expect(
        screen.getByText('Firsts1 Lasts1 was not queued. Review Sync Centre before continuing.'),
      ).toBeInTheDocument();
      expect(ids(save)).toEqual(['s1 present']);
      save.mockImplementation(async () => {});
      await user.keyboard('e');
      expect(ids(save)).toEqual(['s1 present', 's1 excused']);
    });
  });

  it('shows the completion panel with the date field when everyone is recorded', () => {
    drawRegister({ recordedForDate: new Set(['s1', 's2', 's3']) });
    expect(
      screen.getByRole('heading', { name: 'The 2025-03-07 register is complete.' }),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        'Attendance has already been recorded for every learner in this scope. The register will not loop or create duplicate attendance. Use the authorised correction workflow if an entry needs to change.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByLabelText('School date')).toHaveValue('2025-03-07');
  });

  it('shows initials for a learner without names and a photo from photo_path', () => {
    const nameless = { id: 'x1', current_class_id: 'c1' };
    const pictured = {
      id: 'x2',
      current_class_id: 'c1',
      photo_path: '/photos/x2.jpg',
      first_name: 'Bo',
    };
    const { view } = drawRegister({ students: [nameless], recordedForDate: new Set() });
    expect(document.querySelector('.student-photo.is-large')).toHaveTextContent('ST');
    expect(screen.getByText('Admission number pending')).toBeInTheDocument();
    expect(screen.getByText('Assigned class')).toBeInTheDocument();
    view.unmount();
    drawRegister({ students: [pictured], recordedForDate: new Set() });
    expect(document.querySelector('.student-photo img')).toHaveAttribute('src', '/photos/x2');
  });

  it('shows the initials when the photo cannot be loaded', () => {
    const pictured = {
      id: 'x 3',
      current_class_id: 'c1',
      photo_url: 'https://photos.example/x3.jpg',
      first_name: 'Bo',
      last_name: 'Eze',
    };
    drawRegister({ students: [pictured], recordedForDate: new Set() });
    const image = document.querySelector('.student-photo img');
    expect(image).toHaveAttribute('src', '/photos/x%203');
    fireEvent.error(image as HTMLImageElement);
    expect(document.querySelector('.student-photo img')).toBeNull();
    expect(document.querySelector('.student-photo.is-large')).toHaveTextContent('BE');
  });
});

describe('empty states', () => {
  const doc = schoolDocument();
  it.each([
    [
      'attendance',
      true,
      [],
      'Choose a class first',
      'Administrators select a working class and optional arm above before attendance is displayed.',
    ],
    [
      'attendance',
      false,
      [],
      'No learners are ready',
      'Refresh while online after classes and students have been assigned to this account.',
    ],
    [
      'scores',
      true,
      [],
      'Choose a class first',
      'Administrators select a working class and optional arm above before draft score entry is displayed.',
    ],
    [
      'scores',
      false,
      [],
      'No learners are ready',
      'Refresh while online after authorized class students have synchronized.',
    ],
    [
      'scores',
      false,
      'no subjects',
      'No subject is assigned to this scope',
      'Refresh cloud data after subjects have been linked to this class or assigned to this teacher.',
    ],
  ] as const)(
    '%s with selection required %s and %j shows %j',
    (view, selectionRequired, learners, title, copy) => {
      const students = learners === 'no subjects' ? studentsInFocus(doc, 'c1', '') : [];
      if (view === 'attendance') {
        render(
          <AttendanceView
            students={students}
            onSave={vi.fn()}
            selectionRequired={selectionRequired}
            recordedForDate={new Set()}
            attendanceDate={TODAY}
            onAttendanceDateChange={vi.fn()}
            activeTerm={undefined}
          />,
        );
      } else {
        render(
          <DraftScoreView
            workspace={doc}
            students={students}
            subjects={learners === 'no subjects' ? [] : subjectsInScope(doc, 'c1', '')}
            onSave={vi.fn()}
            selectionRequired={selectionRequired}
            scopeKey="c1"
          />,
        );
      }
      const card = screen.getByRole('heading', { level: 2, name: title }).closest('section');
      expect(card).toHaveClass('workspace', 'empty');
      expect(card).toHaveTextContent(copy);
    },
  );
});

describe('DraftScoreView', () => {
  const doc = schoolDocument();
  const threeLearners = studentsInFocus(doc, 'c1', '');

  const drawScores = (overrides: Partial<Parameters<typeof DraftScoreView>[0]> = {}) => {
    const save = vi.fn<ScoreSave>(async () => {});
    const props = {
      workspace: doc,
      students: threeLearners,
      subjects: subjectsInScope(doc, 'c1', ''),
      onSave: save,
      selectionRequired: false,
      scopeKey: 'c1\n',
      ...overrides,
    };
    const view = render(<DraftScoreView {...props} />);
    return { save, props, view };
  };
  const scoreField = () => screen.getByLabelText('Score') as HTMLInputElement;
  const saveButton = () => screen.getByRole('button', { name: 'Save and next learner' });

  it('limits the score by the component: its max_score, else 100, in steps of 0.01', async () => {
    const user = userEvent.setup();
    drawScores();
    expect(scoreField()).toHaveFocus();
    expect(screen.getByLabelText('Assessment type')).toHaveDisplayValue('First test (max 20)');
    expect(scoreField()).toHaveAttribute('min', '0');
    expect(scoreField()).toHaveAttribute('max', '20');
    expect(scoreField()).toHaveAttribute('step', '0.01');
    expect(scoreField()).toBeRequired();
    await user.selectOptions(screen.getByLabelText('Assessment type'), 'exam');
    expect(scoreField()).toHaveAttribute('max', '100');
  });

  it.each([
    ['12.345', false],
    ['12.5', true],
    ['20', true],
    ['20.01', false],
    ['-1', false],
    ['', false],
  ])('a score of %j is accepted: %s', async (typed, accepted) => {
    const { save } = drawScores();
    fireEvent.input(scoreField(), { target: { value: typed } });
    expect(scoreField().checkValidity()).toBe(accepted);
    await act(async () => {
      fireEvent.submit(saveButton().closest('form')!);
    });
    if (accepted) {
      expect(save).toHaveBeenCalledWith(
        expect.objectContaining({ id: 's1' }),
        expect.objectContaining({ id: 'm' }),
        expect.objectContaining({ id: 'ca1' }),
        Number(typed),
      );
    } else {
      expect(save).not.toHaveBeenCalled();
    }
  });

  it('offers no component and disables saving when none fits the subject and class', async () => {
    const user = userEvent.setup();
    const onlyForOtherClass = schoolDocument({
      academic: {
        ...(doc.academic as object),
        components: [{ id: 'ca9', name: 'Test', subject_id: 'e', class_id: 'c2' }],
      },
    });
    drawScores({ workspace: onlyForOtherClass });
    await user.selectOptions(screen.getByLabelText('Subject'), 'e');
    expect(screen.getByLabelText('Assessment type').querySelectorAll('option')).toHaveLength(0);
    expect(saveButton()).toBeDisabled();
  });

  it('advances after each save and stays on the last learner with an empty field', async () => {
    const user = userEvent.setup();
    const { save } = drawScores();
    for (const expected of ['2 of 3', '3 of 3', '3 of 3']) {
      await user.type(scoreField(), '15');
      await user.click(saveButton());
      expect(screen.getByText(new RegExp(`^${expected}\\.`))).toBeInTheDocument();
      expect(scoreField()).toHaveValue(null);
    }
    expect(save.mock.calls.map(([learner]) => learner.id)).toEqual(['s1', 's2', 's3']);
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '100');
  });

  it('saves with Enter in the score field and moves on with the field ready', async () => {
    const user = userEvent.setup();
    const { save } = drawScores();
    await user.type(scoreField(), '17{Enter}');
    expect(save).toHaveBeenCalledWith(
      expect.objectContaining({ id: 's1' }),
      expect.objectContaining({ id: 'm' }),
      expect.objectContaining({ id: 'ca1' }),
      17,
    );
    expect(screen.getByText(/^2 of 3\./)).toBeInTheDocument();
    expect(scoreField()).toHaveValue(null);
    expect(scoreField()).toHaveFocus();
  });

  it('keeps the learner and the typed score when the save is refused', async () => {
    const user = userEvent.setup();
    drawScores({ onSave: vi.fn().mockRejectedValue('Offline authorization has expired.') });
    await user.type(scoreField(), '9.5');
    await user.click(saveButton());
    expect(screen.getByText(/^1 of 3\./)).toBeInTheDocument();
    expect(scoreField()).toHaveValue(9.5);
  });

  it('keeps what is typed while a save is on its way, and a second submission skips no one', async () => {
    const user = userEvent.setup();
    const first = deferred<void>();
    const save = vi.fn<ScoreSave>().mockReturnValueOnce(first.promise);
    save.mockResolvedValue(undefined);
    drawScores({ onSave: save });
    await user.type(scoreField(), '12');
    await user.click(saveButton());
    await user.click(saveButton()); // the same learner again, before the first answer
    await user.clear(scoreField());
    await user.type(scoreField(), '15');
    await act(async () => first.resolve());
    expect(screen.getByText(/^2 of 3\./)).toBeInTheDocument();
    expect(scoreField()).toHaveValue(15);
    expect(save.mock.calls.map(([learner, , , score]) => [learner.id, score])).toEqual([
      ['s1', 12],
      ['s1', 12],
    ]);
  });

  it('returns to the first learner when the class or arm changes', async () => {
    const user = userEvent.setup();
    const { props, view } = drawScores();
    await user.type(scoreField(), '11');
    await user.click(saveButton());
    expect(screen.getByText(/^2 of 3\./)).toBeInTheDocument();

    // A new load of the same scope keeps the position.
    view.rerender(<DraftScoreView {...props} students={[...threeLearners]} />);
    expect(screen.getByText(/^2 of 3\./)).toBeInTheDocument();

    view.rerender(
      <DraftScoreView {...props} students={studentsInFocus(doc, 'c1', 'a1')} scopeKey={'c1\na1'} />,
    );
    expect(await screen.findByText(/^1 of 2\./)).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 3 })).toHaveTextContent('Firsts1 Lasts1');
  });

  it('moves the chosen subject to the first in scope when it leaves the scope', () => {
    const { props, view } = drawScores();
    fireEvent.change(screen.getByLabelText('Subject'), { target: { value: 'e' } });
    expect(screen.getByLabelText('Subject')).toHaveValue('e');
    const onlyMaths: Entry[] = [{ id: 'm', name: 'Mathematics' }];
    view.rerender(<DraftScoreView {...props} subjects={onlyMaths} />);
    expect(screen.getByLabelText('Subject')).toHaveValue('m');
  });
});

describe('entry options', () => {
  // Ids that are not text cannot be compared with a chosen id, so such entries are listed but
  // never chosen, in the scope bar as in the score form.
  const numbered = { id: 7, name: 'Numbered' };
  const options = (label: string) =>
    [...(screen.getByLabelText(label) as HTMLSelectElement).options].map(
      (option) => `${option.textContent}${option.disabled ? ' (disabled)' : ''} = ${option.value}`,
    );

  it('lists a class and an arm without a text id as not choosable', () => {
    render(
      <WorkingScopeBar
        classes={[numbered, { id: 'c1', name: 'JSS 1' }]}
        arms={[{ id: 'a1', name: 'A' }, numbered]}
        classId="c1"
        armId=""
        isAdmin
        onClassChange={vi.fn()}
        onArmChange={vi.fn()}
      />,
    );
    expect(options('Class')).toEqual(['Select a class = ', 'Numbered (disabled) = ', 'JSS 1 = c1']);
    expect(options('Arm')).toEqual(['All permitted arms = ', 'A = a1', 'Numbered (disabled) = ']);
  });

  it('lists a subject without a text id as not choosable and opens the first that is', () => {
    const doc = schoolDocument();
    render(
      <DraftScoreView
        workspace={doc}
        students={studentsInFocus(doc, 'c1', '')}
        subjects={[numbered, ...subjectsInScope(doc, 'c1', '')]}
        onSave={vi.fn()}
        selectionRequired={false}
        scopeKey="c1"
      />,
    );
    expect(options('Subject').slice(0, 2)).toEqual(['Numbered (disabled) = ', 'Mathematics = m']);
    expect(screen.getByLabelText('Subject')).toHaveValue('m');
    expect(options('Assessment type')[0]).toBe('First test (max 20) = ca1');
  });
});

describe('SyncCentreView', () => {
  const listProps = {
    workspace: null,
    review: emptyReviewPage,
    onRecordAgain: vi.fn(),
    onDiscard: vi.fn(),
    onShowMore: vi.fn(),
  };

  it('shows the default status before the host answers', () => {
    render(
      <SyncCentreView status={defaultStatus} onSync={vi.fn()} syncing={false} {...listProps} />,
    );
    const value = (label: string) => screen.getByText(label).nextElementSibling;
    expect(value('Connection')).toHaveTextContent('Offline Mode');
    for (const label of ['Waiting to sync', 'Requires review', 'Rejected']) {
      expect(value(label)).toHaveTextContent('0');
    }
    expect(value('Device')).toHaveTextContent(/^$/);
    expect(value('Offline authorization')).toHaveTextContent('Expired - sign in online');
    expect(value('App version')).toHaveTextContent(defaultStatus.app_version);
  });

  it('reads Offline Mode with a valid authorization, and runs the sync from its own button', async () => {
    const user = userEvent.setup();
    const sync = vi.fn();
    render(
      <SyncCentreView
        status={{ ...defaultStatus, session_valid: true, pending: 4, failed: 2, conflicts: 1 }}
        onSync={sync}
        syncing
        {...listProps}
      />,
    );
    expect(screen.getByText('Valid')).toBeInTheDocument();
    expect(screen.getByText('Connection').nextElementSibling).toHaveTextContent('Offline Mode');
    expect(screen.getByText('Waiting to sync').nextElementSibling).toHaveTextContent('4');
    expect(screen.getByText('Rejected').nextElementSibling).toHaveTextContent('2');
    const button = screen.getByRole('button', { name: 'Sync now' });
    expect(button).toHaveAttribute('aria-busy', 'true');
    await user.click(button);
    expect(sync).toHaveBeenCalledOnce();
  });
});
