import type { ComponentChildren } from 'preact';

/** A small card: a label in small type above a value in strong type. */
export function MetricCard({ label, value }: { label: string; value: ComponentChildren }) {
  return (
    <article class="metric-card">
      <span>{label}</span>
      <strong>{value}</strong>
    </article>
  );
}
