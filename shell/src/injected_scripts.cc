// The shell's two scripts, injected inline into the served page and admitted by the policy
// through their hashes. Byte-exact: any change changes the hashes, which are computed from
// this text at start-up.
#include "webshell/policy.h"

namespace webshell {

namespace {

// The command bridge: invoke(name, args, {headers}) posts to the bridge scheme. A byte
// container (ArrayBuffer, typed array or plain array) goes as the raw body, only the view's
// own bytes; anything else as JSON with typed arrays written as arrays of byte values. A
// Blob is never handed to fetch. A failed call rejects with the error text itself.
// A large raw body goes as parallel parts of one call (one fetch carries only so much per
// second): the shell joins them, answers the other parts with an empty acknowledgement and
// the call through the part that completes it.
// A large raw reply comes as a token naming a file the web-process extension reads into
// the page (__zartoTakeReply): the caller still gets an ArrayBuffer.
constexpr const char* kBridgeScript = R"JS((() => {
  const endpoint = 'ipc://localhost/';
  const partThreshold = 8 * 1024 * 1024;
  const partCount = 8;
  const partReceived = 'application/x-shell-part-received';
  const replyFile = 'application/x-shell-reply-file';
  const takeReply = window.__zartoTakeReply;
  const viewBytes = (v) => new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v) || Array.isArray(v);
  const rawBytes = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : ArrayBuffer.isView(v) ? viewBytes(v) : Uint8Array.from(v);
  const replacer = (_key, v) =>
    v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : ArrayBuffer.isView(v) ? Array.from(viewBytes(v)) : v;
  const callId = () => Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  async function post(url, headers, body) {
    try {
      return await fetch(url, { method: 'POST', headers, body });
    } catch (error) {
      throw 'the command bridge failed: ' + String(error && error.message || error);
    }
  }
  async function postParts(url, headers, bytes) {
    const id = callId();
    const size = Math.ceil(bytes.length / partCount);
    const responses = await Promise.all(Array.from({ length: partCount }, (_, i) => {
      const partHeaders = new Headers(headers);
      partHeaders.set('x-shell-call', id);
      partHeaders.set('x-shell-part', i + '/' + partCount);
      return post(url, partHeaders, bytes.subarray(i * size, Math.min((i + 1) * size, bytes.length)));
    }));
    const reply = responses.find((r) => !r.ok) ||
      responses.find((r) => r.headers.get('Content-Type') !== partReceived);
    if (!reply) throw 'the command bridge failed: no part of the call carried its reply';
    return reply;
  }
  async function invoke(name, args, options) {
    if (args === undefined || args === null) args = {};
    const raw = isBytes(args);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', raw ? 'application/octet-stream' : 'application/json');
    const url = endpoint + encodeURIComponent(name);
    const body = raw ? rawBytes(args) : JSON.stringify(args, replacer);
    const response = raw && body.length > partThreshold ? await postParts(url, headers, body) : await post(url, headers, body);
    if (response.ok && (response.headers.get('Content-Type') || '').startsWith('application/octet-stream')) {
      return response.arrayBuffer();
    }
    if (response.ok && response.headers.get('Content-Type') === replyFile) {
      const { token } = await response.json();
      const bytes = typeof takeReply === 'function' ? takeReply(token) : null;
      if (!bytes) throw 'the command bridge failed: the reply could not be taken';
      return bytes.buffer;
    }
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }
  window.__ZARTO_SHELL__ = { invoke };
})();)JS";

// Events and the window: listen/unlisten through the shell's built-in commands, the
// dispatcher the native side calls with each event's JSON text, and setTitle.
constexpr const char* kEventsScript = R"JS((() => {
  const { invoke } = window.__ZARTO_SHELL__;
  const listeners = new Map();
  async function listen(event, handler) {
    const id = await invoke('shell:event|listen', { event });
    listeners.set(id, { event, handler });
    return async () => {
      if (listeners.delete(id)) await invoke('shell:event|unlisten', { event, id });
    };
  }
  function dispatch(event, payloadJson) {
    const payload = JSON.parse(payloadJson);
    for (const [id, listener] of listeners) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }
  const setTitle = (title) => invoke('shell:window|set_title', { title }).then(() => undefined);
  Object.defineProperty(window, '__ZARTO_SHELL__', {
    value: Object.freeze({ invoke, listen, setTitle, dispatch }),
    writable: false,
    configurable: false,
  });
})();)JS";

}  // namespace

const std::vector<std::string>& injected_scripts() {
  static const std::vector<std::string> scripts{kBridgeScript, kEventsScript};
  return scripts;
}

}  // namespace webshell
