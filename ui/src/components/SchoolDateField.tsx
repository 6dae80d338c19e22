import { localDateText } from '../workspace';

interface Props {
  value: string;
  earliest: string | undefined;
  onChange: (date: string) => void;
}

const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;

/**
 * The register's "School date" field: no date after today, none before the term began. A date
 * typed outside that range, or a cleared field, leaves the register's date as it was, because
 * keyboard entry in a date input is not held to its min and max by the web view.
 */
export function SchoolDateField({ value, earliest, onChange }: Props) {
  const today = localDateText();
  const accept = (date: string) =>
    DATE_FORM.test(date) && date <= today && (earliest === undefined || date >= earliest);
  return (
    <label class="calendar-date">
      School date
      <input
        type="date"
        value={value}
        min={earliest}
        max={today}
        onChange={(event) => {
          const date = event.currentTarget.value;
          if (accept(date)) onChange(date);
          else event.currentTarget.value = value;
        }}
      />
    </label>
  );
}
