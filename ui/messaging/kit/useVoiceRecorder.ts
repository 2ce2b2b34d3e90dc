// Voice recording for the composers: microphone, recorder with the first supported format, the
// elapsed time, a stop at 5 minutes, a preview, and the file handed over on "Отправить".
import { useCallback, useEffect, useRef, useState } from 'react';
import { toastStore } from '../../core/session/notifyStores';
import { recordingFormat, voiceFileName } from './model';

export const RECORDING_LIMIT_S = 300;
const CHUNK_MS = 250;

export type RecorderState =
  | { phase: 'idle' }
  | { phase: 'recording'; elapsed: number }
  | { phase: 'preview'; url: string; seconds: number };

export function useVoiceRecorder(onSend: (file: File, seconds: number) => void) {
  const [state, setState] = useState<RecorderState>({ phase: 'idle' });
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const result = useRef<{ file: File; seconds: number; url: string } | null>(null);
  const timer = useRef<ReturnType<typeof setInterval>>(undefined);

  const release = useCallback(() => {
    clearInterval(timer.current);
    stream.current?.getTracks().forEach((track) => track.stop());
    stream.current = null;
  }, []);

  const reset = useCallback(() => {
    release();
    if (recorder.current?.state === 'recording') recorder.current.stop();
    recorder.current = null;
    if (result.current) URL.revokeObjectURL(result.current.url);
    result.current = null;
    setState({ phase: 'idle' });
  }, [release]);

  useEffect(() => reset, [reset]);

  const stop = useCallback(() => {
    if (recorder.current?.state === 'recording') recorder.current.stop();
  }, []);

  const start = useCallback(async () => {
    if (typeof MediaRecorder === 'undefined' || !navigator.mediaDevices?.getUserMedia) {
      toastStore.showToast('Запись не поддерживается', 'error');
      return;
    }
    let media: MediaStream;
    try {
      media = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch {
      toastStore.showToast('Запись не поддерживается', 'error');
      setState({ phase: 'idle' });
      return;
    }
    stream.current = media;
    const format = recordingFormat((type) => MediaRecorder.isTypeSupported(type));
    const rec = format ? new MediaRecorder(media, { mimeType: format }) : new MediaRecorder(media);
    const chunks: Blob[] = [];
    const startedAt = Date.now();
    rec.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
    rec.onstop = () => {
      release();
      const type = rec.mimeType || format || 'audio/webm';
      const seconds = Math.round((Date.now() - startedAt) / 1000);
      const file = new File([new Blob(chunks, { type })], voiceFileName(type, Date.now()), { type });
      const url = URL.createObjectURL(file);
      result.current = { file, seconds, url };
      setState({ phase: 'preview', url, seconds });
    };
    recorder.current = rec;
    rec.start(CHUNK_MS);
    setState({ phase: 'recording', elapsed: 0 });
    timer.current = setInterval(() => {
      const elapsed = Math.floor((Date.now() - startedAt) / 1000);
      if (elapsed >= RECORDING_LIMIT_S) stop();
      else setState((s) => (s.phase === 'recording' ? { phase: 'recording', elapsed } : s));
    }, CHUNK_MS);
  }, [release, stop]);

  const send = useCallback(() => {
    const done = result.current;
    if (!done) return;
    onSend(done.file, done.seconds);
    reset();
  }, [onSend, reset]);

  return { state, start, stop, send, cancel: reset };
}
