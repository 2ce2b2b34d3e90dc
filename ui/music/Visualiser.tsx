// The visualiser in the left pane. three.js is loaded only when the music page opens; without
// WebGL the pane keeps its static look instead of failing.
import { useEffect, useRef, useState } from 'react';
import type { VisualMode } from '../core/storage';
import { globalPlayer } from './player';
import type { Visualiser as Engine } from './visualiser';

export function Visualiser({ mode }: { mode: VisualMode }) {
  const host = useRef<HTMLDivElement>(null);
  const engine = useRef<Engine | null>(null);
  const modeRef = useRef(mode);
  const [unavailable, setUnavailable] = useState(false);

  useEffect(() => {
    let disposed = false;
    import('./visualiser').then(
      ({ createVisualiser, webglAvailable }) => {
        if (disposed || !host.current) return;
        if (!webglAvailable()) {
          setUnavailable(true);
          return;
        }
        try {
          engine.current = createVisualiser(host.current, () => globalPlayer().getSnapshot().isPlaying, modeRef.current);
        } catch (error) {
          console.warn('[APP] visualiser unavailable:', error);
          setUnavailable(true);
        }
      },
      () => !disposed && setUnavailable(true),
    );
    return () => {
      disposed = true;
      engine.current?.dispose();
      engine.current = null;
    };
  }, []);

  useEffect(() => {
    modeRef.current = mode;
    engine.current?.setMode(mode);
  }, [mode]);

  return <div ref={host} className={`mp-visualiser${unavailable ? ' mp-visualiser-static' : ''}`} data-webgl={unavailable ? 'off' : 'on'} />;
}
