/** The card a working view shows instead of its content when it is blocked or has nothing. */
export function EmptyState({ title, copy }: { title: string; copy: string }) {
  return (
    <section class="workspace empty">
      <h2>{title}</h2>
      <p>{copy}</p>
    </section>
  );
}
