import type { Entry } from '../workspace';
import { EntryOptions } from './EntryOptions';

interface Props {
  classes: Entry[];
  arms: Entry[];
  classId: string;
  armId: string;
  isAdmin: boolean;
  onClassChange: (classId: string) => void;
  onArmChange: (armId: string) => void;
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
          <EntryOptions entries={classes} />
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
          <EntryOptions entries={arms} />
        </select>
      </label>
    </section>
  );
}
