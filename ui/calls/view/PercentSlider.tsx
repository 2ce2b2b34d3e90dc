/** A volume slider 0..100 (the volume lives in the room connection: callers redraw after a change). */
export function PercentSlider({ value, label, className, onChange }: { value: number; label?: string; className?: string; onChange(percent: number): void }) {
  return (
    <input
      type="range"
      className={className}
      min={0}
      max={100}
      step={1}
      value={value}
      aria-label={label}
      onChange={(event) => onChange(Number(event.target.value))}
    />
  );
}
