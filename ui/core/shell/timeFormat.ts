// The time shown at the right of a list-panel row.

const DAY_MS = 24 * 60 * 60 * 1000;

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/**
 * Empty for a missing or unreadable time; hours:minutes today; "Вчера"; the short weekday within the
 * last 7 days; day and short month within this year; dd.mm.yy before that.
 */
export function formatRowTime(iso: string | null | undefined, now: Date = new Date()): string {
  if (!iso) return '';
  const time = new Date(iso);
  if (Number.isNaN(time.getTime())) return '';
  const days = Math.round((startOfDay(now) - startOfDay(time)) / DAY_MS);
  if (days <= 0) return time.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
  if (days === 1) return 'Вчера';
  if (days < 7) return time.toLocaleDateString('ru-RU', { weekday: 'short' });
  if (time.getFullYear() === now.getFullYear()) return time.toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' });
  return time.toLocaleDateString('ru-RU', { day: '2-digit', month: '2-digit', year: '2-digit' });
}
