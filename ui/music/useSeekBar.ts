// Press-and-drag on a horizontal bar: reports the fraction under the pointer on press and while
// dragged, and the hovered fraction for a time hint.
import { useRef, useState, type PointerEvent } from 'react';

export function useSeekBar(onSeek: (fraction: number) => void) {
  const dragging = useRef(false);
  const [hover, setHover] = useState<number | null>(null);
  const fractionOf = (event: PointerEvent<HTMLElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    return rect.width > 0 ? Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width)) : 0;
  };
  return {
    hover,
    handlers: {
      onPointerDown(event: PointerEvent<HTMLElement>) {
        dragging.current = true;
        event.currentTarget.setPointerCapture(event.pointerId);
        onSeek(fractionOf(event));
      },
      onPointerMove(event: PointerEvent<HTMLElement>) {
        const fraction = fractionOf(event);
        setHover(fraction);
        if (dragging.current) onSeek(fraction);
      },
      onPointerUp() {
        dragging.current = false;
      },
      onPointerLeave() {
        setHover(null);
      },
    },
  };
}
