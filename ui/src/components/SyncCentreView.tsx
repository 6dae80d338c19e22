import { grantText } from '../grant';
import type { ReviewPage, ReviewRow } from '../reviewList';
import type { SyncProgress } from '../session/syncRun';
import { lastSyncedOnText, type StatusRecord } from '../status';
import type { Workspace } from '../workspace';
import { MetricCard } from './MetricCard';
import { ReviewList } from './ReviewList';
import { SyncProgressLine } from './SyncProgressLine';

interface Props {
  status: StatusRecord;
  onSync: () => void;
  syncing: boolean;
  workspace: Workspace | null;
  review: ReviewPage;
  onRecordAgain: (row: ReviewRow) => void;
  onDiscard: (row: ReviewRow) => void;
  onShowMore: () => void;
  onHistory?: (row: ReviewRow) => void;
  syncProgress?: SyncProgress | null;
  syncSummary?: string | null;
  autoSyncNote?: string | null;
  onAutoSyncChange?: (enabled: boolean) => void;
}

/**
 * The queue's counts and this computer's authorisation, with a second Sync button, and below
 * them every change the cloud has not accepted, with what the teacher can do about each.
 */
export function SyncCentreView({ status, onSync, syncing, review, ...list }: Props) {
  const more = review.total - review.changes.length;
  return (
    <section class="workspace sync-centre">
      <p class="eyebrow">SYNC CENTRE</p>
      <h2>Keep school work safe and accountable.</h2>
      <p>
        Every offline action is retained until Kelvora Cloud accepts it, rejects it, or asks an
        authorized user to review a conflict.
      </p>
      <div class="sync-cards">
        <MetricCard label="Connection" value={status.online ? 'Online' : 'Offline Mode'} />
        <MetricCard label="Waiting to sync" value={status.pending} />
        <MetricCard label="Requires review" value={status.conflicts} />
        <MetricCard label="Rejected" value={status.failed} />
      </div>
      <button type="button" class="primary" aria-busy={syncing} onClick={onSync}>
        Sync now
      </button>
      {/* One line of fixed height for the run: its progress while it runs, then its summary. */}
      <div class="sync-run-line">
        {list.syncProgress != null ? (
          <SyncProgressLine progress={list.syncProgress} />
        ) : (
          list.syncSummary != null && <p class="sync-summary">Last sync: {list.syncSummary}</p>
        )}
      </div>
      {list.onAutoSyncChange !== undefined && (
        <div class="auto-sync">
          <label>
            <input
              type="checkbox"
              checked={status.auto_sync}
              onChange={(event) => list.onAutoSyncChange?.(event.currentTarget.checked)}
            />
            Sync automatically when online
          </label>
          <p class="auto-sync-note" aria-live="polite">
            {list.autoSyncNote ?? ''}
          </p>
        </div>
      )}
      <dl class="device-info">
        <dt>Device</dt>
        <dd>{status.device_id}</dd>
        <dt>Offline authorization</dt>
        <dd>{grantText(status)}</dd>
        <dt>Last synced</dt>
        <dd>{lastSyncedOnText(status)}</dd>
        <dt>App version</dt>
        <dd>{status.app_version}</dd>
      </dl>
      <section class="review" aria-label="Changes not yet accepted">
        {review.changes.length === 0 ? (
          <p class="review-empty">Every change on this computer has reached Kelvora Cloud.</p>
        ) : (
          <ReviewList
            workspace={list.workspace}
            changes={review.changes}
            onRecordAgain={list.onRecordAgain}
            onDiscard={list.onDiscard}
            onHistory={list.onHistory}
          />
        )}
        {more > 0 && (
          <button type="button" class="review-more" onClick={list.onShowMore}>
            Show more ({more} not shown)
          </button>
        )}
      </section>
    </section>
  );
}
