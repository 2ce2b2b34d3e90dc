// Files on their way to the service: each shows as a card with its progress under the messages
// until its upload ends, stored or failed. Direct chats, groups and server channels share it.
import { useCallback, useState } from 'react';
import type { MessageExtra } from '../../core/api';
import { uploadMeta } from '../../music/model';

/** What the composer's attach menu (or the voice recorder) hands over. */
export type FileKind = 'file' | 'image' | 'video' | 'music' | 'voice';

export interface Upload {
  id: number;
  name: string;
  previewUrl: string | null;
  progress: number;
}

/** The form fields a file of this kind is sent with: music carries the metadata read from its name. */
export function attachmentExtra(file: File, kind: FileKind): MessageExtra {
  if (kind === 'music') return { attachmentType: 'music', attachmentMeta: JSON.stringify(uploadMeta(file.name)) };
  if (kind === 'video') return { attachmentType: 'video' };
  return {};
}

let uploadCounter = 0;

export function useUploads() {
  const [uploads, setUploads] = useState<Upload[]>([]);

  /** Shows the file's card while `send` runs; `send` reports the fraction sent. Images get a preview. */
  const track = useCallback(async <T>(file: File, kind: FileKind, send: (onProgress: (fraction: number) => void) => Promise<T>): Promise<T> => {
    const id = ++uploadCounter;
    const previewUrl = kind === 'image' ? URL.createObjectURL(file) : null;
    setUploads((list) => [...list, { id, name: file.name, previewUrl, progress: 0 }]);
    try {
      return await send((progress) => setUploads((list) => list.map((u) => (u.id === id ? { ...u, progress } : u))));
    } finally {
      if (previewUrl) URL.revokeObjectURL(previewUrl);
      setUploads((list) => list.filter((u) => u.id !== id));
    }
  }, []);

  return { uploads, track };
}
