// Deafen: every audio element of the page that plays by itself is muted, including those created
// while deafened (voices joining a room), whether in the document or only in the registry of audio
// outputs; undeafening unmutes only what deafen muted.
import { audioOutputs, onAudioOutputAdded } from '../core/audioOutputs';

const MUTED_BY_DEAFEN = 'data-deafened';

function setMuted(element: HTMLMediaElement, deafen: boolean) {
  if (deafen) {
    if (element.muted) return;
    element.muted = true;
    element.setAttribute(MUTED_BY_DEAFEN, '');
  } else if (element.hasAttribute(MUTED_BY_DEAFEN)) {
    element.muted = false;
    element.removeAttribute(MUTED_BY_DEAFEN);
  }
}

function autoplaying(root: ParentNode): HTMLAudioElement[] {
  return [...root.querySelectorAll<HTMLAudioElement>('audio')].filter((el) => el.autoplay);
}

/** Applies the deafen flag now and, while deafened, to audio added later; returns the undo of the watcher. */
export function applyDeafen(doc: Document, deafen: boolean): () => void {
  for (const element of [...autoplaying(doc), ...audioOutputs()]) setMuted(element, deafen);
  if (!deafen) return () => {};
  const stopRegistry = onAudioOutputAdded((element) => setMuted(element, true));
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node instanceof HTMLAudioElement && node.autoplay) setMuted(node, true);
        else if (node instanceof Element) autoplaying(node).forEach((el) => setMuted(el, true));
      }
    }
  });
  observer.observe(doc, { childList: true, subtree: true });
  return () => {
    observer.disconnect();
    stopRegistry();
  };
}
