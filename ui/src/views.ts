// The frame's four views, in navigation order, with the icon and label of each side-bar button.

export type ViewKey = 'home' | 'attendance' | 'scores' | 'sync';

export const navigation: ReadonlyArray<{ key: ViewKey; icon: string; label: string }> = [
  { key: 'home', icon: '⌂', label: 'Dashboard' },
  { key: 'attendance', icon: '✓', label: 'Attendance' },
  { key: 'scores', icon: '✎', label: 'Draft scores' },
  { key: 'sync', icon: '↻', label: 'Sync Centre' },
];
