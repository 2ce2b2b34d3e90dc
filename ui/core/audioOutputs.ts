// The page's audio outputs that are not part of the document (voices and screen audio of a room,
// channel music): one registry, so deafen reaches every output whether it is attached or not.

type AddListener = (element: HTMLMediaElement) => void;

const outputs = new Set<HTMLMediaElement>();
const listeners = new Set<AddListener>();

/** Registers a player; returns its removal. */
export function registerAudioOutput(element: HTMLMediaElement): () => void {
  outputs.add(element);
  for (const listener of [...listeners]) listener(element);
  return () => void outputs.delete(element);
}

export const audioOutputs = (): HTMLMediaElement[] => [...outputs];

/** Calls `listener` for every player registered from now on; returns the unsubscription. */
export function onAudioOutputAdded(listener: AddListener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
