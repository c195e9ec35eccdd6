// The page-side bridge script as the build fills it in, run against a recording fetch: what
// it sends for JSON and raw calls, how it cuts a large body into the parts the shell
// expects, and how it reads each kind of reply.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.env.FILLED_SCRIPTS_DIR;
const bridgeScript = readFileSync(join(dir, 'bridge.js'), 'utf8');
const eventsScript = readFileSync(join(dir, 'events.js'), 'utf8');

// A window with the bridge (and the events script) installed; `answer(request)` makes each
// fetch's Response; every request is recorded with its body bytes.
function install(answer, takeReply) {
  const window = { __zartoTakeReply: takeReply };
  const requests = [];
  const fetch = async (url, init) => {
    const body = typeof init.body === 'string' ? new TextEncoder().encode(init.body) : new Uint8Array(init.body);
    const request = { url, method: init.method, headers: new Headers(init.headers), body };
    requests.push(request);
    return answer(request);
  };
  for (const script of [bridgeScript, eventsScript])
    new Function('window', 'fetch', 'Headers', 'crypto', script)(window, fetch, Headers, globalThis.crypto);
  return { shell: window.__ZARTO_SHELL__, requests };
}

const json = (value, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

describe('bridge script', () => {
  it('is filled in completely and carries nothing that would end its script element', () => {
    for (const script of [bridgeScript, eventsScript]) {
      assert.doesNotMatch(script, /__FILL_/);
      assert.doesNotMatch(script, /<\/script/i);
      assert.doesNotMatch(script, /^\/\//, 'the leading comment stays out of the page');
    }
  });

  it('posts JSON calls with typed arrays as byte values and rejects with the error text', async () => {
    const { shell, requests } = install((r) =>
      r.url.endsWith('/fail') ? json('it failed', 400) : json({ echoed: JSON.parse(new TextDecoder().decode(r.body)) }),
    );
    const value = await shell.invoke(
      'a b/c',
      { bytes: new Uint8Array([7, 1, 2, 9]).subarray(1, 3) },
      { headers: { 'x-extra': '1' } },
    );
    assert.deepEqual(value, { echoed: { bytes: [1, 2] } });
    assert.equal(requests[0].url, 'ipc://localhost/a%20b%2Fc');
    assert.equal(requests[0].method, 'POST');
    assert.equal(requests[0].headers.get('content-type'), 'application/json');
    assert.equal(requests[0].headers.get('x-extra'), '1');
    await assert.rejects(shell.invoke('fail'), (error) => error === 'it failed');
  });

  it('cuts a large raw body into parts that name the call, their index and the whole size', async () => {
    const size = 8 * 1024 * 1024 + 13;
    const data = new Uint8Array(size + 5);
    for (let i = 0; i < data.length; i++) data[i] = (i * 31) & 255;
    const body = data.subarray(5);
    const { shell, requests } = install((r) =>
      r.headers.get('x-shell-part') === '3/8'
        ? new Response(new Uint8Array([42]), { headers: { 'Content-Type': 'application/octet-stream' } })
        : new Response(null, { headers: { 'Content-Type': 'application/x-shell-part-received' } }),
    );
    const reply = await shell.invoke('digest', body);
    assert.deepEqual(Array.from(new Uint8Array(reply)), [42]);
    assert.equal(requests.length, 8);
    const share = Math.ceil(size / 8);
    const ids = new Set(requests.map((r) => r.headers.get('x-shell-call')));
    assert.equal(ids.size, 1);
    assert.match([...ids][0], /^[0-9a-f]{32}$/);
    const joined = new Uint8Array(size);
    for (const [i, r] of requests.entries()) {
      assert.equal(r.headers.get('x-shell-part'), `${i}/8`);
      assert.equal(r.headers.get('x-shell-size'), String(size));
      assert.equal(r.headers.get('content-type'), 'application/octet-stream');
      assert.equal(r.body.length, Math.min(share, size - i * share), `part ${i}`);
      joined.set(r.body, i * share);
    }
    assert.deepEqual(joined, body);
    // At the threshold a body still goes whole.
    const single = install(
      () => new Response(new Uint8Array(0), { headers: { 'Content-Type': 'application/octet-stream' } }),
    );
    await single.shell.invoke('sink', new Uint8Array(8 * 1024 * 1024));
    assert.equal(single.requests.length, 1);
    assert.equal(single.requests[0].headers.get('x-shell-part'), null);
  });

  it('takes a reply handed over through a file by its token, once', async () => {
    const taken = [];
    const { shell } = install(
      () =>
        new Response(JSON.stringify({ token: 'ab'.repeat(16) }), {
          headers: { 'Content-Type': 'application/x-shell-reply-file' },
        }),
      (token) => (taken.push(token), taken.length === 1 ? new Uint8Array([5, 6]) : null),
    );
    assert.deepEqual(Array.from(new Uint8Array(await shell.invoke('sized', { size: 2 }))), [5, 6]);
    assert.deepEqual(taken, ['ab'.repeat(16)]);
    await assert.rejects(
      shell.invoke('sized', { size: 2 }),
      (e) => e === 'the command bridge failed: the reply could not be taken',
    );
  });

  it('freezes the bridge object once the events script ran', () => {
    const { shell } = install(() => json(null));
    assert.ok(Object.isFrozen(shell));
    assert.deepEqual(Object.keys(shell).sort(), ['dispatch', 'invoke', 'listen', 'setTitle']);
  });
});
