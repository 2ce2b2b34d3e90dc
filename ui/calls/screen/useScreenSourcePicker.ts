// View model of the screen-source picker. Inside the host it lists the capture sources with their
// thumbnails (loaded all at once, each shown as it arrives); in a browser it only asks about audio,
// since the browser's own picker chooses the source.
import { useEffect, useState } from 'react';
import { hostInvoke, isInHost } from '../../core/host';
import { firstScreen, readSources, tabLabel, type ScreenSource, type SourceKind } from './model';

export interface ScreenChoice {
  /** The chosen source; none in a browser. */
  sourceId: string | null;
  audio: boolean;
}

export interface ScreenSourcePickerOwner {
  onConfirm(choice: ScreenChoice): void;
  onCancel(): void;
}

/** The closing animation runs this long before the owner hears of the choice. */
export const PICKER_CLOSE_MS = 250;

export function useScreenSourcePicker(owner: ScreenSourcePickerOwner) {
  const host = isInHost();
  const [closing, setClosing] = useState(false);
  const [sources, setSources] = useState<ScreenSource[]>([]);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [tab, setTab] = useState<SourceKind>('screen');
  const [shareAudio, setShareAudio] = useState(true);

  useEffect(() => {
    if (!host) return;
    let open = true;
    hostInvoke('get_screen_sources').then(
      (value) => {
        if (!open) return;
        const list = readSources(value);
        setSources(list);
        setLoading(false);
        setSelectedId(firstScreen(list));
        for (const source of list) {
          hostInvoke<string>('get_source_thumbnail', { sourceId: source.id }).then(
            (thumbnail) => {
              if (open && typeof thumbnail === 'string' && thumbnail) {
                setSources((current) => current.map((s) => (s.id === source.id ? { ...s, thumbnail } : s)));
              }
            },
            () => {},
          );
        }
      },
      () => open && setLoading(false),
    );
    return () => {
      open = false;
    };
  }, [host]);

  const closeThen = (then: () => void) => {
    if (closing) return;
    setClosing(true);
    setTimeout(then, PICKER_CLOSE_MS);
  };

  return {
    host,
    closing,
    loading,
    tab,
    tabs: (['screen', 'window'] as const).map((kind) => ({ kind, label: tabLabel(kind, sources) })),
    selectTab: setTab,
    /** The sources of the current tab. */
    shown: sources.filter((s) => s.source_type === tab),
    selectedId,
    select: setSelectedId,
    shareAudio,
    toggleAudio: () => setShareAudio((on) => !on),
    /** "Начать трансляцию" needs a source inside the host. */
    canStart: !host || selectedId !== null,
    start: () => {
      if (host && selectedId === null) return;
      const choice = { sourceId: host ? selectedId : null, audio: shareAudio };
      closeThen(() => owner.onConfirm(choice));
    },
    cancel: () => closeThen(owner.onCancel),
  };
}

export type ScreenSourcePickerModel = ReturnType<typeof useScreenSourcePicker>;
