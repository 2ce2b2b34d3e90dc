// The chat appearance editor: a live preview and the colour, wallpaper and effect controls.
import { useRef, useState } from 'react';
import { DEFAULT_APPEARANCE, EFFECT_SLIDERS, prepareWallpaperPhoto, useAppearance, wallpaperStyle, type ColorPreset } from '../appearance';
import { usePalette } from '../theme';
import { useToast } from '../toast';
import { Card, SectionHeader } from './parts';
import { ConfirmDialog } from '../kit/Dialog';

const PREVIEW_TABS = ['Личный чат', 'Группа', 'Контакты', 'Каналы', 'Плеер'] as const;
type PreviewTab = (typeof PREVIEW_TABS)[number];

const SAMPLE_CHATS: Record<'Личный чат' | 'Группа', { mine: boolean; author?: string; text: string; time: string }[]> = {
  'Личный чат': [
    { mine: false, text: 'Привет! Созвонимся вечером?', time: '18:02' },
    { mine: true, text: 'Давай, в восемь удобно', time: '18:03' },
    { mine: false, text: 'Отлично, до связи 👋', time: '18:03' },
  ],
  Группа: [
    { mine: false, author: 'Марина', text: 'Кто идёт в субботу?', time: '12:40' },
    { mine: false, author: 'Олег', text: 'Я буду!', time: '12:41' },
    { mine: true, text: 'И я, возьму колонку', time: '12:45' },
  ],
};

function Preview({ tab }: { tab: PreviewTab }) {
  const palette = usePalette();
  if (tab === 'Личный чат' || tab === 'Группа') {
    const messages = SAMPLE_CHATS[tab];
    return (
      <div className="chat-pattern-bg preview-chat">
        {messages.map((m, i) => {
          const lastOfGroup = i === messages.length - 1 || messages[i + 1].mine !== m.mine;
          return (
            <div key={i} className={`bubble ${m.mine ? 'bubble-me' : 'bubble-other'}${lastOfGroup ? ' bubble-tail' : ''}`}>
              {m.author && <div className="bubble-author" style={{ color: palette.text.accent }}>{m.author}</div>}
              <span>{m.text}</span>
              <span className="bubble-time">{m.time}</span>
            </div>
          );
        })}
      </div>
    );
  }
  const rows =
    tab === 'Контакты'
      ? [['Марина', 'В сети'], ['Олег', 'Был(а) недавно'], ['Ирина', 'В сети']]
      : tab === 'Каналы'
        ? [['Новости', '1 240 подп.'], ['Музыка дня', '312 подп.']]
        : [['Ночной город', 'Синтвейв'], ['Утро', 'Лоу-фай']];
  return (
    <div className="preview-list" style={{ background: 'var(--app-bg)' }}>
      {rows.map(([title, sub]) => (
        <div key={title} className="preview-row" style={{ borderColor: palette.border.default }}>
          <span className="preview-avatar" style={{ background: palette.accent.subtle, color: palette.accent.primary }}>
            {title[0]}
          </span>
          <span>
            <div>{title}</div>
            <div style={{ color: palette.text.secondary, fontSize: 12 }}>{sub}</div>
          </span>
        </div>
      ))}
    </div>
  );
}

function ColorChoices({ presets, value, onPick }: { presets: ColorPreset[]; value: string; onPick(value: string): void }) {
  const palette = usePalette();
  return (
    <div className="swatch-row">
      {presets.map((p) => (
        <button
          key={p.name + p.value}
          type="button"
          title={p.name}
          className="color-swatch"
          style={{ background: p.value, outline: p.value === value ? `2px solid ${palette.accent.primary}` : `1px solid ${palette.border.default}` }}
          onClick={() => onPick(p.value)}
        />
      ))}
      <input type="color" className="color-input" value={value} title="Свой цвет" onChange={(e) => onPick(e.target.value)} />
    </div>
  );
}

export function ChatStyleSection() {
  const palette = usePalette();
  const { showToast } = useToast();
  const { config, setConfig, reset, presets, appBgPresets, bubbleBgPresets } = useAppearance();
  const [tab, setTab] = useState<PreviewTab>('Личный чат');
  const [askingReset, setAskingReset] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const isPhoto = config.wallpaper.startsWith('data:') || /^https?:/.test(config.wallpaper);

  const choosePhoto = async (file: File | undefined) => {
    if (!file) return;
    try {
      setConfig({ wallpaper: await prepareWallpaperPhoto(file) });
    } catch (error) {
      showToast(error instanceof Error ? error.message : 'Не удалось прочитать файл', 'error');
    }
  };

  const wallpaperTile = (id: string, name: string) => {
    const style = id === 'none' ? { image: 'none', size: 'auto' } : wallpaperStyle(id);
    const active = config.wallpaper === id;
    return (
      <button
        key={id}
        type="button"
        className="wallpaper-tile"
        data-wallpaper={id}
        title={name}
        style={{
          backgroundColor: config.appBg,
          backgroundImage: style.image,
          backgroundSize: style.size === 'cover' ? 'cover' : style.size,
          outline: active ? `2px solid ${palette.accent.primary}` : `1px solid ${palette.border.default}`,
        }}
        onClick={() => setConfig({ wallpaper: id })}
      >
        <span>{name}</span>
      </button>
    );
  };

  return (
    <>
      <SectionHeader title="Оформление" subtitle="Настройте внешний вид чата под себя" />
      <div className="appearance-preview" style={{ background: palette.bg.base, borderColor: palette.border.default }}>
        <div className="preview-tabs">
          {PREVIEW_TABS.map((t) => (
            <button
              key={t}
              type="button"
              className={`preview-tab${t === tab ? ' active' : ''}`}
              style={t === tab ? { color: palette.text.primary, borderColor: palette.accent.primary } : { color: palette.text.secondary }}
              onClick={() => setTab(t)}
            >
              {t}
            </button>
          ))}
        </div>
        <div className="preview-body">
          <Preview tab={tab} />
        </div>
      </div>

      <Card title="Цвет фона приложения">
        <ColorChoices presets={appBgPresets} value={config.appBg} onPick={(appBg) => setConfig({ appBg })} />
      </Card>

      <Card title="Цвет сообщений">
        <div className="sub-label" style={{ color: palette.text.muted }}>Мои сообщения</div>
        <ColorChoices presets={bubbleBgPresets} value={config.bubbleMeBg} onPick={(bubbleMeBg) => setConfig({ bubbleMeBg })} />
        <div className="sub-label" style={{ color: palette.text.muted }}>Входящие сообщения</div>
        <ColorChoices presets={bubbleBgPresets} value={config.bubbleOtherBg} onPick={(bubbleOtherBg) => setConfig({ bubbleOtherBg })} />
      </Card>

      <Card title="Фон чата">
        <div className="wallpaper-grid">
          {wallpaperTile('none', 'Без фона')}
          {presets.map((p) => wallpaperTile(p.id, p.name))}
          <button
            type="button"
            className="wallpaper-tile"
            data-wallpaper="photo"
            style={{
              backgroundImage: isPhoto ? wallpaperStyle(config.wallpaper).image : 'none',
              backgroundSize: 'cover',
              backgroundPosition: 'center',
              outline: isPhoto ? `2px solid ${palette.accent.primary}` : `1px dashed ${palette.border.default}`,
            }}
            onClick={() => fileInput.current?.click()}
          >
            <span>Своё фото</span>
          </button>
          <input
            ref={fileInput}
            type="file"
            accept="image/*"
            hidden
            data-testid="wallpaper-file"
            onChange={(e) => {
              choosePhoto(e.target.files?.[0]);
              e.target.value = '';
            }}
          />
        </div>
      </Card>

      <Card
        title="Эффекты фона"
        actions={
          <button
            type="button"
            className="text-button"
            style={{ color: palette.text.secondary }}
            onClick={() =>
              setConfig({
                overlay: DEFAULT_APPEARANCE.overlay,
                blur: DEFAULT_APPEARANCE.blur,
                brightness: DEFAULT_APPEARANCE.brightness,
                contrast: DEFAULT_APPEARANCE.contrast,
                saturate: DEFAULT_APPEARANCE.saturate,
              })
            }
          >
            Сбросить все эффекты
          </button>
        }
      >
        {EFFECT_SLIDERS.map((s) => (
          <div key={s.key} className="slider-row">
            <span className="slider-label">{s.label}</span>
            <input
              type="range"
              min={s.min}
              max={s.max}
              step={s.step}
              value={config[s.key]}
              data-slider={s.key}
              style={{ accentColor: palette.accent.primary }}
              onChange={(e) => setConfig({ [s.key]: Number(e.target.value) })}
            />
            <span className="slider-value" style={{ color: palette.text.secondary }}>
              {config[s.key]}
              {s.unit}
            </span>
            <button
              type="button"
              className="text-button"
              title="Сбросить"
              style={{ color: palette.text.muted }}
              onClick={() => setConfig({ [s.key]: DEFAULT_APPEARANCE[s.key] })}
            >
              ↺
            </button>
          </div>
        ))}
      </Card>

      <button
        type="button"
        className="danger-button"
        style={{ color: palette.semantic.error, borderColor: palette.semantic.error }}
        onClick={() => setAskingReset(true)}
      >
        Сбросить всё
      </button>
      {askingReset && (
        <ConfirmDialog title="Сбросить все настройки оформления к значениям по умолчанию?" action="Сбросить" onConfirm={reset} onClose={() => setAskingReset(false)} />
      )}
    </>
  );
}
