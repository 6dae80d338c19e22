// The page's only way to reach the desktop host. The shell injects `window.kelvora` before any
// page script runs; its `invoke` resolves with the command's JSON result or rejects with the
// host's message text. Every call in the interface goes through `invoke` below, so the rest of
// the page never touches the bridge object and always sees failures as plain strings.
//
// The transport: each call is a POST to app://localhost/host/call (the only address the page's
// content policy lets it connect to) whose body is the envelope {id, command, args} with the
// page token, which only the injected script holds; the response is the answer {id, ok, result}
// or {id, ok: false, error}, matched by id. A request without the token, or from any other page
// or origin, is refused with "Host calls are served only to the application's own pages."
// Calls run side by side; nothing but the command's own kind orders them (the host runs local
// commands one at a time in the order they arrive).
//
// The protocol the page speaks (argument keys exactly as written; every answer is JSON):
//
//   local_workspace {scope?, version?}
//                                The cached workspace with the waiting changes laid over it.
//                                Without `scope`: the whole document. With
//                                `scope: {classId, armId}`: the same top-level members, with
//                                `students` cut to the learners whose current_class_id (and
//                                current_arm_id, when armId is given) match, `attendance` and
//                                `scores` cut to the entries whose class_id (and arm_id)
//                                match, and the waiting changes of that scope laid over. An
//                                armId that is absent, null or "" means every arm; a classId
//                                that is absent, null or "" means no class: the three lists are
//                                []. A class the document does not hold is an empty class.
//                                The scope may name a range of dates too, `from` and `to`
//                                (each "YYYY-MM-DD", only the form checked, or null or absent
//                                for that side open; any other value is refused with the
//                                argument error). It cuts `attendance` alone, cached entries
//                                and waiting changes alike: with a bound given, an entry stays
//                                when its attendance_date is a text inside the range, compared
//                                as text, in its place. A range whose start lies after its end
//                                keeps no attendance. Learners and scores are not dated.
//                                With `version` as well (a string, only with a scope: the
//                                version of the copy the page keeps, "" for none) the answer is
//                                {document?, version, waiting: {attendance, scores}}: the cut
//                                without waiting changes (left out while the page's copy is
//                                current), its version, and the scope's waiting changes, which
//                                appended to the copy's lists give the answer above. A version
//                                names the range too: a copy of one range never stands for
//                                another. The protocol in full: src/offline/local_workspace.h.
//   refresh_workspace {scope?, version?}
//                                Fetches the workspace from the cloud and caches it. Without
//                                `scope`: the refreshed document; with it (and `version`),
//                                exactly what local_workspace answers for them after the
//                                refresh.
//   desktop_status {}            The status record (status.ts reads it).
//   check_connection {}          true when the cloud's health endpoint answers, else false.
//   queue_offline_change {entityType, entityId, action, baseVersion, payload}
//                                Queues one mark or draft score; answers its operation id. The
//                                same learner and date (or learner, subject and component)
//                                queued again replaces the waiting change.
//   desktop_login {input, switch_account?, scope?, version?}
//                                Signs the computer in; answers {ok, bootstrap?, ...}.
//                                `bootstrap` is there when the cloud sent a workspace (now
//                                cached): without `scope` the whole document; with `scope`
//                                (and `version`), exactly what local_workspace answers for
//                                them once it is cached. The page always names them.
//   sync_now {}                  Sends the queue; answers {message, ...}.
//   local_logout {}              Signs out locally, wiping the vault.
//   list_offline_changes {states?, limit?, offset?}, discard_offline_change {operationId}
//                                The review list (reviewList.ts).
//   check_for_updates {}         The latest release as the cloud describes it.
//   print_page {title}           Prints the page in its print style through the system's
//                                print dialog (the title names the job and a printed file);
//                                answers {printed: false} when the person cancelled.
//   save_csv_file {fileName, rows}
//                                Writes rows (a header, then rows of as many text cells) as
//                                CSV to the file the person picks in the system's save
//                                dialog, which offers fileName; answers {saved, fileName?}.
//
// The page always names its scope and the version of its copy (session/heldDocument.ts): it
// holds one class, never the school, and of its attendance only the week of the register date
// (Monday to Sunday), and receives the class again only when the host's cut of it changed or
// the register date moved to another week. Two reads name other ranges, plainly (no version)
// and without becoming the page's copy: the printed or exported month reads its month
// (paper/paperModel.ts), and the review list reads other classes for their learners' names
// with a range that keeps no attendance (session/review.ts). The load sequence
// (session/session.ts) runs at start and after every action:
//   1. local_workspace {scope, version} and desktop_status together;
//   2. at start and sign-in, or when the page holds no local copy or its last successful
//      refresh is older than ten minutes: refresh_workspace {scope, version}; otherwise
//      (after a saved or discarded change, and after Refresh and Sync, which have just made
//      their own refresh_workspace call) check_connection only, since a local change alters
//      nothing in the cloud until Sync;
//   3. `online` is whether that last cloud call succeeded.

/** The host commands, spelled exactly as the host's command table matches them. */
export const HostCommand = {
  desktopLogin: 'desktop_login',
  desktopStatus: 'desktop_status',
  localWorkspace: 'local_workspace',
  localLogout: 'local_logout',
  queueOfflineChange: 'queue_offline_change',
  queueOfflineChanges: 'queue_offline_changes',
  revertOfflineChanges: 'revert_offline_changes',
  syncNow: 'sync_now',
  refreshWorkspace: 'refresh_workspace',
  checkConnection: 'check_connection',
  checkForUpdates: 'check_for_updates',
  listOfflineChanges: 'list_offline_changes',
  discardOfflineChange: 'discard_offline_change',
  syncBatch: 'sync_batch',
  markHistory: 'mark_history',
  setAutoSync: 'set_auto_sync',
  printPage: 'print_page',
  saveCsvFile: 'save_csv_file',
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

/** A queued change as the queue reported it, which is what taking it back needs. */
export interface RevertibleChange {
  operationId: string;
  createdAtLocal: string;
  replaced: {
    payload: unknown;
    createdAtLocal: string;
    state: string;
    lastError: string | null;
  } | null;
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

/**
 * The class (and arm) a workspace read is cut to, "" for no class or for every arm, and the
 * first and last date (YYYY-MM-DD) of the attendance it carries, null leaving a side open.
 */
export interface WorkspaceScope {
  classId: string;
  armId: string;
  from?: string | null;
  to?: string | null;
}

/** The argument object each command takes. */
export interface CommandArguments {
  /** `switch_account` signs in even when another account's changes wait (they stay unsent). */
  desktop_login: {
    input: LoginInput;
    switch_account?: true;
    scope?: WorkspaceScope;
    version?: string;
  };
  desktop_status: NoArguments;
  local_workspace: NoArguments | { scope: WorkspaceScope; version?: string };
  local_logout: NoArguments;
  queue_offline_change: OfflineChange;
  /**
   * Several changes queued all or none. The answer is {changes: [{operationId, createdAtLocal,
   * replaced}]}, one for each change in order, `replaced` being null for a new queue row or
   * the row as it stood before ({payload, createdAtLocal, state, lastError}).
   */
  queue_offline_changes: { changes: OfflineChange[] };
  /** Takes back changes as queue_offline_changes reported them, all or none; answers null. */
  revert_offline_changes: { changes: RevertibleChange[] };
  sync_now: NoArguments;
  refresh_workspace: NoArguments | { scope: WorkspaceScope; version?: string };
  check_connection: NoArguments;
  check_for_updates: NoArguments;
  list_offline_changes: OfflineChangeQuery;
  discard_offline_change: { operationId: string };
  sync_batch: NoArguments;
  mark_history: MarkKey;
  set_auto_sync: { enabled: boolean };
  print_page: { title: string };
  save_csv_file: { fileName: string; rows: string[][] };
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
