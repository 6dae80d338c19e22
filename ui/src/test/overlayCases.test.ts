// The overlay cases shared with the host's tests (tests/cases/workspace_overlay.json): the
// tests' stand-in host must answer local_workspace exactly as the host does, and the page's
// own overlay, laying the changes it queued over the answer it last read, must arrive at the
// same document the host would answer next.

import { describe, expect, it } from 'vitest';
import shared from '../../../tests/cases/workspace_overlay.json';
import { layChange, type ChangeMember } from '../session/overlay';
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

interface Case {
  name: string;
  document: string | Entry | null;
  changes: Change[];
  reads: Read[];
}

const documents = shared.documents as Record<string, Entry>;
const cases = shared.cases as unknown as Case[];

const documentOf = (value: Case['document']) =>
  typeof value === 'string' ? documents[value] : value;

const argumentsOf = (read: Read): Record<string, unknown> =>
  read.scope === undefined ? {} : { scope: read.scope };

/** The stand-in host with the case's document cached and its changes queued. */
function hostFor(testCase: Case): HostModel {
  const host = new HostModel(documentOf(testCase.document));
  for (const change of testCase.changes) {
    const operationId = host.queueChange({ ...change });
    if (change.then !== undefined) host.setState(operationId, change.then);
  }
  return host;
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
