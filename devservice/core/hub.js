// The real-time hub at /hub in the SignalR JSON hub protocol over WebSockets: negotiate, handshake,
// invocations with completions, server-to-client invocations, pings and close.
// Features register methods with `hub.method(name, [check, ...], fn)`: each check (validate.js's
// argument(), or any function of the value) returns one argument clean or refuses it; fn(caller,
// ...args) may return a value or a promise. A refusal (any HttpError, HubError included) reaches
// the caller as the invocation's error text; anything else is logged and answered in general words.
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { isAllowedOrigin } from './cors.js';
import { HttpError } from './errors.js';
import { parseClientJson, sendJson } from './http.js';
import { bearerToken } from './auth.js';
import { DEFAULT_LIMITS, tokenBuckets } from './limits.js';

const RS = '\u001e';
const MessageType = { Invocation: 1, StreamItem: 2, Completion: 3, StreamInvocation: 4, CancelInvocation: 5, Ping: 6, Close: 7 };
const KEEP_ALIVE_MS = 15000;
const CLIENT_TIMEOUT_MS = 30000;
const HANDSHAKE_TIMEOUT_MS = 15000;
const NEGOTIATION_TTL_MS = 30000;
const MAX_MESSAGE_BYTES = 1024 * 1024;
/** No hub method takes more; a longer list is refused before it reaches one. */
const MAX_ARGUMENTS = 8;

const frame = (message) => JSON.stringify(message) + RS;

/** `ownOrigin()`: the service's own origin once it listens (its pages may open the hub), else null. */
export function createHub({ sessions, log, limits = DEFAULT_LIMITS, ownOrigin = () => null }) {
  const methods = new Map();
  const connectHooks = [];
  const disconnectHooks = [];
  const connections = new Map(); // connectionId → connection
  const byUser = new Map(); // userId → Set<connection>
  const groups = new Map(); // group name → Set<connection>
  const negotiated = new Map(); // connectionToken → { userId, expires }
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE_BYTES });
  const opening = new Map(); // userId → sockets accepted but not yet registered
  const callsByConnection = tokenBuckets(limits.hubCallsPerConnection);
  const callsByUser = tokenBuckets(limits.hubCallsPerUser);
  const otherByConnection = tokenBuckets(limits.hubOtherMessagesPerConnection);

  const sendRaw = (conn, message) => {
    if (conn.socket.readyState === conn.socket.OPEN) conn.socket.send(frame(message));
  };
  const invocation = (target, args) => ({ type: MessageType.Invocation, target, arguments: args });

  function userFromRequest(req, url) {
    const token = bearerToken(req, url);
    return token ? sessions.userOf(token) : null;
  }

  function rejectUpgrade(socket, status, text) {
    socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    socket.destroy();
  }

  function register(conn) {
    connections.set(conn.id, conn);
    if (!byUser.has(conn.userId)) byUser.set(conn.userId, new Set());
    byUser.get(conn.userId).add(conn);
    for (const hook of connectHooks) runHook(hook, conn, 'connect');
  }

  function unregister(conn) {
    callsByConnection.forget(conn.id);
    otherByConnection.forget(conn.id);
    if (!connections.delete(conn.id)) return;
    clearInterval(conn.pingTimer);
    clearTimeout(conn.handshakeTimer);
    const own = byUser.get(conn.userId);
    own?.delete(conn);
    if (own?.size === 0) byUser.delete(conn.userId);
    for (const name of conn.groups) {
      groups.get(name)?.delete(conn);
      if (groups.get(name)?.size === 0) groups.delete(name);
    }
    if (conn.handshaken) for (const hook of disconnectHooks) runHook(hook, conn, 'disconnect');
  }

  function runHook(hook, conn, what) {
    try {
      const result = hook(conn);
      if (result && typeof result.catch === 'function') result.catch((e) => log(`[hub] ${what} hook failed: ${e?.stack || e}`));
    } catch (e) {
      log(`[hub] ${what} hook failed: ${e?.stack || e}`);
    }
  }

  function closeWithError(conn, error) {
    // Whatever else arrives on the way out is not read.
    conn.closing = true;
    conn.buffer = '';
    sendRaw(conn, { type: MessageType.Close, error, allowReconnect: false });
    conn.socket.close(1000);
  }

  async function handleInvocation(conn, message) {
    const { invocationId, target } = message;
    const args = Array.isArray(message.arguments) ? message.arguments : [];
    const reply = (body) => {
      if (typeof invocationId === 'string') sendRaw(conn, { type: MessageType.Completion, invocationId, ...body });
    };
    if (args.length > MAX_ARGUMENTS) {
      reply({ error: 'Слишком много аргументов' });
      return;
    }
    const method = typeof target === 'string' ? methods.get(target) : undefined;
    if (!method) {
      reply({ error: `Unknown hub method '${typeof target === 'string' ? target : ''}'` });
      return;
    }
    // One client calling in a loop must not crowd out the others: beyond its share it gets errors.
    if (callsByConnection.take(conn.id) > 0 || callsByUser.take(conn.userId) > 0) {
      reply({ error: 'Слишком много запросов, подождите немного' });
      return;
    }
    try {
      const checked = [...method.checks.map((check, i) => check(args[i])), ...args.slice(method.checks.length)];
      const result = await method.fn(conn.caller, ...checked);
      reply(result === undefined ? {} : { result });
    } catch (error) {
      if (error instanceof HttpError) reply({ error: error.message });
      else {
        log(`[hub] ${target} failed: ${error?.stack || error}`);
        reply({ error: `An unexpected error occurred invoking '${target}' on the server.` });
      }
    }
  }

  function onText(conn, data) {
    if (conn.closing) return;
    conn.lastSeen = Date.now();
    conn.buffer += data;
    let end;
    while ((end = conn.buffer.indexOf(RS)) !== -1) {
      const text = conn.buffer.slice(0, end);
      conn.buffer = conn.buffer.slice(end + 1);
      let message;
      try {
        message = parseClientJson(text);
      } catch {
        closeWithError(conn, 'Invalid message: not JSON.');
        return;
      }
      if (!conn.handshaken) {
        if (message?.protocol !== 'json' || message?.version !== 1) {
          const named = typeof message?.protocol === 'string' ? message.protocol : '';
          conn.socket.send(frame({ error: `Requested protocol '${named}' is not available.` }));
          conn.socket.close(1000);
          return;
        }
        conn.handshaken = true;
        opening.get(conn.userId)?.delete(conn.socket);
        clearTimeout(conn.handshakeTimer);
        conn.socket.send(frame({}));
        register(conn);
        continue;
      }
      // Anything but an invocation (which has limits of its own) counts here: a connection that
      // floods pings or completions is closed before it costs the others more.
      if (message?.type !== MessageType.Invocation && otherByConnection.take(conn.id) > 0) {
        closeWithError(conn, 'Слишком много сообщений');
        return;
      }
      switch (message?.type) {
        case MessageType.Invocation:
          handleInvocation(conn, message).catch((error) => log(`[hub] invocation failed: ${error?.stack || error}`));
          break;
        case MessageType.StreamInvocation:
          if (typeof message.invocationId === 'string') {
            sendRaw(conn, { type: MessageType.Completion, invocationId: message.invocationId, error: 'Streaming is not supported.' });
          }
          break;
        case MessageType.Ping:
        case MessageType.CancelInvocation:
        case MessageType.StreamItem:
        case MessageType.Completion:
          break;
        case MessageType.Close:
          conn.socket.close(1000);
          return;
        default:
          closeWithError(conn, 'Invalid message type.');
          return;
      }
    }
    if (conn.buffer.length > MAX_MESSAGE_BYTES) closeWithError(conn, 'Message too large.');
  }

  function accept(socket, userId) {
    const id = randomBytes(12).toString('base64url');
    const conn = {
      id,
      userId,
      socket,
      buffer: '',
      handshaken: false,
      groups: new Set(),
      lastSeen: Date.now(),
    };
    conn.caller = { userId, connectionId: id };
    conn.handshakeTimer = setTimeout(() => socket.close(1000), HANDSHAKE_TIMEOUT_MS);
    conn.pingTimer = setInterval(() => {
      if (Date.now() - conn.lastSeen > CLIENT_TIMEOUT_MS) {
        socket.terminate();
        return;
      }
      if (conn.handshaken) sendRaw(conn, { type: MessageType.Ping });
    }, KEEP_ALIVE_MS);
    socket.on('message', (data, isBinary) => {
      if (isBinary) {
        closeWithError(conn, 'Binary messages are not supported by the JSON protocol.');
        return;
      }
      // A message that trips the service ends this connection, never the service.
      try {
        onText(conn, data.toString('utf8'));
      } catch (error) {
        log(`[hub] message of connection ${conn.id} failed: ${error?.stack || error}`);
        closeWithError(conn, 'An unexpected error occurred.');
      }
    });
    socket.on('close', () => {
      opening.get(userId)?.delete(socket);
      clearInterval(conn.pingTimer);
      clearTimeout(conn.handshakeTimer);
      unregister(conn);
    });
    socket.on('error', () => socket.terminate());
  }

  const forUser = (userId) => byUser.get(userId) ?? new Set();
  /** Open sockets of a user, counting those still in their handshake. */
  const connectionCount = (userId) => {
    const pending = opening.get(userId);
    if (pending?.size === 0) opening.delete(userId);
    return (pending?.size ?? 0) + forUser(userId).size;
  };

  return {
    /** Registers a hub method the clients invoke; `checks` clean its leading arguments in order. */
    method(name, checks, fn) {
      if (methods.has(name)) throw new Error(`hub method ${name} registered twice`);
      if (typeof checks === 'function') methods.set(name, { checks: [], fn: checks });
      else methods.set(name, { checks, fn });
    },
    onConnect(fn) {
      connectHooks.push(fn);
    },
    onDisconnect(fn) {
      disconnectHooks.push(fn);
    },
    sendToUser(userId, target, ...args) {
      for (const conn of forUser(userId)) sendRaw(conn, invocation(target, args));
    },
    sendToConnection(connectionId, target, ...args) {
      const conn = connections.get(connectionId);
      if (conn) sendRaw(conn, invocation(target, args));
    },
    sendToGroup(name, target, args, { exceptConnectionId } = {}) {
      for (const conn of groups.get(name) ?? []) if (conn.id !== exceptConnectionId) sendRaw(conn, invocation(target, args));
    },
    addToGroup(connectionId, name) {
      const conn = connections.get(connectionId);
      if (!conn) return;
      conn.groups.add(name);
      if (!groups.has(name)) groups.set(name, new Set());
      groups.get(name).add(conn);
    },
    removeFromGroup(connectionId, name) {
      const conn = connections.get(connectionId);
      conn?.groups.delete(name);
      groups.get(name)?.delete(conn);
      if (groups.get(name)?.size === 0) groups.delete(name);
    },
    /** Users with at least one open connection. */
    connectedUserIds: () => [...byUser.keys()],
    isConnected: (userId) => byUser.has(userId),
    connectionIdsOf: (userId) => [...forUser(userId)].map((c) => c.id),

    /** POST /hub/negotiate. */
    negotiate(req, res, url) {
      req.resume();
      if (req.method !== 'POST') return sendJson(res, 405, { error: 'Метод не поддерживается' });
      const user = userFromRequest(req, url);
      if (!user) return sendJson(res, 401, { error: 'Требуется авторизация' });
      if (connectionCount(user.id) >= limits.hubConnectionsPerUser) {
        return sendJson(res, 429, { error: 'Слишком много открытых подключений этого аккаунта' });
      }
      const now = Date.now();
      for (const [token, entry] of negotiated) if (entry.expires < now) negotiated.delete(token);
      const connectionToken = randomBytes(18).toString('base64url');
      negotiated.set(connectionToken, { userId: user.id, expires: now + NEGOTIATION_TTL_MS });
      sendJson(res, 200, {
        negotiateVersion: 1,
        connectionId: randomBytes(12).toString('base64url'),
        connectionToken,
        availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text'] }],
      });
    },

    /** HTTP upgrade on /hub. */
    upgrade(req, socket, head, url) {
      const origin = req.headers.origin;
      // The host's engine sends "Origin: null" for WebSockets opened by its stored pages; the bearer
      // token below is what admits a connection.
      if (typeof origin === 'string' && origin !== 'null' && !isAllowedOrigin(origin, ownOrigin())) return rejectUpgrade(socket, 403, 'Forbidden');
      const user = userFromRequest(req, url);
      if (!user) return rejectUpgrade(socket, 401, 'Unauthorized');
      if (connectionCount(user.id) >= limits.hubConnectionsPerUser) return rejectUpgrade(socket, 429, 'Too Many Requests');
      const id = url.searchParams.get('id');
      if (id !== null) {
        const entry = negotiated.get(id);
        negotiated.delete(id);
        if (!entry || entry.expires < Date.now() || entry.userId !== user.id) return rejectUpgrade(socket, 404, 'Not Found');
      }
      wss.handleUpgrade(req, socket, head, (ws) => {
        if (!opening.has(user.id)) opening.set(user.id, new Set());
        opening.get(user.id).add(ws);
        accept(ws, user.id);
      });
    },

    /** Tells every client the service is going away (they reconnect by their own policy) and closes. */
    async close() {
      for (const conn of [...connections.values()]) sendRaw(conn, { type: MessageType.Close, allowReconnect: true });
      const sockets = [...wss.clients];
      const closed = Promise.all(sockets.map((socket) => new Promise((resolve) => socket.once('close', resolve))));
      for (const socket of sockets) socket.close(1001);
      // A client that does not answer the close handshake in time is cut off.
      await Promise.race([closed, new Promise((resolve) => setTimeout(resolve, 500))]);
      for (const socket of wss.clients) socket.terminate();
      wss.close();
    },
  };
}
