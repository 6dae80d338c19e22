import type { RegisterModel, RegisterState } from '../register/registerModel';

interface Props {
  register: RegisterModel;
  state: RegisterState;
}

/** Undo and Redo beside the notice of the last mark or batch (Ctrl+Z, Ctrl+Shift+Z). */
export function UndoButtons({ register, state }: Props) {
  return (
    <span class="notice-actions">
      <button
        type="button"
        class="notice-action"
        disabled={state.undoLabel === null || state.busy}
        aria-keyshortcuts="Control+Z"
        title={state.undoLabel === null ? undefined : `Undo ${state.undoLabel}`}
        aria-label={state.undoLabel === null ? 'Undo' : `Undo ${state.undoLabel}`}
        onClick={() => void register.undo()}
      >
        Undo
      </button>
      <button
        type="button"
        class="notice-action"
        disabled={state.redoLabel === null || state.busy}
        aria-keyshortcuts="Control+Shift+Z"
        title={state.redoLabel === null ? undefined : `Redo ${state.redoLabel}`}
        aria-label={state.redoLabel === null ? 'Redo' : `Redo ${state.redoLabel}`}
        onClick={() => void register.redo()}
      >
        Redo
      </button>
    </span>
  );
}
