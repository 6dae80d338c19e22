import type { ComponentChildren } from 'preact';
import { clockWarning } from '../clock';
import { grantFooterText, grantWarning } from '../grant';
import { progressPercent, progressText, type SyncProgress } from '../session/syncRun';
import { lastSyncedAtText, type StatusRecord } from '../status';
import { ProgressBar } from './ProgressBar';
import { navigation, type ViewKey } from '../views';
import { avatarLetter, schoolName, userName, userRoles, type Workspace } from '../workspace';

interface Props {
  workspace: Workspace;
  status: StatusRecord;
  notice: string;
  view: ViewKey;
  onViewChange: (view: ViewKey) => void;
  onRefresh: () => void;
  onSync: () => void;
  syncing: boolean;
  syncProgress?: SyncProgress | null;
  onSignOut: () => void;
  /** Shown beside the notice: what the notice's action offers (the register's Undo). */
  noticeActions?: ComponentChildren;
  children: ComponentChildren;
}

/** The signed-in frame: side bar, header with the three frame actions, and the current view. */
export function AppFrame(props: Props) {
  const { workspace, status } = props;
  const school = schoolName(workspace);
  const warning = grantWarning(status);
  const clock = clockWarning(status);
  const lastSynced = lastSyncedAtText(status);
  return (
    <div class="app-shell">
      <aside class="side-bar">
        <div class="side-brand">
          <img class="official-logo" src="/kelvora-official-logo.png" alt="Kelvora" />
          <div>
            <strong>Kelvora</strong>
            <small>DESKTOP</small>
          </div>
        </div>
        <div class="school-mini">
          <strong>{school || 'Your school'}</strong>
          <small>
            {userName(workspace)} / {userRoles(workspace).join(', ')}
          </small>
        </div>
        <nav aria-label="Views">
          {navigation.map(({ key, icon, label }) => (
            <button
              type="button"
              key={key}
              class={props.view === key ? 'active' : undefined}
              aria-current={props.view === key ? 'page' : undefined}
              onClick={() => props.onViewChange(key)}
            >
              <span class="nav-icon" aria-hidden="true">
                {icon}
              </span>
              <span class="nav-label">{label}</span>
            </button>
          ))}
        </nav>
        <div class="side-footer">
          <div>
            <span class={status.online ? 'online-dot' : 'offline-dot'} aria-hidden="true" />
            {status.online ? 'Online' : 'Offline Mode'}
          </div>
          <small class="grant-end">{grantFooterText(status)}</small>
          <small class="last-synced">{lastSynced ?? 'Not synced yet'}</small>
          <small>{status.app_version}</small>
        </div>
      </aside>

      <main class="content">
        <header class="top-bar">
          <div>
            <p class="eyebrow">{status.online ? 'CONNECTED WORKSPACE' : 'OFFLINE WORKSPACE'}</p>
            <h1>{school || 'Kelvora Desktop'}</h1>
            {/* While a Sync runs, the notice says how far it has come (the session words it)
                and its bar stands beside it, so the header keeps its height. */}
            <div class="notice-line">
              <p class="notice" role="status" aria-live="polite">
                {props.notice}
              </p>
              {props.syncProgress != null && (
                <ProgressBar
                  label={progressText(props.syncProgress)}
                  percent={progressPercent(props.syncProgress)}
                />
              )}
              {props.noticeActions}
            </div>
            {warning !== null && (
              <p class="grant-warning" role="alert">
                {warning}
              </p>
            )}
            {clock !== null && (
              <p class="clock-warning" role="alert">
                {clock}
              </p>
            )}
          </div>
          <div class="top-actions">
            <button type="button" onClick={props.onRefresh}>
              Refresh cloud data
            </button>
            <button
              type="button"
              class="primary compact"
              aria-busy={props.syncing}
              onClick={props.onSync}
            >
              {status.pending !== 0 ? `Sync now (${status.pending})` : 'Sync now'}
            </button>
            <button
              type="button"
              class="avatar"
              title="Sign out"
              aria-label="Sign out"
              onClick={props.onSignOut}
            >
              {avatarLetter(workspace)}
            </button>
          </div>
        </header>
        {props.children}
      </main>
    </div>
  );
}
