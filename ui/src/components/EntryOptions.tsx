import { choosableId, textOf, type Entry } from '../workspace';

interface Props {
  entries: Entry[];
  /** The option's text; the entry's name when not given. */
  label?: (entry: Entry) => string;
}

/**
 * The options of a select that chooses one of `entries`. An entry whose id is not a text is
 * shown but cannot be chosen. Options are keyed by position: every id that is not a text
 * reads as the same empty value.
 */
export function EntryOptions({ entries, label = (entry) => textOf(entry.name) }: Props) {
  return (
    <>
      {entries.map((entry, index) => {
        const id = choosableId(entry);
        return (
          <option key={index} value={id} disabled={id === ''}>
            {label(entry)}
          </option>
        );
      })}
    </>
  );
}
