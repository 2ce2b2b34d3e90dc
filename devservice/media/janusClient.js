// The service's side of a Janus media server's HTTP API: one session per server, kept alive by a
// long poll that also brings the plugin events; handles attached to the VideoRoom plugin (or another).
//
//   const janus = await connectJanus(url, { log });
//   const handle = await janus.attach((event) => ...);   // unsolicited events of this handle
//   const data = await handle.request({ request: 'create', room: 7 });      // synchronous answers
//   const { data, jsep } = await handle.message({ request: 'join', ... }, jsep); // answered by an event
//   await handle.trickle(candidate); await handle.detach();
//   janus.close();
import { randomBytes } from 'node:crypto';

const EVENT_TIMEOUT_MS = 15000;
const POLL_RETRY_MS = 1000;

const transaction = () => randomBytes(9).toString('base64url');

export class JanusError extends Error {
  constructor(text, code) {
    super(text);
    this.code = code;
  }
}

async function post(url, body) {
  const response = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const answer = await response.json();
  if (answer.janus === 'error') throw new JanusError(`media server: ${answer.error?.reason ?? 'error'}`, answer.error?.code);
  return answer;
}

/** Errors a plugin reports inside a successful message. */
function pluginData(answer) {
  const data = answer.plugindata?.data ?? {};
  if (data.error_code || ((data.videoroom ?? data.audiobridge) === 'event' && data.error)) throw new JanusError(`media server: ${data.error}`, data.error_code);
  return data;
}

export async function connectJanus(url, { log = () => {} } = {}) {
  const sessionId = (await post(url, { janus: 'create', transaction: transaction() })).data.id;
  const sessionUrl = `${url}/${sessionId}`;
  /** transaction → { resolve, reject, timer } of messages waiting for their event */
  const waiting = new Map();
  /** handle id → its listener of unsolicited events */
  const listeners = new Map();
  let closed = false;

  function dispatch(event) {
    const pending = event.transaction && event.janus === 'event' ? waiting.get(event.transaction) : null;
    if (pending) {
      waiting.delete(event.transaction);
      clearTimeout(pending.timer);
      try {
        pending.resolve({ data: pluginData(event), jsep: event.jsep ?? null });
      } catch (error) {
        pending.reject(error);
      }
      return;
    }
    listeners.get(event.sender)?.(event);
  }

  (async function poll() {
    while (!closed) {
      try {
        const response = await fetch(`${sessionUrl}?maxev=20&rid=${Date.now()}`);
        const events = await response.json();
        for (const event of Array.isArray(events) ? events : [events]) if (event.janus !== 'keepalive') dispatch(event);
      } catch (error) {
        if (closed) return;
        log(`[devservice] media server ${url}: poll failed: ${error.message}`);
        await new Promise((resolve) => setTimeout(resolve, POLL_RETRY_MS));
      }
    }
  })();

  async function attach(onEvent = () => {}, plugin = 'janus.plugin.videoroom') {
    const handleId = (await post(sessionUrl, { janus: 'attach', plugin, transaction: transaction() })).data.id;
    const handleUrl = `${sessionUrl}/${handleId}`;
    listeners.set(handleId, onEvent);
    return {
      id: handleId,
      async request(body) {
        return pluginData(await post(handleUrl, { janus: 'message', body, transaction: transaction() }));
      },
      message(body, jsep) {
        const id = transaction();
        const answered = new Promise((resolve, reject) => {
          const timer = setTimeout(() => {
            waiting.delete(id);
            reject(new JanusError(`media server: no answer to ${body.request}`));
          }, EVENT_TIMEOUT_MS);
          waiting.set(id, { resolve, reject, timer });
        });
        return post(handleUrl, { janus: 'message', body, ...(jsep ? { jsep } : {}), transaction: id }).then(
          () => answered,
          (error) => {
            clearTimeout(waiting.get(id)?.timer);
            waiting.delete(id);
            throw error;
          },
        );
      },
      trickle(candidate) {
        return post(handleUrl, { janus: 'trickle', candidate: candidate?.candidate ? candidate : { completed: true }, transaction: transaction() });
      },
      async detach() {
        listeners.delete(handleId);
        await post(handleUrl, { janus: 'detach', transaction: transaction() }).catch(() => {});
      },
    };
  }

  return {
    url,
    attach,
    close() {
      closed = true;
      for (const { reject, timer } of waiting.values()) {
        clearTimeout(timer);
        reject(new JanusError('media server: closed'));
      }
      waiting.clear();
      void post(sessionUrl, { janus: 'destroy', transaction: transaction() }).catch(() => {});
    },
  };
}
