// The jump-to-learner search: which learners in focus match what has been typed. Each word
// typed must begin one of the learner's first, middle or last names, or appear in the
// admission number; letters are compared without case and without accents.

import { textOf, type Entry } from '../workspace';

function folded(value: string): string {
  return value
    .normalize('NFD')
    .replace(/\p{Diacritic}/gu, '')
    .toLowerCase();
}

function words(value: string): string[] {
  return folded(value)
    .split(/[\s,]+/)
    .filter((word) => word !== '');
}

/** The learners matching `query`, in roster order; none for an empty query. */
export function matchLearners(students: readonly Entry[], query: string, limit = 8): Entry[] {
  const wanted = words(query);
  if (wanted.length === 0) return [];
  const matches: Entry[] = [];
  for (const student of students) {
    const names = [student.first_name, student.middle_name, student.last_name].flatMap((name) =>
      words(textOf(name)),
    );
    const admission = folded(textOf(student.admission_no));
    const matched = wanted.every(
      (word) => names.some((name) => name.startsWith(word)) || admission.includes(word),
    );
    if (matched) {
      matches.push(student);
      if (matches.length >= limit) break;
    }
  }
  return matches;
}

export function noMatchText(query: string): string {
  return `No learner in this class matches "${query.trim()}".`;
}
