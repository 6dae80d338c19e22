import { useLayoutEffect } from 'preact/hooks';

/**
 * Keeps the focus in a dialog while it is shown: `take` moves the focus in when the dialog is
 * first drawn, and the element that had it before gets it back when the dialog goes. Both happen
 * before the paint, not after it: a click or a key that came first would otherwise meet the
 * focus still outside, and the focus to hand back would never be taken.
 */
export function useFocusWhileShown(take: () => void, handBack: FocusOptions = {}): void {
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    take();
    return () => before?.focus(handBack);
  }, []);
}
