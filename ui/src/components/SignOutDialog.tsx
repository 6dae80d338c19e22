import { useEffect, useRef } from 'preact/hooks';

interface Props {
  unsent: number;
  confirm: () => void;
  cancel: () => void;
}

/**
 * Asks before a sign-out that would discard changes this computer has not delivered. Signing
 * out wipes the local queue, so the count is named in the question. Focus stays inside the
 * dialog while it is open; Escape or "Keep working" closes it without signing out.
 */
export function SignOutDialog({ unsent, confirm, cancel }: Props) {
  const keepButton = useRef<HTMLButtonElement>(null);
  const signOutButton = useRef<HTMLButtonElement>(null);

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
      const next = document.activeElement === keepButton.current ? signOutButton : keepButton;
      next.current?.focus();
    }
  };

  const changes = unsent === 1 ? '1 change' : `${unsent} changes`;
  return (
    <div class="dialog-backdrop">
      <div
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="sign-out-title"
        aria-describedby="sign-out-text"
        onKeyDown={onKeyDown}
      >
        <h2 id="sign-out-title">Sign out and discard {changes}?</h2>
        <p id="sign-out-text">
          This computer holds {changes} that Kelvora Cloud has not accepted yet. Signing out removes
          the school data from this computer and discards them. Sync first to keep them.
        </p>
        <div class="dialog-actions">
          <button type="button" ref={keepButton} onClick={cancel}>
            Keep working
          </button>
          <button type="button" ref={signOutButton} class="danger" onClick={confirm}>
            Sign out and discard
          </button>
        </div>
      </div>
    </div>
  );
}
