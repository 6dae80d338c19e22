// The register's keys besides P, A and E: Ctrl+Z undoes, Ctrl+Shift+Z (or Ctrl+Y) redoes,
// Shift+P marks the rest Present, Ctrl+F or a typed letter or digit opens the learner search.
// P, A and E stay the quick-entry keys, so a search for a name beginning with one of them
// starts with Ctrl+F. Keys typed into a field or pressed while a dialog is open are left alone.

export type RegisterShortcut =
  { kind: 'undo' } | { kind: 'redo' } | { kind: 'rest' } | { kind: 'search'; text: string };

const TYPING_TARGETS = 'input, select, textarea, [contenteditable]:not([contenteditable="false"])';
const QUICK_ENTRY = new Set(['p', 'a', 'e']);

export function registerShortcut(event: KeyboardEvent): RegisterShortcut | null {
  if (event.defaultPrevented || event.isComposing || event.altKey || event.metaKey) return null;
  const target = event.target;
  if (target instanceof Element && target.closest(TYPING_TARGETS) !== null) return null;
  if (document.querySelector('[role="alertdialog"], [role="dialog"], [aria-modal="true"]')) {
    return null;
  }
  const key = event.key.toLowerCase();
  if (event.ctrlKey) {
    if (key === 'z') return event.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
    if (key === 'y' && !event.shiftKey) return { kind: 'redo' };
    if (key === 'f' && !event.shiftKey) return { kind: 'search', text: '' };
    return null;
  }
  if (event.repeat) return null;
  if (event.shiftKey && key === 'p') return { kind: 'rest' };
  if (!event.shiftKey && event.key.length === 1 && /^[a-z0-9]$/i.test(event.key)) {
    return QUICK_ENTRY.has(key) ? null : { kind: 'search', text: event.key };
  }
  return null;
}
