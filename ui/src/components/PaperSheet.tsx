import { describe } from '../paper/paperModel';
import { sheetLetters, type RegisterSheet } from '../paper/registerSheet';

interface Props {
  sheet: RegisterSheet | null;
}

/**
 * The register as it prints: the school, the class and arm, the period, one row per learner
 * and one column per school day, a waiting mark starred, the legend, and who printed it when.
 * The page draws it only while a print runs; the print style shows it alone and the screen
 * never does.
 */
export function PaperSheet({ sheet }: Props) {
  if (sheet === null) return null;
  const month = sheet.period === 'month';
  return (
    <article class={month ? 'paper-sheet is-month' : 'paper-sheet'} aria-hidden="true">
      <header class="paper-head">
        <p class="paper-school">{sheet.school || 'Kelvora Desktop'}</p>
        <h1>Attendance register</h1>
        <p class="paper-scope">
          Class {sheet.className || '-'} · {sheet.armName ? `Arm ${sheet.armName}` : 'All arms'} ·{' '}
          {sheet.periodLabel}
        </p>
      </header>
      {sheet.days.length === 0 ? (
        <p class="paper-empty">No school day of this period lies inside the term.</p>
      ) : (
        <table class="paper-table">
          <thead>
            <tr>
              <th scope="col" class="paper-learner">
                Learner
              </th>
              {sheet.days.map((day) => (
                <th scope="col" key={day.date}>
                  {day.weekday} {day.dayOfMonth}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {sheet.rows.map((row, index) => (
              <tr key={index}>
                <th scope="row" class="paper-learner">
                  {row.name}
                  {row.admissionNumber !== '' && <small> {row.admissionNumber}</small>}
                </th>
                {row.cells.map((cell, column) => (
                  <td key={column} class={cell.state === 'waiting' ? 'is-waiting' : undefined}>
                    {cell.letter}
                    {cell.state === 'waiting' ? '*' : ''}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <footer class="paper-foot">
        <p class="paper-legend">
          {Object.entries(sheetLetters)
            .map(
              ([status, letter]) => `${letter} ${status.charAt(0).toUpperCase()}${status.slice(1)}`,
            )
            .join(' · ')}{' '}
          · Plain: saved in Kelvora Cloud · * waiting to sync: recorded on this computer, not yet in
          Kelvora Cloud ({sheet.waitingMarks})
          {sheet.daysOutsideTerm > 0 &&
            ` · ${sheet.daysOutsideTerm} weekday${sheet.daysOutsideTerm === 1 ? '' : 's'} outside the term left out`}
        </p>
        <p class="paper-made">
          {describe(sheet)}. Printed {sheet.madeAtLabel} by {sheet.madeBy || 'this computer'} from
          Kelvora Desktop.
        </p>
      </footer>
    </article>
  );
}
