import { useEffect, useRef, useState } from 'preact/hooks';
import { attendanceStatusForKey } from '../quickKeys';
import { rowsInView } from '../register/gridCursor';
import { markStateLabels } from '../register/marks';
import type { RegisterModel, RegisterState } from '../register/registerModel';
import { fullName, type Entry } from '../workspace';

interface Props {
  register: RegisterModel;
  state: RegisterState;
  students: Entry[];
  /** Opens the History panel on a cell's mark (Enter on the cell, or the button below). */
  onHistory?: (learner: Entry, date: string) => void;
}

/** Height of one row in pixels; the grid's style sheet gives rows exactly this height. */
export const GRID_ROW_HEIGHT = 44;
/** The height drawn for before the grid has been laid out (and in a page without layout). */
const FALLBACK_VIEWPORT = 528;

const MARK_LETTERS: Readonly<Record<string, string>> = { present: 'P', absent: 'A', excused: 'E' };

/**
 * The register as a grid: one row per learner in focus, the name column pinned, one column
 * per school day of the week. Only the rows in view are drawn, so a class of thousands
 * scrolls as lightly as one of thirty. One cell holds the focus (roving tab stop); arrows,
 * Home/End and Page Up/Down move it, P, A and E mark it and move down, Enter shows its history.
 */
export function RegisterGrid({ register, state, students, onHistory }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(FALLBACK_VIEWPORT);
  const week = register.week;
  const cursor = register.cursorInGrid();
  const focusWanted = useRef(false);

  const pageRows = Math.max(1, Math.floor(viewport / GRID_ROW_HEIGHT) - 1);
  const { first, last } = rowsInView(scrollTop, viewport, GRID_ROW_HEIGHT, students.length);

  useEffect(() => {
    const element = scroller.current;
    if (element !== null && element.clientHeight > 0) setViewport(element.clientHeight);
  }, []);

  // The focused cell is kept in view, then given the focus when the keyboard moved it.
  useEffect(() => {
    const element = scroller.current;
    if (element === null) return;
    const top = cursor.row * GRID_ROW_HEIGHT;
    const height = element.clientHeight > 0 ? element.clientHeight : viewport;
    const header = GRID_ROW_HEIGHT;
    let next = element.scrollTop;
    if (top < next) next = top;
    else if (top + GRID_ROW_HEIGHT > next + height - header)
      next = top + 2 * GRID_ROW_HEIGHT - height;
    if (next !== element.scrollTop) {
      element.scrollTop = next;
      setScrollTop(next);
    }
  }, [cursor.row, cursor.column, viewport]);

  // After every drawing: a cell the keyboard moved to takes the focus once its row is drawn.
  // The cursor is read now, not from this drawing: effects run after the paint, so a drawing
  // made before a key moved the cursor can run its effect after the key, and would otherwise
  // give the focus to the cell the cursor has left.
  useEffect(() => {
    if (!focusWanted.current) return;
    const now = register.cursorInGrid();
    const cell = scroller.current?.querySelector<HTMLElement>(
      `[data-row="${now.row}"][data-column="${now.column}"]`,
    );
    if (cell) {
      focusWanted.current = false;
      cell.focus({ preventScroll: true });
    }
  });

  // The focused cell's history: its learner and day, when both exist.
  const focusedLearner = students[cursor.row];
  const focusedDay = week[cursor.column];
  const history =
    onHistory !== undefined && focusedLearner !== undefined && focusedDay !== undefined
      ? {
          open: () => onHistory(focusedLearner, focusedDay.date),
          label: `History of ${fullName(focusedLearner)}'s mark for ${focusedDay.label}`,
        }
      : null;

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && history !== null && isCell(event.target)) {
      event.preventDefault();
      history.open();
      return;
    }
    if (register.moveCursor(event.key, event.ctrlKey || event.metaKey, pageRows)) {
      event.preventDefault();
      focusWanted.current = true;
      return;
    }
    const status = attendanceStatusForKey(event);
    if (status !== null) {
      event.preventDefault();
      event.stopPropagation();
      focusWanted.current = true;
      void register.markCell(status, pageRows);
    }
  };

  const rows = [];
  for (let index = first; index <= last; index += 1) {
    const learner = students[index];
    const name = fullName(learner);
    rows.push(
      <div
        class="register-grid-row"
        role="row"
        aria-rowindex={index + 2}
        key={index}
        style={{ transform: `translateY(${index * GRID_ROW_HEIGHT}px)` }}
      >
        <div class="register-grid-name" role="rowheader">
          {name}
        </div>
        {week.map((day, column) => {
          const mark = register.markFor(learner, day.date);
          const focused = cursor.row === index && cursor.column === column;
          const markText = mark === undefined ? 'no mark' : mark.status;
          const stateText = mark === undefined ? '' : `, ${markStateLabels[mark.state]}`;
          const closed = day.markable ? '' : ', cannot be marked';
          return (
            <div
              key={day.date}
              role="gridcell"
              class={`register-grid-cell${mark ? ` is-${mark.state}` : ''}${day.markable ? '' : ' is-closed'}`}
              tabIndex={focused ? 0 : -1}
              data-row={index}
              data-column={column}
              aria-selected={focused}
              aria-readonly={!day.markable}
              aria-label={`${name}, ${day.label}, ${markText}${stateText}${closed}`}
              aria-keyshortcuts={onHistory !== undefined ? 'Enter' : undefined}
              onClick={(event) => {
                register.focusCell({ row: index, column });
                event.currentTarget.focus({ preventScroll: true });
              }}
            >
              {mark !== undefined && (
                <>
                  <span class={`register-mark ${mark.status}`} aria-hidden="true">
                    {MARK_LETTERS[mark.status] ?? '?'}
                  </span>
                  <span class="register-state" aria-hidden="true">
                    {mark.state}
                  </span>
                </>
              )}
            </div>
          );
        })}
      </div>,
    );
  }

  return (
    <div class="register-grid-frame">
      {state.refusal !== '' && (
        <p class="save-error" role="alert">
          {state.refusal}
        </p>
      )}
      <div
        class="register-grid"
        role="grid"
        aria-label="Attendance for the week"
        aria-rowcount={students.length + 1}
        aria-colcount={week.length + 1}
        ref={scroller}
        onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
        onKeyDown={onKeyDown}
      >
        <div class="register-grid-head" role="row" aria-rowindex={1}>
          <div class="register-grid-name" role="columnheader">
            Learner
          </div>
          {week.map((day) => (
            <div
              key={day.date}
              role="columnheader"
              class={day.markable ? undefined : 'is-closed'}
              title={day.refusal ?? undefined}
            >
              {day.label}
            </div>
          ))}
        </div>
        <div
          class="register-grid-body"
          role="rowgroup"
          style={{ height: `${students.length * GRID_ROW_HEIGHT}px` }}
        >
          {rows}
        </div>
      </div>
      <div class="register-grid-foot">
        <p class="register-grid-keys">
          Arrow keys move, P, A or E marks and moves down, Home and End go to the first and last
          day, Page Up and Page Down a screenful
          {history !== null ? ', Enter shows the history' : ''}.
        </p>
        {history !== null && (
          <button
            type="button"
            class="register-grid-history"
            aria-label={history.label}
            onClick={history.open}
          >
            History of the chosen cell
          </button>
        )}
      </div>
    </div>
  );
}

function isCell(target: EventTarget | null): boolean {
  return target instanceof Element && target.getAttribute('role') === 'gridcell';
}
