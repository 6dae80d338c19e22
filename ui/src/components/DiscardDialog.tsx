import type { ReviewRow } from '../reviewList';
import { ConfirmDialog } from './ConfirmDialog';

interface Props {
  row: ReviewRow;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Asks before one change is discarded from this computer for good. Focus stays inside the
 * dialog while it is open; Escape or "Keep it" closes it and nothing changes.
 */
export function DiscardDialog({ row, onConfirm, onCancel }: Props) {
  return (
    <ConfirmDialog
      id="discard"
      title="Discard this change? It will not reach Kelvora Cloud."
      text={
        <>
          {row.learner}: {row.kind}. {row.localValue}.
        </>
      }
      keepLabel="Keep it"
      actLabel="Discard"
      onConfirm={onConfirm}
      onCancel={onCancel}
    />
  );
}
