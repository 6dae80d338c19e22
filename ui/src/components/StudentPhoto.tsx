import { useState } from 'preact/hooks';
import { initials, photoAddress, type Entry } from '../workspace';

/**
 * A learner's round photo, or their initials when the record carries no photo or the photo
 * cannot be shown (the host has none, or the image does not decode).
 */
export function StudentPhoto({ student, large = false }: { student: Entry; large?: boolean }) {
  const source = photoAddress(student);
  const [failedSource, setFailedSource] = useState<string | undefined>(undefined);
  const showImage = source !== undefined && source !== failedSource;
  return (
    <div class={large ? 'student-photo is-large' : 'student-photo'}>
      {showImage ? (
        <img src={source} alt="" onError={() => setFailedSource(source)} />
      ) : (
        initials(student)
      )}
    </div>
  );
}
