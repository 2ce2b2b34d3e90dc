// "… печатает..." with three bouncing accent dots.

export function TypingIndicator({ text }: { text: string }) {
  if (!text) return null;
  return (
    <span className="typing-indicator">
      <span className="typing-dots" aria-hidden="true">
        {[0, 1, 2].map((i) => (
          <span key={i} style={{ animationDelay: `${i * 0.15}s` }} />
        ))}
      </span>
      <span className="typing-text">{text}</span>
    </span>
  );
}
