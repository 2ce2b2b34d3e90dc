// Call devices: the microphone, camera and speaker lists and the stored choice of each. Choosing a
// speaker routes the page's players through the audio sink.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { selectSink } from './audioSink';
import { STORAGE_KEYS, readDeviceSelection, writeJson, type DeviceSelection } from './storage';

export type DeviceKind = 'audioinput' | 'videoinput' | 'audiooutput';

const FIELD: Record<DeviceKind, keyof DeviceSelection> = {
  audioinput: 'audioInputId',
  videoinput: 'videoInputId',
  audiooutput: 'audioOutputId',
};

export interface DevicesValue {
  audioInputs: MediaDeviceInfo[];
  videoInputs: MediaDeviceInfo[];
  audioOutputs: MediaDeviceInfo[];
  selected: DeviceSelection;
  select(kind: DeviceKind, deviceId: string): void;
  /** Media constraints for the chosen devices: an exact id when one is chosen, else plain true. */
  getConstraints(): { audio: MediaTrackConstraints | true; video: MediaTrackConstraints | true };
  enumerate(): Promise<void>;
}

/** The label shown for a device: its own, else the start of its id. */
export const deviceLabel = (device: MediaDeviceInfo) => device.label || device.deviceId.slice(0, 8);

const DevicesContext = createContext<DevicesValue | null>(null);

export function DevicesProvider({ children }: { children: ReactNode }) {
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([]);
  const [selected, setSelected] = useState<DeviceSelection>(readDeviceSelection);

  const enumerate = useCallback(async () => {
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media?.enumerateDevices) return;
    try {
      setDevices(await media.enumerateDevices());
    } catch {
      // no device access: the lists stay as they were
    }
  }, []);

  const select = useCallback((kind: DeviceKind, deviceId: string) => {
    setSelected((previous) => {
      const next = { ...previous, [FIELD[kind]]: deviceId };
      writeJson(STORAGE_KEYS.devices, next);
      return next;
    });
    if (kind === 'audiooutput') selectSink(deviceId);
  }, []);

  const value = useMemo<DevicesValue>(() => {
    const ofKind = (kind: DeviceKind) => devices.filter((d) => d.kind === kind && d.deviceId !== '');
    const exact = (id: string): MediaTrackConstraints | true => (id ? { deviceId: { exact: id } } : true);
    return {
      audioInputs: ofKind('audioinput'),
      videoInputs: ofKind('videoinput'),
      audioOutputs: ofKind('audiooutput'),
      selected,
      select,
      getConstraints: () => ({ audio: exact(selected.audioInputId), video: exact(selected.videoInputId) }),
      enumerate,
    };
  }, [devices, selected, select, enumerate]);

  return <DevicesContext.Provider value={value}>{children}</DevicesContext.Provider>;
}

/**
 * Keeps the device lists current while the calling view is shown. Listing devices (speakers above
 * all) starts the engine's audio service, so nothing lists them before a view shows them.
 */
export function useWatchedDevices(): DevicesValue {
  const devices = useDevices();
  const { enumerate } = devices;
  useEffect(() => {
    void enumerate();
    const media = navigator.mediaDevices;
    if (!media?.addEventListener) return;
    media.addEventListener('devicechange', enumerate);
    return () => media.removeEventListener('devicechange', enumerate);
  }, [enumerate]);
  return devices;
}

export function useDevices(): DevicesValue {
  const value = useContext(DevicesContext);
  if (!value) throw new Error('useDevices must be used inside <DevicesProvider>');
  return value;
}
