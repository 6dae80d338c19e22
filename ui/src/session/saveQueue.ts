// Saves run one at a time, in the order they were made: each waits for the one before it. A
// save refused by the host refuses every save made while it waited too (they are not queued),
// so the refused learner stays current and nothing is recorded out of order.

import { errorText } from '../host';
import type { Entry } from '../workspace';

/**
 * Why a save did not reach the queue: the host's message, and the learner it was for (which
 * is not always the learner of the card that was clicked; see the session's attendance save).
 */
export class SaveRefused {
  constructor(
    readonly learner: Entry,
    readonly reason: string,
  ) {}
}

const NOT_QUEUED_BEHIND_REFUSAL = 'An earlier change was not queued.';

export class SaveQueue {
  private chain: Promise<void> = Promise.resolve();
  private waitingCount = 0;
  private refusals = 0;

  /** Saves made and not yet settled, the one running included. */
  get waiting(): number {
    return this.waitingCount;
  }

  /**
   * Runs `save` after every earlier save. Rejects with a `SaveRefused` (for `learner` unless
   * the save's own refusal names another) when it fails or an earlier save failed meanwhile.
   */
  inTurn(learner: Entry, save: () => Promise<void>): Promise<void> {
    const refusedBefore = this.refusals;
    this.waitingCount += 1;
    const turn = this.chain.then(async () => {
      if (this.refusals !== refusedBefore) {
        throw new SaveRefused(learner, NOT_QUEUED_BEHIND_REFUSAL);
      }
      try {
        await save();
      } catch (reason) {
        this.refusals += 1;
        throw reason instanceof SaveRefused ? reason : new SaveRefused(learner, errorText(reason));
      }
    });
    const settled = () => {
      this.waitingCount -= 1;
    };
    this.chain = turn.then(settled, settled);
    return turn;
  }
}
