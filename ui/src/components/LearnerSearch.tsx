import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { noMatchText } from '../register/learnerSearch';
import type { RegisterModel, RegisterState } from '../register/registerModel';
import { fullName, textOf } from '../workspace';
import { useFocusWhileShown } from './focusWhileShown';

interface Props {
  register: RegisterModel;
  state: RegisterState;
}

/**
 * The jump-to-learner search: a small box over the register, opened by typing letters with no
 * field focused or by Ctrl+F. Matches show as one types; Up and Down pick one, Enter makes it
 * the current learner, Escape closes the box and hands the focus back.
 */
export function LearnerSearch({ register, state }: Props) {
  const field = useRef<HTMLInputElement>(null);
  const [picked, setPicked] = useState(0);
  const listId = useId();
  const matches = register.matches;
  const query = state.query;

  useFocusWhileShown(
    () => {
      const input = field.current;
      if (input === null) return;
      input.focus();
      const end = input.value.length;
      input.setSelectionRange(end, end);
    },
    { preventScroll: true },
  );
  useEffect(() => setPicked(0), [query]);

  const pick = Math.min(picked, Math.max(0, matches.length - 1));
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      register.closeSearch();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setPicked(Math.max(0, Math.min(matches.length - 1, pick + step)));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const learner = matches[pick];
      if (learner !== undefined) register.choose(learner);
    }
  };

  const optionId = (index: number) => `${listId}-${index}`;
  return (
    <div class="learner-search" role="dialog" aria-label="Find a learner">
      <label class="visually-hidden" for={`${listId}-field`}>
        Find a learner by name or admission number
      </label>
      <input
        id={`${listId}-field`}
        ref={field}
        type="text"
        role="combobox"
        autoComplete="off"
        spellcheck={false}
        placeholder="Name or admission number"
        aria-expanded={matches.length > 0}
        aria-controls={listId}
        aria-activedescendant={matches.length > 0 ? optionId(pick) : undefined}
        value={query}
        onInput={(event) => register.setQuery(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        onBlur={(event) => {
          const next = event.relatedTarget as Node | null;
          if (next === null || !event.currentTarget.parentElement?.contains(next)) {
            register.closeSearch();
          }
        }}
      />
      <ul id={listId} role="listbox" aria-label="Matching learners">
        {matches.map((learner, index) => (
          <li
            key={String(learner.id)}
            id={optionId(index)}
            role="option"
            aria-selected={index === pick}
            class={index === pick ? 'is-picked' : undefined}
            onMouseDown={(event) => {
              event.preventDefault();
              register.choose(learner);
            }}
          >
            <strong>{fullName(learner)}</strong>
            <small>{textOf(learner.admission_no)}</small>
          </li>
        ))}
      </ul>
      {query.trim() !== '' && matches.length === 0 && (
        <p class="learner-search-none" role="status">
          {noMatchText(query)}
        </p>
      )}
    </div>
  );
}
