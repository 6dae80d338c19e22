// The page's session and what its callers name: see session.ts for how it is composed.

export { LOAD_PAUSE_AFTER_CHANGES_MS } from './loadScheduler';
export { SaveRefused } from './saveQueue';
export type { Scope } from './scope';
export { Session, type QueuedChanges, type SessionOptions } from './session';
export { notices, type SessionState } from './state';
export type { HostInvoke } from '../host';
