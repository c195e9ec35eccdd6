// The command bridge, injected inline into the served page and admitted by its policy
// through its hash. The build fills in each placeholder value from the shell's own
// constants (tools/script_gen.cc) before the hash is taken, so page and shell agree. This
// leading comment is left out of the page.
//
// invoke(name, args, {headers}) posts to the bridge scheme. A byte container (ArrayBuffer,
// typed array or plain array) goes as the raw body, only the view's own bytes; anything
// else as JSON with typed arrays written as arrays of byte values. A Blob is never handed
// to fetch. A failed call rejects with the error text itself.
// A large raw body goes as parallel parts of one call (one fetch carries only so much per
// second), each naming the call, its index and the whole size: the shell joins them,
// answers the other parts with an empty acknowledgement and the call through the part
// that completes it.
// A large raw reply comes as a token naming a file the web-process extension reads into
// the page: the caller still gets an ArrayBuffer.
(() => {
  const endpoint = __FILL_ENDPOINT__;
  const partThreshold = __FILL_PART_THRESHOLD__;
  const partCount = __FILL_PART_COUNT__;
  const callIdHeader = __FILL_CALL_ID_HEADER__;
  const partHeader = __FILL_PART_HEADER__;
  const callSizeHeader = __FILL_CALL_SIZE_HEADER__;
  const partReceived = __FILL_PART_RECEIVED_TYPE__;
  const replyFile = __FILL_REPLY_FILE_TYPE__;
  const rawType = __FILL_RAW_TYPE__;
  const jsonType = __FILL_JSON_TYPE__;
  const takeReply = window[__FILL_TAKE_REPLY__];
  const viewBytes = (v) => new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v) || Array.isArray(v);
  const rawBytes = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : ArrayBuffer.isView(v) ? viewBytes(v) : Uint8Array.from(v);
  const replacer = (_key, v) =>
    v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : ArrayBuffer.isView(v) ? Array.from(viewBytes(v)) : v;
  const callId = () =>
    Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  async function post(url, headers, body) {
    try {
      return await fetch(url, { method: 'POST', headers, body });
    } catch (error) {
      throw 'the command bridge failed: ' + String((error && error.message) || error);
    }
  }
  async function postParts(url, headers, bytes) {
    const id = callId();
    const size = Math.ceil(bytes.length / partCount);
    const pending = [];
    for (let i = 0; i < partCount; i++) {
      // The engine copies a request's body as the request starts: each part is started in a
      // task of its own, so the window can draw between the copies of a large body.
      if (i > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      const partHeaders = new Headers(headers);
      partHeaders.set(callIdHeader, id);
      partHeaders.set(partHeader, i + '/' + partCount);
      partHeaders.set(callSizeHeader, String(bytes.length));
      const part = post(url, partHeaders, bytes.subarray(i * size, Math.min((i + 1) * size, bytes.length)));
      part.catch(() => {}); // taken by Promise.all below; not unhandled while the next part waits
      pending.push(part);
    }
    const responses = await Promise.all(pending);
    const reply = responses.find((r) => !r.ok) || responses.find((r) => r.headers.get('Content-Type') !== partReceived);
    if (!reply) throw 'the command bridge failed: no part of the call carried its reply';
    return reply;
  }
  async function invoke(name, args, options) {
    if (args === undefined || args === null) args = {};
    const raw = isBytes(args);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', raw ? rawType : jsonType);
    const url = endpoint + encodeURIComponent(name);
    const body = raw ? rawBytes(args) : JSON.stringify(args, replacer);
    const response =
      raw && body.length > partThreshold ? await postParts(url, headers, body) : await post(url, headers, body);
    if (response.ok && (response.headers.get('Content-Type') || '').startsWith(rawType)) {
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
})();
