import { describe, expect, it } from 'vitest';
import {
  activeTerm,
  armsOfClass,
  attendancePayload,
  avatarLetter,
  componentsOffered,
  fullName,
  greetingName,
  initials,
  isAdmin,
  localDateText,
  percent,
  photoAddress,
  photoSource,
  recordedForDate,
  remainingLearners,
  scoreLimit,
  scorePayload,
  selectionRequired,
  studentsInFocus,
  subjectsInScope,
  type Entry,
} from '../workspace';
import { schoolDocument, student } from './fixtures';

const ids = (entries: Entry[]) => entries.map((entry) => entry.id);

describe('isAdmin', () => {
  it.each([
    [{ is_admin: true }, true],
    [{ is_admin: 1 }, true],
    [{ is_admin: 'yes' }, true],
    [{ is_admin: false }, false],
    [{ is_admin: null }, false],
    [{ is_admin: 0 }, false],
    [{ is_admin: '' }, false],
    [{}, false],
    ['admin', false],
  ])('access %j gives %s', (access, expected) => {
    expect(isAdmin({ access })).toBe(expected);
  });

  it('needs a class chosen before an administrator sees learners', () => {
    const admin = { access: { is_admin: true } };
    expect(selectionRequired(admin, '')).toBe(true);
    expect(selectionRequired(admin, 'c1')).toBe(false);
    expect(selectionRequired({ access: { is_admin: false } }, '')).toBe(false);
  });
});

describe('working scope', () => {
  const doc = schoolDocument();

  it.each([
    ['', '', []],
    ['c1', '', ['s1', 's2', 's3']],
    ['c1', 'a1', ['s1', 's2']],
    ['c1', 'a2', ['s3']],
    ['c2', '', ['s4']],
    ['c9', '', []],
  ])('class %j arm %j puts %j in focus', (classId, armId, expected) => {
    expect(ids(studentsInFocus(doc, classId, armId))).toEqual(expected);
  });

  it('offers only the arms of the chosen class, none without a class', () => {
    expect(ids(armsOfClass(doc, 'c1'))).toEqual(['a1', 'a2']);
    expect(armsOfClass(doc, '')).toEqual([]);
  });

  it('compares ids strictly, so a numeric id matches no chosen text', () => {
    const numeric = schoolDocument({
      students: [student('s1', 'c1', 'a1'), { id: 7, current_class_id: 1 }],
    });
    expect(ids(studentsInFocus(numeric, '1', ''))).toEqual([]);
    expect(ids(studentsInFocus(numeric, 'c1', ''))).toEqual(['s1']);
  });
});

describe('subjectsInScope', () => {
  const pairs = [
    { class_id: 'c1', subject_id: 'm' },
    { class_id: 'c1', arm_id: 'a2', subject_id: 'e' },
    { class_id: 'c2', arm_id: '', subject_id: 'b' },
  ];
  const subjects = [
    { id: 'm', name: 'Mathematics' },
    { id: 'e', name: 'English' },
    { id: 'b', name: 'Biology' },
  ];
  const withPairs = (subject_pairs: unknown[]) =>
    schoolDocument({ academic: { subjects, subject_pairs } });

  it.each([
    ['no pairs: every subject, even without a class', [], '', '', ['m', 'e', 'b']],
    ['pairs and no class: none', pairs, '', '', []],
    ['class without arm: every pair of the class', pairs, 'c1', '', ['m', 'e']],
    ['arm chosen: the pair without an arm still admits', pairs, 'c1', 'a1', ['m']],
    ['arm chosen: its own pair admits', pairs, 'c1', 'a2', ['m', 'e']],
    ['empty arm_id counts as no arm', pairs, 'c2', 'a3', ['b']],
  ])('%s', (_case, subjectPairs, classId, armId, expected) => {
    expect(ids(subjectsInScope(withPairs(subjectPairs), classId, armId))).toEqual(expected);
  });
});

describe('recordedForDate and the remaining learners', () => {
  const attendance = [
    { student_id: 's1', class_id: 'c1', arm_id: 'a1', attendance_date: '2025-03-07' },
    { student_id: 's2', class_id: 'c1', arm_id: 'a1', attendance_date: '2025-03-06' },
    {
      student_id: 's3',
      class_id: 'c1',
      arm_id: 'a2',
      attendance_date: '2025-03-07',
      local_pending: true,
    },
    { student_id: 's4', class_id: 'c2', arm_id: 'a3', attendance_date: '2025-03-07' },
  ];
  const doc = schoolDocument({ attendance });

  it.each([
    ['2025-03-07', '', '', ['s1', 's3', 's4']],
    ['2025-03-07', 'c1', '', ['s1', 's3']],
    ['2025-03-07', 'c1', 'a1', ['s1']],
    ['2025-03-06', 'c1', '', ['s2']],
    ['2025-03-05', 'c1', '', []],
  ])('on %s for class %j arm %j records %j', (date, classId, armId, expected) => {
    expect([...recordedForDate(doc, date, classId, armId)]).toEqual(expected);
  });

  it('leaves 2 of 3 learners with one recorded, a bar at 33 per cent', () => {
    const focus = studentsInFocus(doc, 'c1', '');
    const remaining = remainingLearners(focus, recordedForDate(doc, '2025-03-06', 'c1', ''));
    expect(ids(remaining)).toEqual(['s1', 's3']);
    expect(percent(focus.length - remaining.length, focus.length)).toBe(33);
  });
});

describe('learner texts', () => {
  it.each([
    [{ first_name: 'Ada', middle_name: 'N.', last_name: 'Obi' }, 'Ada N. Obi', 'AO'],
    [{ first_name: 'ada', middle_name: '', last_name: 'obi' }, 'ada obi', 'AO'],
    [{ last_name: 'Obi' }, 'Obi', 'O'],
    [{}, '', 'ST'],
    [{ first_name: 42, last_name: { x: 1 } }, '42', '4'],
    [{ first_name: '\u{1D49C}da', last_name: 'émé' }, '\u{1D49C}da émé', '\u{1D49C}É'],
  ])('%j reads %j with initials %j', (record, name, letters) => {
    expect(fullName(record)).toBe(name);
    expect(initials(record)).toBe(letters);
  });

  it('takes the first letters of a 50-million-character name', () => {
    const long = 'z'.repeat(50_000_000);
    expect(initials({ first_name: long, last_name: long })).toBe('ZZ');
    expect(avatarLetter({ user: { name: long } })).toBe('z');
  });

  it.each([
    [{ id: 's1', photo_url: 'https://cdn/a.png' }, '/photos/s1'],
    [{ id: 'a/b?c#d e', photo_path: '/p.png' }, '/photos/a%2Fb%3Fc%23d%20e'],
    [{ id: 17, avatar_url: 'https://cdn/av.png' }, '/photos/17'],
    [{ id: 's1' }, undefined],
    [{ photo_url: 'https://cdn/a.png' }, undefined],
    [{ id: '', photo_url: 'https://cdn/a.png' }, undefined],
    [{ id: { x: 1 }, photo_url: 'https://cdn/a.png' }, undefined],
  ])('%j is pictured from %j', (record, address) => {
    expect(photoAddress(record)).toBe(address);
  });

  it.each([
    [{ photo_url: 'https://cdn/a.png', photo_path: '/p.png' }, 'https://cdn/a.png'],
    [{ photo_url: '', photo_path: '/p.png', avatar_url: 'x' }, '/p.png'],
    [{ avatar_url: 'https://cdn/av.png' }, 'https://cdn/av.png'],
    [{ photo_url: 5 }, undefined],
    [{}, undefined],
  ])('%j takes its photo from %j', (record, source) => {
    expect(photoSource(record)).toBe(source);
  });

  it.each([
    [{ name: 'Ada Obi' }, 'Ada', 'A'],
    [{ name: ' Ada' }, 'team member', ' '],
    [{ name: '' }, 'team member', 'S'],
    [{}, 'team member', 'S'],
    [{ name: 12 }, '12', '1'],
  ])('user %j is greeted as %j with avatar %j', (user, greeting, letter) => {
    expect(greetingName({ user })).toBe(greeting);
    expect(avatarLetter({ user })).toBe(letter);
  });
});

it('writes the local calendar date with padded month and day', () => {
  expect(localDateText(new Date(2025, 2, 7, 23, 59))).toBe('2025-03-07');
  expect(localDateText(new Date(2025, 11, 31, 0, 0))).toBe('2025-12-31');
});

it('finds the active term by strict id, or none', () => {
  expect(activeTerm(schoolDocument())?.name).toBe('Second Term');
  expect(
    activeTerm(schoolDocument({ academic: { terms: [{ id: 1 }], active_term_id: '1' } })),
  ).toBeUndefined();
  expect(activeTerm(schoolDocument({ academic: { terms: [{ id: 't1' }] } }))).toBeUndefined();
});

describe('queued change payloads', () => {
  const doc = schoolDocument();
  const noTerm = schoolDocument({ academic: { active_term_id: null } });

  it('carries every member of an attendance mark', () => {
    expect(attendancePayload(doc, student('s1', 'c1', 'a1'), '2025-03-07', 'absent')).toEqual({
      student_id: 's1',
      class_id: 'c1',
      arm_id: 'a1',
      term_id: 't1',
      attendance_date: '2025-03-07',
      status: 'absent',
      remarks: '',
    });
  });

  it.each([
    ['a learner without an arm', doc, { current_arm_id: null }, ['arm_id']],
    ['a learner with an empty arm', doc, { current_arm_id: '' }, ['arm_id']],
    ['no active term', noTerm, {}, ['term_id']],
    [
      'a learner without class or id',
      doc,
      { id: undefined, current_class_id: undefined },
      ['student_id', 'class_id'],
    ],
  ])('leaves members out for %s', (_case, document, learnerChanges, missing) => {
    const learner = { ...student('s1', 'c1', 'a1'), ...learnerChanges };
    const mark = attendancePayload(document, learner, '2025-03-07', 'present');
    const score = scorePayload(document, learner, 'm', 'ca1', 12.5);
    for (const key of missing) {
      expect(mark).not.toHaveProperty(key);
      expect(score).not.toHaveProperty(key);
    }
    expect(mark.remarks).toBe('');
    expect(score.score).toBe(12.5);
  });

  it('carries every member of a draft score, the score as a number', () => {
    expect(scorePayload(doc, student('s2', 'c1', 'a1'), 'm', 'ca1', 12.5)).toEqual({
      student_id: 's2',
      class_id: 'c1',
      arm_id: 'a1',
      subject_id: 'm',
      assessment_component_id: 'ca1',
      term_id: 't1',
      score: 12.5,
    });
  });
});

describe('assessment components', () => {
  const components = [
    { id: 'any', name: 'Any subject' },
    { id: 'm-only', subject_id: 'm', max_score: 20 },
    { id: 'm-c2', subject_id: 'm', class_id: 'c2', max_score: 0 },
    { id: 'e-only', subject_id: 'e', class_id: '' },
  ];
  const doc = schoolDocument({ academic: { components } });

  it.each([
    ['m', student('s1', 'c1', 'a1'), ['any', 'm-only']],
    ['m', student('s4', 'c2', 'a3'), ['any', 'm-only', 'm-c2']],
    ['e', student('s1', 'c1', 'a1'), ['any', 'e-only']],
    ['', undefined, ['any']],
  ])('subject %j for the first learner offers %j', (subjectId, first, expected) => {
    expect(ids(componentsOffered(doc, subjectId, first))).toEqual(expected);
  });

  it.each([
    [{ max_score: 20 }, 20],
    [{ max_score: 0 }, 100],
    [{}, 100],
    [{ max_score: '20' }, 100],
    [undefined, 100],
  ])('%j limits the score to %d', (component, limit) => {
    expect(scoreLimit(component)).toBe(limit);
  });
});
