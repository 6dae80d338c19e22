import { progressText, type SyncProgress } from '../session/syncRun';
import { ProgressBar } from './ProgressBar';

/** "Sending 1,500 of 4,200 changes" with its bar, while a Sync runs. */
export function SyncProgressLine({ progress }: { progress: SyncProgress }) {
  const percent = progress.total === 0 ? 0 : Math.round((100 * progress.sent) / progress.total);
  const text = progressText(progress);
  return (
    <div class="sync-progress">
      <span aria-hidden="true">{text}</span>
      <ProgressBar label={text} percent={percent} />
    </div>
  );
}
