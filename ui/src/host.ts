// The page's only way to reach the desktop host. The shell injects `window.kelvora` before any
// page script runs; its `invoke` resolves with the command's JSON result or rejects with the
// host's message text. Every call in the interface goes through `invoke` below, so the rest of
// the page never touches the bridge object and always sees failures as plain strings.

/** The host commands, spelled exactly as the host's command table matches them. */
export const HostCommand = {
  desktopLogin: 'desktop_login',
  desktopStatus: 'desktop_status',
  localWorkspace: 'local_workspace',
  localLogout: 'local_logout',
  queueOfflineChange: 'queue_offline_change',
  syncNow: 'sync_now',
  refreshWorkspace: 'refresh_workspace',
  checkConnection: 'check_connection',
  checkForUpdates: 'check_for_updates',
  listOfflineChanges: 'list_offline_changes',
  discardOfflineChange: 'discard_offline_change',
  syncBatch: 'sync_batch',
  markHistory: 'mark_history',
  setAutoSync: 'set_auto_sync',
} as const;

export type HostCommandName = (typeof HostCommand)[keyof typeof HostCommand];

/** What the sign-in form hands to `desktop_login`, exactly as typed. */
export interface LoginInput {
  email: string;
  password: string;
  device_name: string;
}

/** One change for the offline queue; argument keys are the host's camelCase names. */
export interface OfflineChange {
  entityType: 'attendance' | 'score';
  entityId: null;
  action: 'upsert';
  baseVersion: 0;
  payload: Record<string, unknown>;
}

type NoArguments = Record<string, never>;

/** A queue state the review list may ask for. */
export type ListableState = 'PENDING' | 'FAILED' | 'REJECTED' | 'CONFLICT';

/** Which changes `list_offline_changes` returns: all states and every row when left out. */
export interface OfflineChangeQuery {
  states?: ListableState[];
  limit?: number;
  offset?: number;
}

/** The argument object each command takes. */
export interface CommandArguments {
  desktop_login: { input: LoginInput };
  desktop_status: NoArguments;
  local_workspace: NoArguments;
  local_logout: NoArguments;
  queue_offline_change: OfflineChange;
  sync_now: NoArguments;
  refresh_workspace: NoArguments;
  check_connection: NoArguments;
  check_for_updates: NoArguments;
  list_offline_changes: OfflineChangeQuery;
  discard_offline_change: { operationId: string };
  sync_batch: NoArguments;
  mark_history: MarkKey;
  set_auto_sync: { enabled: boolean };
}

/** One learner's attendance mark on one date in one class and arm (null: no arm). */
export interface MarkKey {
  classId: string;
  armId: string | null;
  date: string;
  studentId: string;
}

/** The bridge object the desktop shell places on `window`. */
export interface KelvoraBridge {
  invoke(command: string, args: object): Promise<unknown>;
}

declare global {
  interface Window {
    kelvora?: KelvoraBridge;
  }
}

export const HOST_UNAVAILABLE = 'The desktop host is not available.';

/** Turns whatever a rejected call carried into the text the notice line shows. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return '';
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** The host call as the page's models take it: `invoke` unless a test hands in another. */
export type HostInvoke = typeof invoke;

/**
 * Calls one host command. Resolves with the command's JSON result (not checked here: callers
 * read it defensively) and rejects with a message string, never an Error object. In a plain
 * browser, where no shell injected the bridge, every call rejects with `HOST_UNAVAILABLE` so
 * the page still draws its offline and signed-out states.
 */
export async function invoke<C extends HostCommandName>(
  command: C,
  args: CommandArguments[C],
): Promise<unknown> {
  const bridge = typeof window === 'undefined' ? undefined : window.kelvora;
  if (!bridge || typeof bridge.invoke !== 'function') throw HOST_UNAVAILABLE;
  try {
    return await bridge.invoke(command, args);
  } catch (reason) {
    throw errorText(reason);
  }
}
