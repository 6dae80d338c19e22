import { offsetText } from '../clock';
import { ConfirmDialog } from './ConfirmDialog';

interface Props {
  date: string;
  cloudDate: string;
  offsetSeconds: number;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Asked before the first mark for "today" when this computer's clock is more than a day off
 * Kelvora Cloud's: the mark would be kept under this computer's date.
 */
export function TodayDialog(props: Props) {
  return (
    <ConfirmDialog
      id="today"
      title={`Record attendance for ${props.date}?`}
      text={`This computer's clock is ${offsetText(props.offsetSeconds)} off Kelvora Cloud's, where it is ${props.cloudDate}. The mark will be kept for ${props.date}, the date shown here.`}
      keepLabel="Not now"
      actLabel={`Record for ${props.date}`}
      onConfirm={props.onConfirm}
      onCancel={props.onCancel}
    />
  );
}
