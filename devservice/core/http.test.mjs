// Request bodies: nesting refused before parsing, and requests that do not arrive in time dropped
// while others are answered.
import { connect } from 'node:net';
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';
import { JSON_MAX_DEPTH, parseClientJson } from './http.js';

describe('parseClientJson', () => {
  const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
  it.each([
    ['as deep as allowed', nested(JSON_MAX_DEPTH), true],
    ['one level deeper', nested(JSON_MAX_DEPTH + 1), false],
    ['a megabyte of nesting', nested(512 * 1024), false],
    ['brackets inside strings', JSON.stringify({ text: '[{'.repeat(100), quote: '\\"[[[' }), true],
    ['objects in arrays', JSON.stringify([{ a: [{ b: [1, 2] }] }]), true],
  ])('%s', (_what, text, parses) => {
    if (parses) expect(parseClientJson(text)).toEqual(JSON.parse(text));
    else expect(() => parseClientJson(text)).toThrow(SyntaxError);
  });
});

describe('request time-out', () => {
  const svc = useService({ limits: { requestTimeoutMs: 400, headersTimeoutMs: 400 } });

  /** Sends `head` on a raw connection, then nothing; resolves with what the service wrote before closing. */
  const stall = (head) =>
    new Promise((resolve, reject) => {
      const socket = connect(Number(new URL(svc.base).port), '127.0.0.1');
      let answer = '';
      socket.on('data', (chunk) => (answer += chunk));
      socket.on('close', () => resolve(answer));
      socket.on('error', reject);
      socket.write(head);
    });

  it.each([
    ['a body that stops coming', 'POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"lo'],
    ['headers that stop coming', 'GET /api/health HTTP/1.1\r\nHost: x\r\nX-Slow: '],
  ])('drops %s with 408, answering others meanwhile', async (_what, head) => {
    const dropped = stall(head);
    expect((await svc.call('GET', '/api/health')).status).toBe(200);
    expect(await dropped).toMatch(/^HTTP\/1\.1 408/);
  });
});
