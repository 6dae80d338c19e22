import { initials, photoSource, type Entry } from '../workspace';

/** A learner's round photo, or their initials when the record carries no photo. */
export function StudentPhoto({ student, large = false }: { student: Entry; large?: boolean }) {
  const source = photoSource(student);
  return (
    <div class={large ? 'student-photo is-large' : 'student-photo'}>
      {source === undefined ? initials(student) : <img src={source} alt="" />}
    </div>
  );
}
