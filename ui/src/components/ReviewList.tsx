import { groupedRows, rowLabel, type OfflineChange, type ReviewRow } from '../reviewList';
import type { Workspace } from '../workspace';

interface Props {
  workspace: Workspace | null;
  changes: OfflineChange[];
  /** Row actions; left out, the list only shows (as in the sign-out question). */
  onRecordAgain?: (row: ReviewRow) => void;
  onDiscard?: (row: ReviewRow) => void;
  /** Opens the History panel on an attendance row's mark. */
  onHistory?: (row: ReviewRow) => void;
  /** Heading level of the group titles. */
  level?: 3 | 4;
}

/**
 * The changes Kelvora Cloud has not accepted, in their groups. Each row is a list item named
 * for screen readers by learner, kind and group; its actions are plain buttons, so the list is
 * worked with Tab and Enter like the rest of the frame.
 */
export function ReviewList({
  workspace,
  changes,
  onRecordAgain,
  onDiscard,
  onHistory,
  level = 3,
}: Props) {
  const Title = level === 3 ? 'h3' : 'h4';
  return (
    <div class="review-list">
      {groupedRows(workspace, changes).map((group) => (
        <section key={group.key} class={`review-group ${group.key}`} aria-label={group.title}>
          <Title>
            {group.title} <span class="review-count">{group.rows.length}</span>
          </Title>
          <ul>
            {group.rows.map((row) => {
              const labelId = `review-${row.operationId}`;
              return (
                <li key={row.operationId} class="review-row" aria-labelledby={labelId}>
                  <div class="review-text">
                    <strong id={labelId} aria-label={rowLabel(row)}>
                      {row.learner}
                    </strong>
                    <span class="review-kind">{row.kind}</span>
                    <span class={row.unreadable ? 'review-value unreadable' : 'review-value'}>
                      This computer: {row.localValue}
                    </span>
                    {row.cloudValue !== null && (
                      <span class="review-value cloud">Kelvora Cloud: {row.cloudValue}</span>
                    )}
                    <span class="review-reason">{row.reason}</span>
                  </div>
                  {(onRecordAgain || onDiscard) && (
                    <div class="review-actions">
                      {onHistory && row.recordAgain?.view === 'attendance' && (
                        <button
                          type="button"
                          aria-describedby={labelId}
                          onClick={() => onHistory(row)}
                        >
                          History
                        </button>
                      )}
                      {onRecordAgain && row.recordAgain !== null && (
                        <button
                          type="button"
                          aria-describedby={labelId}
                          onClick={() => onRecordAgain(row)}
                        >
                          Record again
                        </button>
                      )}
                      {onDiscard && (
                        <button
                          type="button"
                          class="danger"
                          aria-describedby={labelId}
                          onClick={() => onDiscard(row)}
                        >
                          Discard
                        </button>
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
