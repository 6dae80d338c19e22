import { useEffect, useRef } from 'preact/hooks';
import { restPresentQuestion } from '../register/restPresent';
import type { RegisterModel, RegisterState } from '../register/registerModel';
import { registerShortcut } from '../register/shortcuts';
import { ConfirmDialog } from './ConfirmDialog';
import { LearnerSearch } from './LearnerSearch';

interface Props {
  register: RegisterModel;
  state: RegisterState;
}

/**
 * The register's tool row: the Cards / Grid switch, "Mark the rest Present" and the learner
 * search, with their keys (Shift+P, Ctrl+F or typing a name, Ctrl+Z and Ctrl+Shift+Z), and
 * the question before the rest are marked.
 */
export function RegisterTools({ register, state }: Props) {
  const latest = useRef(register);
  latest.current = register;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const shortcut = registerShortcut(event);
      if (shortcut === null) return;
      event.preventDefault();
      const model = latest.current;
      if (shortcut.kind === 'undo') void model.undo();
      else if (shortcut.kind === 'redo') void model.redo();
      else if (shortcut.kind === 'rest') model.askRestPresent();
      else model.openSearch(shortcut.text);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  return (
    <div class="register-tools">
      <div class="register-layouts" role="group" aria-label="Register layout">
        {(['cards', 'grid'] as const).map((layout) => (
          <button
            type="button"
            key={layout}
            aria-pressed={state.layout === layout}
            class={state.layout === layout ? 'is-chosen' : undefined}
            onClick={() => register.setLayout(layout)}
          >
            {layout === 'cards' ? 'Cards' : 'Grid'}
          </button>
        ))}
      </div>
      <button
        type="button"
        class="register-rest"
        aria-keyshortcuts="Shift+P"
        aria-busy={state.busy}
        onClick={() => register.askRestPresent()}
      >
        Mark the rest Present <kbd aria-hidden="true">Shift+P</kbd>
      </button>
      <button
        type="button"
        class="register-find"
        aria-keyshortcuts="Control+F"
        onClick={() => register.openSearch()}
      >
        Find a learner <kbd aria-hidden="true">Ctrl+F</kbd>
      </button>
      {state.searchOpen && <LearnerSearch register={register} state={state} />}
      {state.confirmingRest !== null && (
        <ConfirmDialog
          id="rest-present"
          title="Mark the rest Present?"
          text={restPresentQuestion(state.confirmingRest)}
          keepLabel="Not now"
          actLabel="Mark Present"
          onConfirm={() => void register.confirmRestPresent()}
          onCancel={() => register.cancelRestPresent()}
        />
      )}
    </div>
  );
}
