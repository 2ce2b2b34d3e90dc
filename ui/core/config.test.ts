// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { serviceBase } from './config';

afterEach(() => {
  delete window.__ZORVANE_HOST__;
  delete window.__ZORVANE_CONFIG__;
  document.head.innerHTML = '';
  vi.unstubAllEnvs();
});

const inHost = (serviceUrl?: string) => {
  window.__ZORVANE_HOST__ = { invoke: async () => null, Channel: class {} as never, listen: () => () => {} };
  window.__ZORVANE_CONFIG__ = serviceUrl === undefined ? {} : { serviceUrl };
};

describe('service base', () => {
  it('inside the host: the host\'s address, even in a page that carries the same-origin marker', () => {
    inHost('https://svc.example/');
    document.head.innerHTML = '<meta name="zorvane-same-origin-service" content="1">';
    vi.stubEnv('VITE_SERVICE_URL', 'http://build.example');
    expect(serviceBase()).toBe('https://svc.example');
  });

  it('inside a host started without an address: the default', () => {
    inHost();
    expect(serviceBase()).toBe('http://127.0.0.1:5080');
  });

  it('a page served by the service: its own origin', () => {
    vi.stubEnv('VITE_SERVICE_URL', 'http://build.example');
    document.head.innerHTML = '<meta name="zorvane-same-origin-service" content="1">';
    expect(serviceBase()).toBe(window.location.origin);
  });

  it('otherwise the build-time setting, else the default', () => {
    vi.stubEnv('VITE_SERVICE_URL', 'http://build.example:9000/');
    expect(serviceBase()).toBe('http://build.example:9000');
    vi.stubEnv('VITE_SERVICE_URL', '');
    expect(serviceBase()).toBe('http://127.0.0.1:5080');
  });
});
