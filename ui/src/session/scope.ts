// What the views need of the document for the chosen class and arm, computed once per change
// of its inputs. A document grown by one change the page laid over itself is not walked
// again: the learners recorded grow by what that change adds, and nothing else can differ.

import type { ChangeMember } from './overlay';
import type { SessionState } from './state';
import {
  activeTerm,
  armsOfClass,
  classesOf,
  isAdmin,
  recordedForDate,
  selectionRequired,
  studentsInFocus,
  subjectsInScope,
  type Entry,
  type Workspace,
} from '../workspace';

export interface Scope {
  readonly admin: boolean;
  readonly classes: Entry[];
  readonly arms: Entry[];
  /** The learners of the chosen class (and arm), in roster order. */
  readonly students: Entry[];
  readonly selectionRequired: boolean;
  /** Ids of the learners already recorded for the register's date within the scope. */
  readonly recordedForDate: Set<unknown>;
  readonly subjects: Entry[];
  readonly activeTerm: Entry | undefined;
}

interface Growth {
  readonly from: Workspace;
  readonly member: ChangeMember;
  readonly entry: Entry;
}

export class ScopeView {
  private cache: { key: readonly unknown[]; scope: Scope } | null = null;
  /** Documents made by laying one change over another: which, and the entry it added. */
  private readonly grownBy = new WeakMap<Workspace, Growth>();

  /** Notes that `grown` is `from` with `entry` laid over its `member` list. */
  noteGrowth(grown: Workspace, from: Workspace, member: ChangeMember, entry: Entry): void {
    this.grownBy.set(grown, { from, member, entry });
  }

  of(state: SessionState): Scope {
    const { workspace, classId, armId, attendanceDate } = state;
    const key = [workspace, classId, armId, attendanceDate] as const;
    const cached = this.cache;
    if (cached !== null && cached.key.every((value, index) => value === key[index])) {
      return cached.scope;
    }
    const grown = workspace === null ? undefined : this.grownBy.get(workspace);
    if (
      cached !== null &&
      grown !== undefined &&
      grown.from === cached.key[0] &&
      cached.key.slice(1).every((value, index) => value === key[index + 1])
    ) {
      const added = recordedForDate(
        { attendance: grown.member === 'attendance' ? [grown.entry] : [] },
        attendanceDate,
        classId,
        armId,
      );
      const recorded = new Set(cached.scope.recordedForDate);
      for (const id of added) recorded.add(id);
      const scope: Scope = { ...cached.scope, recordedForDate: recorded };
      this.cache = { key, scope };
      return scope;
    }
    const scope: Scope = {
      admin: isAdmin(workspace),
      classes: classesOf(workspace),
      arms: armsOfClass(workspace, classId),
      students: studentsInFocus(workspace, classId, armId),
      selectionRequired: selectionRequired(workspace, classId),
      recordedForDate: recordedForDate(workspace, attendanceDate, classId, armId),
      subjects: subjectsInScope(workspace, classId, armId),
      activeTerm: activeTerm(workspace),
    };
    this.cache = { key, scope };
    return scope;
  }
}
