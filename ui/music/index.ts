// What the chat screens use of the music subsystem: the card of a music message, the send-music
// picker of the composer, and the page's player.
export { MusicCard, type MusicCardProps } from './MusicCard';
export { SendMusicPicker, type SendMusicPickerProps } from './SendMusicPicker';
export type { MusicTarget } from './useSendMusicPicker';
export { globalPlayer, GLOBAL_MUSIC_EVENT, type MusicPlayer, type PlayerProgress, type PlayerState } from './player';
export { usePlayer, usePlayerProgress } from './usePlayer';
