// @vitest-environment jsdom
import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRoot } from '../test/dom';
import { ViewBoundary } from './ViewBoundary';

let mounted: ReturnType<typeof mountRoot>;
beforeEach(() => {
  mounted = mountRoot();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  mounted.unmount();
  vi.restoreAllMocks();
});

describe('view boundary', () => {
  it('a view that throws shows the notice in its place; the rest stays; "Повторить" and the way back work', async () => {
    let broken = true;
    const back = vi.fn();
    function View() {
      if (broken) throw new TypeError("Cannot read properties of undefined (reading 'trim')");
      return <div className="view">вид</div>;
    }
    function Page() {
      const [, setTick] = useState(0);
      return (
        <>
          <header className="bar" onClick={() => setTick((n) => n + 1)}>zorvane.</header>
          <ViewBoundary name="chat-1" back={{ label: 'На главную', run: back }}>
            <View />
          </ViewBoundary>
        </>
      );
    }
    await act(async () => mounted.root.render(<Page />));
    const text = () => mounted.container.textContent;
    expect(text()).toBe('zorvane.Не удалось показать этот разделПовторитьНа главную');
    expect(console.error).toHaveBeenCalledWith('[APP] View failed (chat-1):', expect.any(TypeError));

    const button = (label: string) => [...mounted.container.querySelectorAll('button')].find((b) => b.textContent === label)!;
    await act(async () => button('Повторить').click());
    expect(text()).toContain('Не удалось показать этот раздел');
    broken = false;
    await act(async () => button('На главную').click());
    expect(back).toHaveBeenCalledOnce();
    expect(text()).toBe('zorvane.вид');
  });
});
