import { ACCENTS, useTheme } from '../theme';
import { Card, SectionHeader } from './parts';

export function AppearanceSection() {
  const { palette, mode, accent, setMode, setAccent } = useTheme();
  const modeButton = (value: 'dark' | 'light', label: string) => (
    <button
      type="button"
      className={`choice-button${mode === value ? ' active' : ''}`}
      style={mode === value ? { borderColor: palette.accent.primary, color: palette.text.primary } : { color: palette.text.secondary }}
      onClick={() => setMode(value)}
    >
      {label}
    </button>
  );
  return (
    <>
      <SectionHeader title="Внешний вид" subtitle="Тема и акцентный цвет" />
      <Card title="Тема">
        <div className="choice-row">
          {modeButton('dark', 'Тёмная')}
          {modeButton('light', 'Светлая')}
        </div>
      </Card>
      <Card title="Акцентный цвет">
        <div className="swatch-row">
          {ACCENTS.map((a) => (
            <button
              key={a.key}
              type="button"
              title={a.label}
              aria-label={a.label}
              className={`accent-swatch${a.key === accent ? ' active' : ''}`}
              style={{ background: a.primary, boxShadow: a.key === accent ? `0 0 0 2px ${palette.bg.elevated}, 0 0 0 4px ${a.primary}` : undefined }}
              onClick={() => setAccent(a.key)}
            />
          ))}
        </div>
      </Card>
    </>
  );
}
