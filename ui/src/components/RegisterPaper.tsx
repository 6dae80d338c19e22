import { useEffect, useRef } from 'preact/hooks';
import type { PaperModel, PaperState } from '../paper/paperModel';
import type { SheetPeriod } from '../paper/registerSheet';

interface Props {
  paper: PaperModel;
  state: PaperState;
}

const PERIODS: readonly SheetPeriod[] = ['week', 'month'];

/** Ctrl+P (or Cmd+P) with nothing else held. */
function isPrintKey(event: KeyboardEvent): boolean {
  return (
    (event.ctrlKey || event.metaKey) &&
    !event.shiftKey &&
    !event.altKey &&
    event.key.toLowerCase() === 'p'
  );
}

/**
 * "Print or export" in the register's tool row (and Ctrl+P), and the panel it opens: the
 * period (the week or the month that holds the register date), what the sheet holds, and
 * Print and Export CSV. The panel opens once the month has been read from this computer (the
 * button says it is busy meanwhile, unchanged in size), and is drawn whole, so it shows
 * complete; the first choice takes the focus, Tab stays inside, Escape closes it and the focus
 * returns to the button.
 */
export function RegisterPaper({ paper, state }: Props) {
  const opener = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const latest = useRef(paper);
  latest.current = paper;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isPrintKey(event)) return;
      event.preventDefault();
      void latest.current.open();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  useEffect(() => {
    if (!state.open) return;
    panel.current?.querySelector<HTMLInputElement>('input:checked')?.focus();
    const button = opener.current;
    return () => button?.focus();
  }, [state.open]);

  const onPanelKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      paper.close();
      return;
    }
    if (event.key !== 'Tab' || panel.current === null) return;
    // Tab and Shift+Tab go round the panel's own controls.
    const stops = [...panel.current.querySelectorAll<HTMLElement>('input:checked, button')];
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = (at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length;
    event.preventDefault();
    stops[at < 0 ? 0 : next]?.focus();
  };

  const sheets = state.open ? PERIODS.map((period) => paper.sheet(period)) : [];
  const chosen = sheets[PERIODS.indexOf(state.period)];

  return (
    <>
      <button
        type="button"
        ref={opener}
        class="paper-open"
        aria-haspopup="dialog"
        aria-keyshortcuts="Control+P"
        aria-busy={state.busy === 'read'}
        onClick={() => void paper.open()}
      >
        Print or export <kbd aria-hidden="true">Ctrl+P</kbd>
      </button>
      {state.open && chosen !== undefined && (
        <div class="dialog-backdrop">
          <div
            class="paper-panel"
            role="dialog"
            aria-modal="true"
            aria-labelledby="paper-title"
            aria-describedby="paper-summary"
            aria-busy={state.busy !== null}
            ref={panel}
            onKeyDown={onPanelKeyDown}
          >
            <h2 id="paper-title">Print or export the register</h2>
            <fieldset class="paper-periods">
              <legend>Period</legend>
              {PERIODS.map((period, index) => (
                <label key={period}>
                  <input
                    type="radio"
                    name="paper-period"
                    value={period}
                    checked={state.period === period}
                    onChange={() => paper.setPeriod(period)}
                  />
                  {period === 'week' ? 'Week' : 'Month'}
                  <small>{sheets[index].periodLabel}</small>
                </label>
              ))}
            </fieldset>
            <p id="paper-summary" class="paper-summary">
              {chosen.rows.length} {chosen.rows.length === 1 ? 'learner' : 'learners'} ·{' '}
              {chosen.days.length} school {chosen.days.length === 1 ? 'day' : 'days'} ·{' '}
              {chosen.waitingMarks} waiting {chosen.waitingMarks === 1 ? 'mark' : 'marks'} starred
              on paper. Works offline: the sheet is made from what this computer holds.
            </p>
            <div class="dialog-actions">
              <button type="button" onClick={() => paper.close()}>
                Close
              </button>
              <button
                type="button"
                aria-busy={state.busy === 'export'}
                onClick={() => void paper.exportCsv()}
              >
                Export CSV…
              </button>
              <button
                type="button"
                class="primary"
                aria-busy={state.busy === 'print'}
                onClick={() => void paper.print()}
              >
                Print…
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
