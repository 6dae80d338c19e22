/** The thin bar in a working view's head that shows how far through the learners it is. */
export function ProgressBar({ label, percent }: { label: string; percent: number }) {
  return (
    <div
      class="progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <span style={{ width: `${percent}%` }} />
    </div>
  );
}
