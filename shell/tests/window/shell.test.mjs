// The window shell in a real window: the test program's page, its policy, the bridge in
// both directions, events and built-in commands.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession, waitFor } from './driver.mjs';

const binary = process.env.SHELL_TEST_APP;
// Each step's own limit, well above its time on a loaded machine, so that a stuck step fails
// by its name instead of the whole file running into its limit.
const stepLimit = { timeout: 60_000 };
const startLimit = { timeout: 90_000 };

describe('window shell', () => {
  let page;
  before(async () => {
    page = await startSession(binary);
    await page.waitForPage();
  }, startLimit);
  after(() => page?.close(), stepLimit);

  it('enforces the policy: nonced style applies, inline script and style without nonce do not', stepLimit, async () => {
    const state = await page.exec(`return {
      styled: getComputedStyle(document.getElementById('styled')).color,
      unstyled: getComputedStyle(document.getElementById('unstyled')).color,
      inline: window.inlineScriptRan === true,
      module: window.firstScriptRan === true,
      evalBlocked: (() => { try { return eval('1') !== 1; } catch (e) { return true; } })(),
    }`);
    assert.deepEqual(state, {
      styled: 'rgb(0, 128, 0)',
      unstyled: 'rgb(0, 0, 0)',
      inline: false,
      module: true,
      evalBlocked: true,
    });
  });

  it('carries JSON both ways and typed arrays as arrays of byte values', stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const bytes = new Uint8Array([9, 0, 1, 2, 255, 7]).subarray(1, 5);
      window.__ZARTO_SHELL__.invoke('echo', { a: 'ñ\\u2028"', n: 1.5, b: bytes, ab: new Uint8Array([3]).buffer, nested: [null, true] })
        .then(done, (e) => done({ error: e }));`);
    assert.deepEqual(r, { a: 'ñ\u2028"', n: 1.5, b: [0, 1, 2, 255], ab: [3], nested: [null, true] });
  });

  it("sends byte containers as the raw body, only the view's own bytes, and answers raw bytes", stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const shell = window.__ZARTO_SHELL__;
      const view = new Uint8Array([9, 9, 1, 2, 3, 9]).subarray(2, 5);
      Promise.all([
        shell.invoke('echo', view),
        shell.invoke('echo', [4, 5]),
        shell.invoke('echo', new Uint8Array(0).buffer),
        shell.invoke('sized', { size: 0 }),
      ]).then((replies) => done(replies.map((r) => [r instanceof ArrayBuffer, Array.from(new Uint8Array(r))])), (e) => done(String(e)));`);
    assert.deepEqual(r, [
      [true, [1, 2, 3]],
      [true, [4, 5]],
      [true, []],
      [true, []],
    ]);
  });

  it('passes request headers to the command', stepLimit, async () => {
    const r = await page.invoke('headers', [1], { headers: { 'x-signed-suffix': 'firmado' } });
    assert.equal(r.ok, true);
    assert.equal(r.value['x-signed-suffix'], 'firmado');
    assert.equal(r.value['content-type'], 'application/octet-stream');
  });

  it('rejects with the plain error string', stepLimit, async () => {
    const cases = [
      ['fail', {}, 'it failed: "quoted"'],
      ['no_such_command', {}, 'command no_such_command not found'],
      ['Echo', {}, 'command Echo not found'],
      ['bytes', {}, 'command bytes is missing the argument data'],
      ['bytes', { data: 'x' }, 'command bytes: argument data must be an array of byte values, not a string'],
      ['bytes', { data: [1, 256] }, 'command bytes: argument data[1] is 256, not a byte value from 0 to 255'],
      ['bytes', { data: [0.5] }, 'command bytes: argument data[0] is 0.5, not an integer'],
      ['bytes', [1, 2], 'command bytes reads the argument data but was called with a raw body'],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await page.invoke(name, args), { ok: false, error, type: 'string' }, name);
    }
  });

  it('matches replies to overlapping calls', stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const shell = window.__ZARTO_SHELL__;
      const order = [];
      Promise.all([400, 10, 200].map((ms) => shell.invoke('delay', { ms }).then((v) => { order.push(v); return v; })))
        .then((values) => done({ values, order }));`);
    assert.deepEqual(r, { values: [400, 10, 200], order: [10, 200, 400] });
  });

  it('carries 50 MB raw bodies both ways intact', stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const size = 50 * 1024 * 1024;
      const data = new Uint8Array(size);
      for (let i = 0; i < size; i++) data[i] = (i * 7 + (i >> 13)) & 255;
      const shell = window.__ZARTO_SHELL__;
      (async () => {
        const back = new Uint8Array(await shell.invoke('echo', data));
        let same = back.length === size;
        for (let i = 0; same && i < size; i++) same = back[i] === data[i];
        const made = new Uint8Array(await shell.invoke('sized', { size }));
        let right = made.length === size;
        for (let i = 0; right && i < size; i++) right = made[i] === i % 251;
        return { same, right };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(r, { same: true, right: true });
  });

  it(
    'answers with the whole of an open file, a small one in the reply and a large one through a reply file',
    stepLimit,
    async () => {
      const r = await page.execAsync(`const done = arguments[0];
      const shell = window.__ZARTO_SHELL__;
      (async () => {
        const results = [];
        for (const size of [1000, 9 << 20]) {
          const response = await fetch('ipc://localhost/sized_file', {
            method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ size }),
          });
          const type = response.headers.get('Content-Type');
          // A reply file is taken, as the bridge would, so that none is left behind.
          if (type !== 'application/octet-stream') window.__zartoTakeReply((await response.json()).token);
          const made = new Uint8Array(await shell.invoke('sized_file', { size }));
          let right = made.length === size;
          for (let i = 0; right && i < size; i++) right = made[i] === i % 251;
          results.push({ size, type, right });
        }
        return results;
      })().then(done, (e) => done(String(e)));`);
      assert.deepEqual(r, [
        { size: 1000, type: 'application/octet-stream', right: true },
        { size: 9 << 20, type: 'application/x-shell-reply-file', right: true },
      ]);
    },
  );

  it('hands a large reply over through a file taken once; the taker refuses any other name', stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const take = window.__zartoTakeReply;
      (async () => {
        const response = await fetch('ipc://localhost/sized', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ size: 9 << 20 }),
        });
        const type = response.headers.get('Content-Type');
        const { token } = await response.json();
        const bytes = take(token);
        const first = bytes && bytes.length === (9 << 20) && bytes[300] === 300 % 251;
        // Only the length of what a refusal let through: the bytes themselves are far too
        // many to hand back through the driver.
        const refused = [token, token.toUpperCase(), '../../../../../../../etc/passwd', '/etc/passwd',
          '0123456789abcdef0123456789abcdef', token + '0', '', '.', '..', '0123456789abcdef/123456789abcdef']
          .map((t) => take(t)?.length ?? null);
        return { type, first, refused };
      })().then(done, (e) => done(String(e)));`);
    assert.deepEqual(r, { type: 'application/x-shell-reply-file', first: true, refused: Array(10).fill(null) });
  });

  it('sends large raw bodies in parts that reach the command whole, with its own headers only', stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const shell = window.__ZARTO_SHELL__;
      const fnv = (bytes) => {
        let h = 2166136261;
        for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
        return h;
      };
      (async () => {
        const out = [];
        // Just over the part threshold (uneven last part), and a view into a larger buffer.
        const whole = new Uint8Array(20 * 1024 * 1024 + 7);
        for (let i = 0; i < whole.length; i++) whole[i] = (i * 31 + (i >> 11)) & 255;
        for (const data of [whole.subarray(0, 8 * 1024 * 1024 + 13), whole.subarray(5)]) {
          const got = await shell.invoke('digest', data);
          out.push({ got, want: { length: data.length, hash: fnv(data), raw: true } });
        }
        const headers = await shell.invoke('headers', whole, { headers: { 'x-signed-suffix': 'firmado' } });
        return { out, headers };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(typeof r, 'object', String(r));
    for (const { got, want } of r.out) assert.deepEqual(got, want);
    assert.equal(r.headers['x-signed-suffix'], 'firmado');
    assert.equal(r.headers['content-type'], 'application/octet-stream');
    assert.deepEqual(
      Object.keys(r.headers).filter((k) => k.startsWith('x-shell-')),
      [],
    );
  });

  it('refuses a malformed part of a call with an error string', stepLimit, async () => {
    const r = await page.execAsync(`const done = arguments[0];
      fetch('ipc://localhost/digest', { method: 'POST', body: new Uint8Array(3),
        headers: { 'Content-Type': 'application/octet-stream', 'x-shell-call': 'abc', 'x-shell-part': '2/2' } })
        .then(async (r) => done({ status: r.status, error: await r.json() }), (e) => done(String(e)));`);
    assert.deepEqual(r, { status: 400, error: 'the part index must be below the number of parts' });
  });

  it('delivers events to listeners with awkward payloads intact, and not after unlisten', stepLimit, async () => {
    const payload = { path: '/tmp/a "quoted" \\ back\nslash\u2028line\u2029\'single\'</script>', n: [1, null] };
    // Events arrive in the order they were sent: a marker event sent last tells when the
    // ones before it have been delivered.
    const r = await page.execAsync(
      `const [payload, done] = arguments;
      const shell = window.__ZARTO_SHELL__;
      const got = [];
      let marks = 0;
      let woken = () => undefined;
      const marked = (n) => new Promise((resolve) => {
        woken = () => marks >= n && resolve();
        woken();
      });
      (async () => {
        await shell.listen('marker-event', () => { marks++; woken(); });
        const unlisten = await shell.listen('test-event', (e) => got.push(e.payload));
        await shell.invoke('emit', { event: 'test-event', payload });
        await shell.invoke('emit', { event: 'other-event', payload: 1 });
        await shell.invoke('emit', { event: 'marker-event', payload: 1 });
        await marked(1);
        await unlisten();
        await shell.invoke('emit', { event: 'test-event', payload: 'after' });
        await shell.invoke('emit', { event: 'marker-event', payload: 2 });
        await marked(2);
        return got;
      })().then(done, (e) => done(String(e)));`,
      payload,
    );
    assert.deepEqual(r, [payload]);
  });

  it('refuses event names outside the allowed characters', stepLimit, async () => {
    const r = await page.invoke('shell:event|listen', { event: 'a b' });
    assert.equal(r.ok, false);
    assert.match(r.error, /may hold only letters, digits/);
  });

  it('sets the title from the main window and refuses other built-in commands', stepLimit, async () => {
    assert.deepEqual(await page.invoke('shell:window|set_title', { title: 'Nuevo — título' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await page.invoke('window_title'), { ok: true, value: 'Nuevo — título' });
    for (const name of ['shell:dialog|open', 'shell:window|close', 'shell:event|emit', 'shell:opener|open_url']) {
      assert.deepEqual(await page.invoke(name, {}), {
        ok: false,
        error: `${name} is not allowed in window main`,
        type: 'string',
      });
    }
  });

  it('refuses built-in commands from a window with another label', stepLimit, async () => {
    assert.deepEqual(await page.invoke('open_window', { label: 'other' }), { ok: true, value: null });
    const handles = await waitFor(
      async () => {
        const h = await page.windowHandles();
        return h.length === 2 && h;
      },
      { what: 'the second window' },
    );
    const current = await page.exec('return document.title');
    for (const handle of handles) {
      await page.switchTo(handle);
      await page.waitForPage();
      const r = await page.invoke('shell:window|set_title', { title: 'x' });
      const label = await page.invoke('echo', {}); // program commands still work in any window
      assert.equal(label.ok, true);
      if (!r.ok) {
        assert.equal(r.error, 'shell:window|set_title is not allowed in window other');
        return;
      }
    }
    assert.fail(`no window refused the title (first title ${current})`);
  });

  it('never navigates away from its own pages', stepLimit, async () => {
    const before = await page.url();
    // WebKit itself keeps the page from a local file; a web address is the shell's to refuse.
    await page.exec(`location.href = 'file:///etc/hostname'`);
    const away = 'https://example.invalid/';
    await page.exec(`location.href = '${away}'`);
    // The shell decides while it is asked: once asked, the navigation was let through or not.
    const navigations = await waitFor(
      async () => {
        const { value } = await page.invoke('navigations');
        return value.asked.includes(away) && value;
      },
      { what: 'the shell to be asked about the navigation' },
    );
    assert.ok(!navigations.allowed.includes(away), JSON.stringify(navigations));
    // The shell makes no window for the page: the call answers null at once.
    assert.equal(await page.exec(`return window.open('https://example.invalid/', '_blank')`), null);
    assert.equal(await page.url(), before);
  });
});

describe('files dragged onto the window', () => {
  let source;
  const dir = mkdtempSync(join(tmpdir(), 'shell-drag-'));
  const file = join(dir, 'contrato "firmado" ñ.pdf');
  writeFileSync(file, '%PDF-1.7\n');
  let page;
  before(async () => {
    page = await startSession(binary, { args: ['--automation', '--beside-drag-source'] });
    await page.waitForPage();
    source = spawn(process.env.DRAG_SOURCE, [file], { stdio: ['ignore', 'pipe', 'inherit'] });
    let printed = '';
    source.stdout.on('data', (d) => (printed += d));
    await waitFor(() => printed.includes('ready'), { what: 'the drag source' });
  }, startLimit);
  after(() => {
    source?.kill();
    return page?.close();
  }, stepLimit);

  it('are announced to the page and handed to the program, and the view stays', stepLimit, async () => {
    const url = await page.url();
    // Listening only once the shell has taken every listener: a notice before that is lost.
    const listening = await page.execAsync(`const done = arguments[0];
      window.dragNotices = [];
      Promise.all(['shell:drag-enter', 'shell:drag-over', 'shell:drag-drop', 'shell:drag-leave'].map((name) =>
        window.__ZARTO_SHELL__.listen(name, (e) => window.dragNotices.push([e.event, e.payload]))))
        .then(() => done(true), (e) => done(String(e)));`);
    assert.equal(listening, true);
    // Press on the source window (0,0 120x120), move onto the web view (window at x 200), release.
    execFileSync('xdotool', [
      'mousemove',
      '60',
      '60',
      'mousedown',
      '1',
      'sleep',
      '0.2',
      'mousemove',
      '80',
      '70',
      'sleep',
      '0.2',
      'mousemove',
      '300',
      '150',
      'sleep',
      '0.2',
      'mousemove',
      '320',
      '160',
      'sleep',
      '0.3',
      'mouseup',
      '1',
    ]);
    const notices = await waitFor(
      async () => {
        const n = await page.exec('return window.dragNotices');
        return n.some(([event]) => event === 'shell:drag-drop') && n;
      },
      { what: 'the drop notice' },
    );
    const events = notices.map(([event]) => event);
    assert.equal(events[0], 'shell:drag-enter');
    assert.equal(events.at(-1), 'shell:drag-drop');
    assert.ok(!events.includes('shell:drag-leave'), events.join(', '));
    assert.deepEqual(notices[0][1].paths, [file]);
    assert.deepEqual(notices.at(-1)[1].paths, [file]);
    assert.equal(typeof notices.at(-1)[1].position.x, 'number');
    assert.deepEqual(await page.invoke('dropped'), { ok: true, value: [file] });
    assert.equal(await page.url(), url);
  });
});
