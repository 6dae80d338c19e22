import { choosableId, textOf, type Entry } from '../workspace';

interface Props {
  classes: Entry[];
  arms: Entry[];
  classId: string;
  armId: string;
  isAdmin: boolean;
  onClassChange: (classId: string) => void;
  onArmChange: (armId: string) => void;
}

/** Options for a list of entries; one whose id is not a text is shown but cannot be chosen. */
function entryOptions(entries: Entry[]) {
  return entries.map((entry, index) => {
    const id = choosableId(entry);
    return (
      <option key={index} value={id} disabled={id === ''}>
        {textOf(entry.name)}
      </option>
    );
  });
}

/** The class and arm the user works on, shown under the header on every view. */
export function WorkingScopeBar(props: Props) {
  const { classes, arms, classId, armId, isAdmin } = props;
  return (
    <section class="focus-bar" aria-label="Working scope">
      <div class="focus-text">
        <p class="eyebrow">WORKING SCOPE</p>
        <strong>
          {isAdmin
            ? 'Choose the class and arm you want to work on'
            : 'Your authorised teaching scope'}
        </strong>
        <small>
          {isAdmin
            ? 'Learner records remain hidden until you choose a class.'
            : 'Only learners from your mounted class or arm are shown.'}
        </small>
      </div>
      <label>
        Class
        <select
          value={classId}
          onChange={(event) => props.onClassChange(event.currentTarget.value)}
        >
          <option value="">{isAdmin ? 'Select a class' : 'Select your assigned class'}</option>
          {entryOptions(classes)}
        </select>
      </label>
      <label>
        Arm
        <select
          value={armId}
          disabled={classId === ''}
          onChange={(event) => props.onArmChange(event.currentTarget.value)}
        >
          <option value="">All permitted arms</option>
          {entryOptions(arms)}
        </select>
      </label>
    </section>
  );
}
