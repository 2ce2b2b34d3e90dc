// "… печатает..." with three bouncing accent dots.
import { usePalette } from '../theme';

export function TypingIndicator({ text }: { text: string }) {
  const palette = usePalette();
  if (!text) return null;
  return (
    <span className="typing-indicator" style={{ color: palette.text.accent }}>
      <span className="typing-dots" aria-hidden="true">
        {[0, 1, 2].map((i) => (
          <span key={i} style={{ background: palette.accent.primary, animationDelay: `${i * 0.15}s` }} />
        ))}
      </span>
      <span className="typing-text">{text}</span>
    </span>
  );
}
