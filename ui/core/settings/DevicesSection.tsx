import { deviceLabel, useWatchedDevices, type DeviceKind } from '../devices';
import { usePalette } from '../theme';
import { Card, SectionHeader } from './parts';

export function DevicesSection() {
  const palette = usePalette();
  const devices = useWatchedDevices();
  const rows: { kind: DeviceKind; label: string; list: MediaDeviceInfo[]; value: string }[] = [
    { kind: 'audioinput', label: 'Микрофон', list: devices.audioInputs, value: devices.selected.audioInputId },
    { kind: 'videoinput', label: 'Камера', list: devices.videoInputs, value: devices.selected.videoInputId },
    { kind: 'audiooutput', label: 'Динамик', list: devices.audioOutputs, value: devices.selected.audioOutputId },
  ];
  return (
    <>
      <SectionHeader title="Устройства" subtitle="Микрофон, камера и динамик для звонков" />
      <Card>
        {rows.map((row) => (
          <label key={row.kind} className="device-row">
            <span style={{ color: palette.text.secondary }}>{row.label}</span>
            <select
              value={row.list.some((d) => d.deviceId === row.value) ? row.value : ''}
              data-kind={row.kind}
              style={{ background: palette.bg.input, color: palette.text.primary, borderColor: palette.border.default }}
              onChange={(e) => devices.select(row.kind, e.target.value)}
            >
              <option value="">По умолчанию</option>
              {row.list.map((d) => (
                <option key={d.deviceId} value={d.deviceId}>
                  {deviceLabel(d)}
                </option>
              ))}
            </select>
          </label>
        ))}
      </Card>
    </>
  );
}
