import { useEffect, useRef } from 'preact/hooks';
import type { ReviewRow } from '../reviewList';

interface Props {
  row: ReviewRow;
  confirm: () => void;
  cancel: () => void;
}

/**
 * Asks before one change is discarded from this computer for good. Focus stays inside the
 * dialog while it is open; Escape or "Keep it" closes it and nothing changes.
 */
export function DiscardDialog({ row, confirm, cancel }: Props) {
  const keepButton = useRef<HTMLButtonElement>(null);
  const discardButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    keepButton.current?.focus();
    return () => before?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      cancel();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      const next = document.activeElement === keepButton.current ? discardButton : keepButton;
      next.current?.focus();
    }
  };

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
          <button type="button" ref={keepButton} onClick={cancel}>
            Keep it
          </button>
          <button type="button" ref={discardButton} class="danger" onClick={confirm}>
            Discard
          </button>
        </div>
      </div>
    </div>
  );
}
