import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusWhileShown } from './focusWhileShown';

interface Props {
  /** Prefix of the title's and the text's element ids. */
  id: string;
  title: ComponentChildren;
  text: ComponentChildren;
  /** Shown between the text and the buttons. */
  children?: ComponentChildren;
  keepLabel: string;
  actLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * A two-button question that must be answered before anything else: the safe button takes
 * the focus when it opens and hands it back to whatever had it when it closes; Tab moves
 * between the two buttons only; Escape or the safe button cancels.
 */
export function ConfirmDialog(props: Props) {
  const { id, onCancel } = props;
  const keepButton = useRef<HTMLButtonElement>(null);
  const actButton = useRef<HTMLButtonElement>(null);

  useFocusWhileShown(() => keepButton.current?.focus());

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      const next = document.activeElement === keepButton.current ? actButton : keepButton;
      next.current?.focus();
    }
  };

  return (
    <div class="dialog-backdrop">
      <div
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={`${id}-text`}
        onKeyDown={onKeyDown}
      >
        <h2 id={`${id}-title`}>{props.title}</h2>
        <p id={`${id}-text`}>{props.text}</p>
        {props.children}
        <div class="dialog-actions">
          <button type="button" ref={keepButton} onClick={onCancel}>
            {props.keepLabel}
          </button>
          <button type="button" ref={actButton} class="danger" onClick={props.onConfirm}>
            {props.actLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
