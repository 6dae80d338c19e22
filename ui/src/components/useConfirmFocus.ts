import { useEffect, useRef } from 'preact/hooks';

/**
 * The focus rules of a two-button confirmation dialog: the safe button takes the focus when
 * the dialog opens and hands it back to whatever had it when the dialog closes; Tab moves
 * between the two buttons only; Escape cancels.
 */
export function useConfirmFocus(onCancel: () => void) {
  const keepButton = useRef<HTMLButtonElement>(null);
  const actButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    keepButton.current?.focus();
    return () => before?.focus();
  }, []);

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

  return { keepButton, actButton, onKeyDown };
}
