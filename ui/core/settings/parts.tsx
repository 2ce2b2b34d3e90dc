import type { ReactNode } from 'react';
import { usePalette } from '../theme';

export function SectionHeader({ title, subtitle }: { title: string; subtitle?: string }) {
  const palette = usePalette();
  return (
    <header className="settings-header">
      <h2>{title}</h2>
      {subtitle && <p style={{ color: palette.text.secondary }}>{subtitle}</p>}
    </header>
  );
}

export function Card({ title, children, actions }: { title?: string; children: ReactNode; actions?: ReactNode }) {
  const palette = usePalette();
  return (
    <section className="settings-card" style={{ background: palette.bg.elevated, borderColor: palette.border.default }}>
      {(title || actions) && (
        <div className="settings-card-head">
          {title && <h3 style={{ color: palette.text.secondary }}>{title}</h3>}
          {actions}
        </div>
      )}
      {children}
    </section>
  );
}
