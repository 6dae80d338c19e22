import { progressPercent, progressText, type SyncProgress } from '../session/syncRun';
import { ProgressBar } from './ProgressBar';

/** "Sending 1,500 of 4,200 changes" with its bar, while a Sync runs. */
export function SyncProgressLine({ progress }: { progress: SyncProgress }) {
  const text = progressText(progress);
  return (
    <div class="sync-progress">
      <span class="sync-progress-text" aria-hidden="true">
        {text}
      </span>
      <ProgressBar label={text} percent={progressPercent(progress)} />
    </div>
  );
}
