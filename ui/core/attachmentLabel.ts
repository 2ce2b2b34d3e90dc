// What stands for a message's attachment where its text would be: the reply pill and notifications.

const LABELS: Record<string, string> = {
  image: '📷 Фото',
  audio: '🎙 Голосовое',
  video: '🎬 Видео',
  music: '🎵 Музыка',
  file: '📎 Файл',
};

/** The label of an attachment type; any type not listed is a file, and none at all says nothing. */
export const attachmentLabel = (attachmentType: string | null | undefined): string => (attachmentType ? (LABELS[attachmentType] ?? LABELS.file) : '');
