// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

async function freshSink(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('rtc-devices', stored);
  vi.resetModules();
  return import('./audioSink');
}

beforeEach(() => {
  vi.restoreAllMocks();
});

describe('audio sink', () => {
  it.each([
    [undefined, ''],
    ['not json', ''],
    ['{"audioInputId":"m"}', ''],
    ['{"audioOutputId":"spk-1"}', 'spk-1'],
  ])('starts from the stored selection %j', async (stored, expected) => {
    const sink = await freshSink(stored);
    expect(sink.getSinkId()).toBe(expected);
  });

  it('calls listeners in order once per change; a throwing listener does not stop the others', async () => {
    const sink = await freshSink();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls: string[] = [];
    sink.onSinkChange((id) => calls.push(`a:${id}`));
    sink.onSinkChange(() => {
      throw new Error('broken player');
    });
    const off = sink.onSinkChange((id) => calls.push(`c:${id}`));
    sink.selectSink('spk');
    sink.selectSink('spk');
    off();
    sink.selectSink(undefined);
    expect(calls).toEqual(['a:spk', 'c:spk', 'a:']);
    expect(error).toHaveBeenCalledWith('[AudioSink] listener error:', expect.any(Error));
  });

  it('touches no element for the default speaker and logs a failed switch', async () => {
    const sink = await freshSink();
    const element = { setSinkId: vi.fn(async () => {}) } as unknown as HTMLMediaElement;
    await sink.applyToElement(element);
    expect(element.setSinkId).not.toHaveBeenCalled();

    sink.selectSink('spk');
    await sink.applyToElement(element);
    expect(element.setSinkId).toHaveBeenCalledWith('spk');

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = { setSinkId: vi.fn(async () => Promise.reject(new Error('NotFoundError'))) } as unknown as AudioContext;
    await sink.applyToContext(failing);
    expect(error).toHaveBeenCalledWith('[AudioSink] AudioContext.setSinkId failed:', expect.any(Error));

    // Without sink selection nothing happens and nothing is logged.
    error.mockClear();
    await sink.applyToElement({} as HTMLMediaElement);
    await sink.applyToContext({} as AudioContext);
    expect(error).not.toHaveBeenCalled();
  });
});
