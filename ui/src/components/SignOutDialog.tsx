import type { ReviewPage } from '../reviewList';
import type { Workspace } from '../workspace';
import { ReviewList } from './ReviewList';
import { ConfirmDialog } from './ConfirmDialog';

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
  const changes = unsent === 1 ? '1 change' : `${unsent} changes`;
  const shown = review.changes.slice(0, ROWS_SHOWN);
  const notShown = review.total - shown.length;
  return (
    <ConfirmDialog
      id="sign-out"
      title={<>Sign out and discard {changes}?</>}
      text={
        <>
          This computer holds {changes} that Kelvora Cloud has not accepted yet. Signing out removes
          the school data from this computer and discards them. Sync first to keep them.
        </>
      }
      keepLabel="Keep working"
      actLabel="Sign out and discard"
      onConfirm={onConfirm}
      onCancel={onCancel}
    >
      {shown.length > 0 && (
        <div class="dialog-review" aria-label="Changes that would be lost">
          <ReviewList workspace={workspace} changes={shown} level={3} />
          {notShown > 0 && <p class="review-more-count">and {notShown} more</p>}
        </div>
      )}
    </ConfirmDialog>
  );
}
