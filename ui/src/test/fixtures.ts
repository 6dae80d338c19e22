// A small school for the interface tests: two classes, the first with arms A and B, three
// learners in JSS 1 (two in arm A, one in arm B) and one in JSS 2.

import type { Entry } from '../workspace';

export const TODAY = '2025-03-07';

export function student(id: string, classId: string, armId: string, extra: Entry = {}): Entry {
  return {
    id,
    first_name: `First${id}`,
    last_name: `Last${id}`,
    current_class_id: classId,
    current_arm_id: armId,
    admission_no: `ADM-${id}`,
    class_name: classId === 'c1' ? 'JSS 1' : 'JSS 2',
    arm_name: armId === 'a1' ? 'A' : 'B',
    ...extra,
  };
}

export function schoolDocument(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    school: { name: 'Hillview College' },
    user: { name: 'Ada Obi', roles: ['teacher', 'form tutor'] },
    access: { is_admin: false },
    academic: {
      classes: [
        { id: 'c1', name: 'JSS 1' },
        { id: 'c2', name: 'JSS 2' },
      ],
      arms: [
        { id: 'a1', name: 'A', class_id: 'c1' },
        { id: 'a2', name: 'B', class_id: 'c1' },
        { id: 'a3', name: 'A', class_id: 'c2' },
      ],
      subjects: [
        { id: 'm', name: 'Mathematics' },
        { id: 'e', name: 'English' },
      ],
      subject_pairs: [],
      terms: [{ id: 't1', name: 'Second Term', starts_on: '2025-01-06' }],
      active_term_id: 't1',
      sessions: [{ id: 's2025', name: '2024/2025' }],
      active_session_id: 's2025',
      components: [
        { id: 'ca1', name: 'First test', max_score: 20, subject_id: 'm' },
        { id: 'exam', name: 'Examination', subject_id: '' },
      ],
    },
    students: [
      student('s1', 'c1', 'a1'),
      student('s2', 'c1', 'a1'),
      student('s3', 'c1', 'a2'),
      student('s4', 'c2', 'a3'),
    ],
    attendance: [],
    ...overrides,
  };
}

/** The same school seen by an administrator. */
export function adminDocument(overrides: Record<string, unknown> = {}) {
  return schoolDocument({ access: { is_admin: true }, ...overrides });
}

/** A teacher whose only class is JSS 1. */
export function singleClassDocument(overrides: Record<string, unknown> = {}) {
  const base = schoolDocument();
  return schoolDocument({
    academic: { ...(base.academic as object), classes: [{ id: 'c1', name: 'JSS 1' }] },
    ...overrides,
  });
}

export const hostStatus = (overrides: Record<string, unknown> = {}) => ({
  online: false,
  session_valid: true,
  last_sync: null,
  pending: 0,
  failed: 0,
  conflicts: 0,
  device_id: '2f1c7c1e-8a59-4f7e-9d7a-2b8f6c0d3e11',
  app_version: '0.0.0-dev',
  ...overrides,
});
