import type { ReviewRow } from '../reviewList';
import { useConfirmFocus } from './useConfirmFocus';

interface Props {
  row: ReviewRow;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Asks before one change is discarded from this computer for good. Focus stays inside the
 * dialog while it is open; Escape or "Keep it" closes it and nothing changes.
 */
export function DiscardDialog({ row, onConfirm, onCancel }: Props) {
  const { keepButton, actButton: discardButton, onKeyDown } = useConfirmFocus(onCancel);

  return (
    <div class="dialog-backdrop">
      <div
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="discard-title"
        aria-describedby="discard-text"
        onKeyDown={onKeyDown}
      >
        <h2 id="discard-title">Discard this change? It will not reach Kelvora Cloud.</h2>
        <p id="discard-text">
          {row.learner}: {row.kind}. {row.localValue}.
        </p>
        <div class="dialog-actions">
          <button type="button" ref={keepButton} onClick={onCancel}>
            Keep it
          </button>
          <button type="button" ref={discardButton} class="danger" onClick={onConfirm}>
            Discard
          </button>
        </div>
      </div>
    </div>
  );
}
