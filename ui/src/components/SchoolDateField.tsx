import { useEffect, useId, useState } from 'preact/hooks';
import { isInRange, shiftDate, type DateRange } from '../dates';
import { localDateText } from '../workspace';

interface Props {
  value: string;
  earliest: string | undefined;
  onChange: (date: string) => void;
  /** Kelvora Cloud's date, shown beside when the clocks are off and it differs; or null. */
  cloudDate?: string | null;
}

/**
 * The register's "School date" field: no date after today, none before the term began. It
 * reads and takes YYYY-MM-DD like every other date in the frame, whatever the computer's
 * locale, which the web view's own date input cannot be made to do. Up and Down step one day
 * within the range; a typed date is taken on Enter or on leaving the field, and a date that is
 * not real or not in the range puts the register's date back.
 */
export function SchoolDateField({ value, earliest, onChange, cloudDate = null }: Props) {
  const range: DateRange = { earliest, latest: localDateText() };
  const [text, setText] = useState(value);
  const hintId = useId();
  const fieldId = useId();
  useEffect(() => setText(value), [value]);

  const take = (date: string) => {
    if (date !== value && isInRange(date, range)) onChange(date);
    else setText(value);
  };
  const step = (days: number) => {
    const next = shiftDate(isInRange(text, range) ? text : value, days, range);
    setText(next);
    if (next !== value) onChange(next);
  };

  return (
    <div class="calendar-date">
      <label for={fieldId}>School date</label>
      <input
        id={fieldId}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        spellcheck={false}
        maxLength={10}
        placeholder="YYYY-MM-DD"
        aria-describedby={hintId}
        value={text}
        onInput={(event) => setText(event.currentTarget.value)}
        onChange={(event) => take(event.currentTarget.value.trim())}
        onKeyDown={(event) => {
          if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
            event.preventDefault();
            step(event.key === 'ArrowUp' ? 1 : -1);
          } else if (event.key === 'Enter') {
            event.preventDefault();
            take(event.currentTarget.value.trim());
          } else if (event.key === 'Escape') {
            setText(value);
          }
        }}
      />
      {cloudDate !== null && (
        <span class="clock-cloud-date">
          Today here: {range.latest}. Kelvora Cloud: {cloudDate}
        </span>
      )}
      <span id={hintId} class="visually-hidden">
        Year, month and day
        {earliest !== undefined ? `, from ${earliest}` : ''}, up to {range.latest}. Up and Down
        change the day.
      </span>
    </div>
  );
}
