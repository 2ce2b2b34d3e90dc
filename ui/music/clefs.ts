// The clef symbols that float up from the mini player's cover while music plays. They are plain
// short-lived elements, not React state, and each is removed 60 ms after its animation ends.
const SYMBOLS = ['♪', '♫', '♬'];
const between = (min: number, max: number) => min + Math.random() * (max - min);

export function spawnClef(host: HTMLElement): void {
  const clef = document.createElement('span');
  const angle = Math.random() * Math.PI * 2;
  const distance = between(52, 84);
  const life = between(1800, 2700);
  clef.className = 'mp-clef';
  clef.textContent = SYMBOLS[Math.floor(Math.random() * SYMBOLS.length)];
  clef.style.setProperty('--dx', `${Math.cos(angle) * distance}px`);
  clef.style.setProperty('--dy', `${Math.sin(angle) * distance}px`);
  clef.style.setProperty('--turn', `${between(-25, 25)}deg`);
  clef.style.fontSize = `${between(12, 20)}px`;
  clef.style.animationDuration = `${life}ms`;
  host.appendChild(clef);
  setTimeout(() => clef.remove(), life + 60);
}

/** Spawns a clef every 280-620 ms until the returned stop is called. */
export function startClefs(host: HTMLElement): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const next = () => {
    spawnClef(host);
    timer = setTimeout(next, between(280, 620));
  };
  timer = setTimeout(next, between(280, 620));
  return () => clearTimeout(timer);
}
