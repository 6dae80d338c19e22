import type { ReviewPage } from '../reviewList';
import type { Workspace } from '../workspace';
import { ReviewList } from './ReviewList';
import { useConfirmFocus } from './useConfirmFocus';

/** Rows of the review list the question shows; the rest are counted. */
const ROWS_SHOWN = 5;

interface Props {
  unsent: number;
  /** What would be lost, as the review list reads it (empty until the host has answered). */
  review: ReviewPage;
  workspace: Workspace | null;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Asks before a sign-out that would discard changes this computer has not delivered. Signing
 * out wipes the local queue, so the count is named in the question. Focus stays inside the
 * dialog while it is open; Escape or "Keep working" closes it without signing out.
 */
export function SignOutDialog({ unsent, review, workspace, onConfirm, onCancel }: Props) {
  const { keepButton, actButton: signOutButton, onKeyDown } = useConfirmFocus(onCancel);

  const changes = unsent === 1 ? '1 change' : `${unsent} changes`;
  const shown = review.changes.slice(0, ROWS_SHOWN);
  const notShown = review.total - shown.length;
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
        {shown.length > 0 && (
          <div class="dialog-review" aria-label="Changes that would be lost">
            <ReviewList workspace={workspace} changes={shown} level={3} />
            {notShown > 0 && <p class="review-more-count">and {notShown} more</p>}
          </div>
        )}
        <div class="dialog-actions">
          <button type="button" ref={keepButton} onClick={onCancel}>
            Keep working
          </button>
          <button type="button" ref={signOutButton} class="danger" onClick={onConfirm}>
            Sign out and discard
          </button>
        </div>
      </div>
    </div>
  );
}
