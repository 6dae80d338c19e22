import { useRef } from 'preact/hooks';
import { cloudHoldsText, entryHeading, fateText, momentText, verdictText } from '../markHistory';
import type { HistoryPanel as Panel } from '../session/history';
import { useFocusWhileShown } from './focusWhileShown';

interface Props {
  panel: Panel;
  onClose: () => void;
}

/**
 * One mark's story on this computer, newest first: each change made here and what became of
 * it, the cloud's verdicts, and the mark Kelvora Cloud holds. Read from the vault alone, so it
 * works offline. The close button takes the focus when it opens and hands it back when it
 * closes; Escape closes it.
 */
export function HistoryPanel({ panel, onClose }: Props) {
  const close = useRef<HTMLButtonElement>(null);
  useFocusWhileShown(() => close.current?.focus());
  const { request, history, error } = panel;
  return (
    <div class="dialog-backdrop">
      <div
        class="history-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby="history-title"
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
          } else if (event.key === 'Tab') {
            event.preventDefault(); // the one button keeps the focus inside
            close.current?.focus();
          }
        }}
      >
        <h2 id="history-title">
          History: {request.learnerName}, {request.key.date}
        </h2>
        {error !== null ? (
          <p class="history-error" role="alert">
            {error}
          </p>
        ) : history === null ? null : (
          <>
            <p class="history-cloud">{cloudHoldsText(history)}</p>
            {history.conflict !== null && (
              <p class="history-conflict">Held for review: {history.conflict.message}</p>
            )}
            {history.entries.length === 0 ? (
              <p class="history-empty">No change to this mark was made on this computer.</p>
            ) : (
              <ol class="history-entries" aria-label="Changes on this computer, newest first">
                {history.entries.map((entry, index) => (
                  <li key={index} class={`history-entry ${entry.kind}`}>
                    <strong>{entryHeading(entry)}</strong>
                    <span class="history-when">{momentText(entry.at)}</span>
                    {fateText(entry) !== null && (
                      <span class="history-fate">{fateText(entry)}</span>
                    )}
                    {verdictText(entry) !== '' && (
                      <span class="history-verdict">{verdictText(entry)}</span>
                    )}
                  </li>
                ))}
              </ol>
            )}
          </>
        )}
        <div class="dialog-actions">
          <button type="button" ref={close} onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
