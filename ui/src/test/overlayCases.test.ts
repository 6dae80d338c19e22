// The overlay cases shared with the host's tests (tests/cases/workspace_overlay.json): the
// tests' stand-in host must answer local_workspace exactly as the host does, plainly and
// versioned; the page's own overlay, laying the changes it queued over the answer it last read,
// must arrive at the same document the host would answer next; and the page's held document,
// reading versioned (its copy of the class with the waiting changes appended), must always
// hold the plain scoped answer, receiving the class only when the case says the host sends it.

import { describe, expect, it } from 'vitest';
import shared from '../../../tests/cases/workspace_overlay.json';
import type { HostInvoke } from '../host';
import { asVersionedAnswer, HeldDocument } from '../session/heldDocument';
import { layChange, layWaiting, type ChangeMember, type ReadScope } from '../session/overlay';
import type { Entry } from '../workspace';
import { HostModel, scopeArgument, type QueueState } from './hostModel';

interface Change {
  entityType: 'attendance' | 'score';
  payload: Entry;
  then?: QueueState;
}

interface Read {
  scope?: Record<string, unknown>;
  expect?: Entry;
  error?: string;
}

/** A read of a case of steps: versioned, naming no copy or the copy kept. */
interface StepRead {
  scope: Record<string, unknown>;
  version: 'none' | 'held';
  sends: 'document' | 'nothing';
  expect: Entry;
}

interface Step {
  queue?: Change;
  cache?: string | Entry;
  read?: StepRead;
}

interface Case {
  name: string;
  document: string | Entry | null;
  changes?: Change[];
  reads?: Read[];
  steps?: Step[];
}

const documents = shared.documents as Record<string, Entry>;
const allCases = shared.cases as unknown as Case[];
const cases = allCases.filter((testCase) => testCase.steps === undefined) as Array<
  Required<Pick<Case, 'changes' | 'reads'>> & Case
>;
const stepCases = allCases.filter((testCase) => testCase.steps !== undefined) as Array<
  Required<Pick<Case, 'steps'>> & Case
>;

const documentOf = (value: Case['document']) =>
  typeof value === 'string' ? documents[value] : value;

const argumentsOf = (read: Read): Record<string, unknown> =>
  read.scope === undefined ? {} : { scope: read.scope };

function queue(host: HostModel, change: Change): void {
  const operationId = host.queueChange({ ...change });
  if (change.then !== undefined) host.setState(operationId, change.then);
}

/** The stand-in host with the case's document cached and its changes queued. */
function hostFor(testCase: Case): HostModel {
  const host = new HostModel(documentOf(testCase.document));
  for (const change of testCase.changes ?? []) queue(host, change);
  return host;
}

/** The scope a read names, as the page names it (both ids always texts). */
const readScope = (scope: Record<string, unknown>): ReadScope =>
  scopeArgument({ scope }) as ReadScope;

/**
 * A reader of the stand-in host's versioned answers keeping one copy, as the host's tests read
 * the host: `read` names no copy or the one kept and gives what the answer sent and the
 * reader's document after it.
 */
function versionedReader(host: HostModel) {
  let copy: { version: string; document: Entry } | null = null;
  return (scope: Record<string, unknown>, naming: 'none' | 'held') => {
    const answer = asVersionedAnswer(
      host.localWorkspace({ scope, version: naming === 'held' ? (copy?.version ?? '') : '' }),
    );
    if (answer === null) throw new Error('not a versioned answer');
    if (answer.document !== null) copy = { version: answer.version, document: answer.document };
    else expect(answer.version).toBe(copy?.version);
    return {
      sent: answer.document !== null,
      document: layWaiting(copy?.document ?? {}, answer.waiting),
    };
  };
}

/** The page's held document over the stand-in host, and the documents the host sent. */
function pageOver(host: HostModel) {
  const invoke = (async (_command: string, args: Record<string, unknown>) =>
    host.localWorkspace(args)) as unknown as HostInvoke;
  const held = new HeldDocument(invoke);
  return async (scope: Record<string, unknown>) => {
    const sentBefore = host.documentsSent;
    const read = await held.readLocal(readScope(scope));
    if (read === null || read.document === null) throw new Error('the page read nothing');
    return {
      sent: host.documentsSent > sentBefore,
      document: held.accept({ ...read, document: read.document }),
    };
  };
}

const answerOf = (answer: () => unknown) => {
  try {
    return { value: answer() };
  } catch (reason) {
    return { error: reason };
  }
};

describe('the shared overlay cases', () => {
  it('hold cases of every kind', () => {
    const reads = cases.flatMap((testCase) => testCase.reads);
    expect(reads.some((read) => read.scope === undefined)).toBe(true);
    expect(reads.some((read) => read.scope !== undefined)).toBe(true);
    expect(cases.some((testCase) => testCase.changes.some((change) => change.then))).toBe(true);
  });

  describe.each(cases.map((testCase) => [testCase.name, testCase] as const))(
    '%s',
    (_name, testCase) => {
      const document = documentOf(testCase.document);

      it.each(testCase.reads.map((read) => [JSON.stringify(read.scope ?? 'no scope'), read]))(
        'the stand-in host answers a read with %s as the host does',
        (_scope, read) => {
          const answer = answerOf(() => hostFor(testCase).localWorkspace(argumentsOf(read)));
          if (read.error !== undefined) expect(answer).toEqual({ error: read.error });
          else expect(answer).toEqual({ value: { ...document, ...read.expect } });
        },
      );

      const scopedReads = testCase.reads.filter((read) => read.scope !== undefined);
      it.each(scopedReads.map((read) => [JSON.stringify(read.scope), read]))(
        'the stand-in host answers a read with %s versioned as the host does',
        (_scope, read) => {
          const host = hostFor(testCase);
          const reader = versionedReader(host);
          const scope = read.scope as Record<string, unknown>;
          if (read.error !== undefined) {
            expect(answerOf(() => reader(scope, 'none'))).toEqual({ error: read.error });
            return;
          }
          const expected = { ...document, ...read.expect };
          expect(reader(scope, 'none')).toEqual({ sent: true, document: expected });
          expect(reader(scope, 'held')).toEqual({ sent: false, document: expected });
        },
      );

      it.each(
        scopedReads
          .filter((read) => read.error === undefined)
          .map((read) => [JSON.stringify(read.scope), read]),
      )('the page, reading %s versioned, holds the plain answer', async (_scope, read) => {
        const page = pageOver(hostFor(testCase));
        const expected = { ...document, ...read.expect };
        const scope = read.scope as Record<string, unknown>;
        expect(await page(scope)).toEqual({ sent: true, document: expected });
        expect(await page(scope)).toEqual({ sent: false, document: expected });
      });

      // The page lays over only what it queued itself; it never learns of verdicts.
      const pageCanFollow =
        document !== null && testCase.changes.every((change) => change.then === undefined);
      it
        .runIf(pageCanFollow)
        .each(testCase.reads.map((read) => [JSON.stringify(read.scope ?? 'no scope'), read]))(
        'the page, laying its changes over a read with %s, arrives there too',
        (_scope, read) => {
          const args = argumentsOf(read);
          const scope = scopeArgument(args);
          let shown: Entry = new HostModel(document).localWorkspace(args);
          for (const change of testCase.changes) {
            const member: ChangeMember = change.entityType === 'score' ? 'scores' : 'attendance';
            shown = layChange(shown, member, change.payload, scope);
          }
          expect(shown).toEqual({ ...document, ...read.expect });
        },
      );
    },
  );
});

type Seen = { sent: boolean; document: Entry };

describe.each(stepCases.map((testCase) => [testCase.name, testCase] as const))(
  'the shared case of steps: %s',
  (_name, testCase) => {
    /** Runs the steps on the stand-in host, each read step through the reader made for it. */
    async function follow(
      readerFor: (host: HostModel) => (step: StepRead) => Seen | Promise<Seen>,
    ) {
      const host = hostFor(testCase);
      const read = readerFor(host);
      let cached = documentOf(testCase.document) as Entry;
      for (const step of testCase.steps) {
        if (step.queue !== undefined) queue(host, step.queue);
        if (step.cache !== undefined) {
          cached = documentOf(step.cache) as Entry;
          host.cache(cached);
        }
        if (step.read !== undefined) {
          expect(await read(step.read), JSON.stringify(step.read.scope)).toEqual({
            sent: step.read.sends === 'document',
            document: { ...cached, ...step.read.expect },
          });
        }
      }
    }

    it('the stand-in host answers each read as the host does', async () => {
      await follow((host) => {
        const reader = versionedReader(host);
        return (step) => reader(step.scope, step.version);
      });
    });

    it('the page holds the plain answer after every read and receives the class only when sent', async () => {
      await follow((host) => {
        const page = pageOver(host);
        return (step) => page(step.scope);
      });
    });
  },
);
