import { fullName, textOf, type Entry } from '../workspace';
import { StudentPhoto } from './StudentPhoto';

interface Props {
  student: Entry;
  /** Adds the learner's arm after the class, as "JSS 1 / A". */
  withArm?: boolean;
}

/**
 * The top of a learner card: the large photo, then the admission number, the name (the card's
 * heading) and the class. Two grid cells of the card, not a box of its own, so that the card's
 * columns place the photo and the text.
 */
export function LearnerHeading({ student, withArm = false }: Props) {
  const className = textOf(student.class_name) || 'Assigned class';
  const armName = withArm ? textOf(student.arm_name) : '';
  return (
    <>
      <StudentPhoto student={student} large />
      <div class="learner-text">
        <span class="badge">{textOf(student.admission_no) || 'Admission number pending'}</span>
        <h3>{fullName(student)}</h3>
        <p>{armName !== '' ? `${className} / ${armName}` : className}</p>
      </div>
    </>
  );
}
