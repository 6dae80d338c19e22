// Moving about the register grid as in a spreadsheet: arrows one cell, Home and End to the
// row's first and last day (with Ctrl, to the first and last learner too), Page Up and Page
// Down a screenful of rows. Positions are always inside the grid; an empty grid has none.

export interface GridPosition {
  readonly row: number;
  readonly column: number;
}

export interface GridSize {
  readonly rows: number;
  readonly columns: number;
  /** Rows in one screenful, for Page Up and Page Down (at least 1). */
  readonly pageRows: number;
}

const clamp = (value: number, last: number) => Math.max(0, Math.min(value, last));

/** `position` kept inside a grid of `size` (after the class or week changed). */
export function withinGrid(position: GridPosition, size: GridSize): GridPosition | null {
  if (size.rows === 0 || size.columns === 0) return null;
  return {
    row: clamp(position.row, size.rows - 1),
    column: clamp(position.column, size.columns - 1),
  };
}

/** Where `key` moves the focused cell, or null when the key is not a move. */
export function movedBy(
  key: string,
  ctrl: boolean,
  position: GridPosition,
  size: GridSize,
): GridPosition | null {
  const lastRow = size.rows - 1;
  const lastColumn = size.columns - 1;
  if (lastRow < 0 || lastColumn < 0) return null;
  const at = (row: number, column: number) => ({
    row: clamp(row, lastRow),
    column: clamp(column, lastColumn),
  });
  const { row, column } = position;
  switch (key) {
    case 'ArrowUp':
      return at(row - 1, column);
    case 'ArrowDown':
      return at(row + 1, column);
    case 'ArrowLeft':
      return at(row, column - 1);
    case 'ArrowRight':
      return at(row, column + 1);
    case 'Home':
      return ctrl ? at(0, 0) : at(row, 0);
    case 'End':
      return ctrl ? at(lastRow, lastColumn) : at(row, lastColumn);
    case 'PageUp':
      return at(row - Math.max(1, size.pageRows), column);
    case 'PageDown':
      return at(row + Math.max(1, size.pageRows), column);
    default:
      return null;
  }
}

/** The rows to draw for a scroll position: those in view and a few either side. */
export function rowsInView(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  rows: number,
  overscan = 6,
): { first: number; last: number } {
  if (rows === 0) return { first: 0, last: -1 };
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(rows - 1, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan);
  return { first, last: Math.max(first, last) };
}
