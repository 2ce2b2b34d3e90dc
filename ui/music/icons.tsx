// Small line icons of the music views.
const path = (d: string, size = 18, fill = false) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill={fill ? 'currentColor' : 'none'} stroke={fill ? 'none' : 'currentColor'} strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d={d} />
  </svg>
);

export const PlayIcon = ({ size = 18 }: { size?: number }) => path('M7 4v16l13-8z', size, true);
export const PauseIcon = ({ size = 18 }: { size?: number }) => path('M6 4h4v16H6zM14 4h4v16h-4z', size, true);
export const PrevIcon = () => path('M19 20 9 12l10-8v16zM5 19V5');
export const NextIcon = () => path('m5 4 10 8-10 8V4zM19 5v14');
export const ShuffleIcon = () => path('M16 3h5v5M4 20 21 3M21 16v5h-5M15 15l6 6M4 4l5 5');
export const RepeatIcon = () => path('m17 1 4 4-4 4M3 11V9a4 4 0 0 1 4-4h14M7 23l-4-4 4-4M21 13v2a4 4 0 0 1-4 4H3');
export const HeartIcon = ({ filled }: { filled: boolean }) => path('M20.8 4.6a5.5 5.5 0 0 0-7.8 0L12 5.7l-1-1.1a5.5 5.5 0 0 0-7.8 7.8l1 1.1L12 21l7.8-7.5 1-1.1a5.5 5.5 0 0 0 0-7.8z', 18, filled);
export const MenuIcon = () => path('M12 6h.01M12 12h.01M12 18h.01');
export const QueueIcon = () => path('M3 6h13M3 12h13M3 18h9M19 15v6M16 18h6');
export const CloseIcon = () => path('M18 6 6 18M6 6l12 12');
export function VolumeIcon({ volume }: { volume: number }) {
  if (volume > 0.66) return path('M11 5 6 9H2v6h4l5 4V5zM15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14');
  if (volume > 0.33) return path('M11 5 6 9H2v6h4l5 4V5zM15.5 8.5a5 5 0 0 1 0 7');
  return path('M11 5 6 9H2v6h4l5 4V5z');
}
