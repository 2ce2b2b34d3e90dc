// Injected at document creation into the main frame of every page the host shows. Only pages of the
// application's own origin get the bridge object; any other page gets nothing.
(function () {
  'use strict';
  if (location.protocol !== 'zorvane:' || location.host !== 'app' || window !== window.top) return;
  if (window.__ZORVANE_HOST__) return;

  const QWebChannel = (function () {
    const module = {};
    /*QWEBCHANNEL_JS*/
    return module.exports ? module.exports.QWebChannel : QWebChannel;
  })();

  const config = /*ZORVANE_CONFIG*/;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  const queued = [];
  let host = null;
  let nextCall = 1;
  let nextChannel = 1;

  function bytesFromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function decode(kind, payload) {
    return kind === 'bytes' ? bytesFromBase64(payload) : JSON.parse(payload);
  }

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = function () {};
      this.onclose = null;
      channels.set(this.id, this);
    }
    toJSON() {
      return { __zorvaneChannel__: this.id };
    }
  }

  function send(callId, command, argsJson) {
    if (host) host.invoke(callId, command, argsJson);
    else queued.push([callId, command, argsJson]);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let json;
      try {
        json = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject('command ' + command + ': arguments cannot be sent: ' + (e && e.message ? e.message : e));
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      send(id, String(command), json === undefined ? 'null' : json);
    });
  }

  function listen(name, callback) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return function () {
      const set = listeners.get(name);
      if (set) set.delete(callback);
    };
  }

  Object.defineProperty(window, '__ZORVANE_CONFIG__', { value: Object.freeze(config) });
  Object.defineProperty(window, '__ZORVANE_HOST__', {
    value: Object.freeze({ invoke: invoke, Channel: Channel, listen: listen }),
  });

  new QWebChannel(qt.webChannelTransport, function (webChannel) {
    host = webChannel.objects.zorvaneHost;
    host.resolved.connect(function (callId, kind, payload) {
      const call = pending.get(callId);
      if (!call) return;
      pending.delete(callId);
      if (kind === 'error') call.reject(payload);
      else call.resolve(decode(kind, payload));
    });
    host.channelMessage.connect(function (channelId, kind, payload) {
      const channel = channels.get(channelId);
      if (!channel) return;
      // The host let go of it (its stream ended): nothing more will come.
      if (kind === 'closed') {
        channels.delete(channelId);
        if (typeof channel.onclose === 'function') channel.onclose();
      } else if (typeof channel.onmessage === 'function') channel.onmessage(decode(kind, payload));
    });
    host.hostEvent.connect(function (name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      const value = payload ? JSON.parse(payload) : null;
      set.forEach(function (callback) {
        try {
          callback(value);
        } catch (e) {
          console.error(e);
        }
      });
    });
    queued.splice(0).forEach(function (call) {
      host.invoke(call[0], call[1], call[2]);
    });
  });
})();
