// "Mark the rest Present": who it marks. Every learner in focus who has no mark for the date,
// from the cloud or waiting; a mark of any kind (Excused, a refused change) is never touched.

import type { Entry } from '../workspace';
import { markOf, type MarkBook } from './marks';

export function learnersWithoutMark(
  students: readonly Entry[],
  book: MarkBook,
  date: string,
): Entry[] {
  return students.filter((student) => markOf(book, student.id, date) === undefined);
}

export function restPresentQuestion(count: number): string {
  return `Mark ${count} ${count === 1 ? 'learner' : 'learners'} Present? Marks already set stay as they are.`;
}
