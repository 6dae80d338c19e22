import type { StatusRecord } from '../status';
import { MetricCard } from './MetricCard';

interface Props {
  status: StatusRecord;
  sync: () => void;
  syncing: boolean;
}

/** The queue's counts and this computer's authorisation, with a second Sync button. */
export function SyncCentreView({ status, sync, syncing }: Props) {
  return (
    <section class="workspace">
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
      <button type="button" class="primary" aria-busy={syncing} onClick={sync}>
        Sync now
      </button>
      <dl class="device-info">
        <dt>Device</dt>
        <dd>{status.device_id}</dd>
        <dt>Offline authorization</dt>
        <dd>{status.session_valid ? 'Valid' : 'Expired - sign in online'}</dd>
        <dt>App version</dt>
        <dd>{status.app_version}</dd>
      </dl>
    </section>
  );
}
