// Stands in for the desktop host behind `invoke`. Test files that use it mock '../host' so
// that `invoke` is a spy; each test then says how each command answers. A handler that throws
// a string makes the call reject with that string, as the real bridge does; a command without
// a handler rejects as it would in a plain browser.
//
// A local_workspace or refresh_workspace handler answers with the school's document; when the
// page names a scope, the stand-in cuts that answer to the scope as the host does (cutting an
// answer already cut changes nothing), so every test speaks the scoped protocol. When the page
// names a version too, the cut document goes in a versioned answer under a version never given
// before (so the page always receives the document, as from a host whose school keeps
// changing); an answer in the versioned form (one with `version` or `waiting`: HostModel's, or
// a test's malformed one) is passed through as it is. The "bootstrap" of a desktop_login
// answer is cut in the same way, since the page names its scope and version there too.

import { vi } from 'vitest';
import { HOST_UNAVAILABLE, invoke, type HostCommandName } from '../host';
import { cutToScope } from '../session/overlay';
import { asWorkspace } from '../workspace';
import { scopeArgument } from './hostModel';

type Handler = (args: Record<string, unknown>) => unknown;

export interface HostCall {
  command: HostCommandName;
  args: Record<string, unknown>;
}

export function installHost(handlers: Partial<Record<HostCommandName, Handler>>): HostCall[] {
  const calls: HostCall[] = [];
  let versionsGiven = 0;
  vi.mocked(invoke).mockImplementation(async (command, args) => {
    const call = { command, args: args as Record<string, unknown> };
    calls.push(call);
    const handler = handlers[command];
    if (handler === undefined) throw HOST_UNAVAILABLE;
    const answer = await handler(call.args);
    const scope = scopeArgument(call.args);
    const scoped = (read: unknown) => {
      const document = asWorkspace(read);
      if (scope === null || document === null) return read;
      if (typeof call.args.version !== 'string') return cutToScope(document, scope);
      if ('version' in document || 'waiting' in document) return read;
      versionsGiven += 1;
      return {
        document: cutToScope(document, scope),
        version: `stand-in ${versionsGiven}`,
        waiting: { attendance: [], scores: [] },
      };
    };
    if (command === 'local_workspace' || command === 'refresh_workspace') return scoped(answer);
    const signedIn = asWorkspace(answer);
    if (command !== 'desktop_login' || signedIn === null || !('bootstrap' in signedIn)) {
      return answer;
    }
    return { ...signedIn, bootstrap: scoped(signedIn.bootstrap) };
  });
  return calls;
}

/** refresh_workspace's answer to a page that names the copy it holds: a new document. */
/** refresh_workspace's answer: the refreshed document. */
export const refreshed = (document: unknown) => document;

/** A handler that rejects with the given message. */
export const rejects = (message: string) => () => {
  throw message;
};

/** A promise with its resolve and reject exposed, to hold a command until the test lets go. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const commandsCalled = (calls: HostCall[]) => calls.map((call) => call.command);

/**
 * A queue_offline_changes handler made of one that queues a single change (given that
 * change's arguments, answering its operation id): each change of the batch goes through it
 * in order, and the answer is the batch form, every change new to the queue.
 */
export const queueEach =
  (single: Handler): Handler =>
  async (args) => {
    const changes = Array.isArray(args.changes) ? (args.changes as Record<string, unknown>[]) : [];
    const answered = [];
    for (const change of changes) {
      const operationId = await single(change);
      answered.push({ operationId, createdAtLocal: '2025-03-07T08:00:00+00:00', replaced: null });
    }
    return { changes: answered };
  };

/** The changes the page queued, in order, each as queue_offline_changes received it. */
export const queuedChanges = (calls: HostCall[]) =>
  calls
    .filter((call) => call.command === 'queue_offline_changes')
    .flatMap((call) => call.args.changes as Record<string, unknown>[]);
