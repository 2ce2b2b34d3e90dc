// The time shown at the right of a list-panel row.

const DAY_MS = 24 * 60 * 60 * 1000;

// Building a formatter is far dearer than using one: they are made once.
const HOURS_MINUTES = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });
const WEEKDAY = new Intl.DateTimeFormat('ru-RU', { weekday: 'short' });
const DAY_MONTH = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short' });
const FULL_DATE = new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit', year: '2-digit' });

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
  if (days <= 0) return HOURS_MINUTES.format(time);
  if (days === 1) return 'Вчера';
  if (days < 7) return WEEKDAY.format(time);
  if (time.getFullYear() === now.getFullYear()) return DAY_MONTH.format(time);
  return FULL_DATE.format(time);
}
