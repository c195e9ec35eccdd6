// The shell under attack from its own page and from the outside: the web process in its
// sandbox, bridge input that is too deep, too large or never finished, and the reply
// folder after the program was ended.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession, waitFor } from './driver.mjs';
import { alive, confinement, mappedFiles, programPid, residentMiB, webProcesses } from './processes.mjs';

const binary = process.env.SHELL_TEST_APP;
const MiB = 1024 * 1024;
// Each step's own limit, well above its time on a loaded machine, so that a stuck step fails
// by its name instead of the whole file running into its limit.
const stepLimit = { timeout: 120_000 };
const startLimit = { timeout: 90_000 };

// The reply folders of the program `pid` (the shell makes them in the temporary folder
// when the sandbox is on and XDG_RUNTIME_DIR is not set, as under the tests).
const replyBase = () => process.env.XDG_RUNTIME_DIR || tmpdir();
const replyFolders = (pid) =>
  readdirSync(replyBase())
    .filter((n) => n.startsWith(`zarto-replies-${pid}-`))
    .map((n) => join(replyBase(), n));

async function started(args, env = {}) {
  const page = await startSession(binary, { args: ['--automation', ...args], env });
  await page.waitForPage();
  const pid = await waitFor(() => programPid(page.driverPid, binary), { what: 'the program process' });
  return { page, pid };
}

describe('the web process', () => {
  let page, pid;
  before(async () => ({ page, pid } = await started([])), startLimit);
  after(() => page?.close(), stepLimit);

  it(
    'runs sandboxed and still takes a 50 MB raw reply through the reply folder, which it leaves empty',
    stepLimit,
    async () => {
      const [web] = await waitFor(() => webProcesses(pid).length > 0 && webProcesses(pid), { what: 'the web process' });
      const shut = confinement(web);
      assert.ok(shut.seccomp === 2 || shut.ownMounts, JSON.stringify(shut));
      const [folder] = replyFolders(pid);
      assert.ok(folder, 'the reply folder');
      const size = 50 * MiB;
      const r = await page.execAsync(
        `const [size, done] = arguments;
      (async () => {
        const response = await fetch('ipc://localhost/sized', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ size }),
        });
        const type = response.headers.get('Content-Type');
        const bytes = window.__zartoTakeReply((await response.json()).token);
        let right = !!bytes && bytes.length === size;
        for (let i = 0; right && i < size; i += 4093) right = bytes[i] === i % 251;
        return { type, right };
      })().then(done, (e) => done(String(e)));`,
        size,
      );
      assert.deepEqual(r, { type: 'application/x-shell-reply-file', right: true });
      // The web process may not remove what it read: the shell does, once it was closed. What
      // stays is the folder with the copy of the extension that WebKit loads.
      await waitFor(() => readdirSync(folder).join() === 'extension', { what: 'the taken reply file to go' });
    },
  );
});

describe('bridge abuse', () => {
  const budget = 64 * MiB;
  let page, pid;
  before(
    async () => ({ page, pid } = await started(['--part-budget', String(budget), '--part-silence-ms', '8000'])),
    startLimit,
  );
  after(() => page?.close(), stepLimit);

  // Posts parts of calls straight to the bridge, side by side, as a page that does not
  // follow the rules: each [id, part, size, length]; the answers in the same order.
  const postParts = (parts) =>
    page.execAsync(
      `const [parts, done] = arguments;
      Promise.all(parts.map(([id, part, size, length]) => fetch('ipc://localhost/digest', { method: 'POST',
        body: new Uint8Array(length), headers: { 'Content-Type': 'application/octet-stream', 'x-shell-call': id,
          'x-shell-part': part, 'x-shell-size': String(size) } })
        .then(async (r) => ({ status: r.status, type: r.headers.get('Content-Type'), text: await r.text() }))))
        .then(done, (e) => done(String(e)));`,
      parts,
    );
  const postPart = async (...part) => (await postParts([part]))[0];

  it('answers each case with a clear text, keeps memory bounded and serves the next calls', stepLimit, async (t) => {
    const figures = [];
    const measure = (what, from) => {
      const now = residentMiB(pid);
      figures.push(`${what}: ${from.toFixed(0)} -> ${now.toFixed(0)} MiB`);
      return now - from;
    };

    const start = residentMiB(pid);
    // JSON nested 400,000 levels deep, and JSON longer than a mebibyte, to a command that
    // echoes its arguments.
    let before = start;
    const refusals = await page.execAsync(`const done = arguments[0];
      const post = (body) => fetch('ipc://localhost/echo', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
        .then(async (r) => ({ status: r.status, error: await r.json() }));
      Promise.all([post('['.repeat(4e5) + ']'.repeat(4e5)), post(JSON.stringify({ a: 'x'.repeat(1 << 20) }))])
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(refusals, [
      { status: 400, error: "the call's arguments are nested deeper than 64 levels" },
      { status: 400, error: 'the JSON arguments of a call may hold at most 1048576 bytes' },
    ]);
    assert.ok(measure('4e5-deep JSON and 1 MiB of JSON', before) < 64, figures.join('; '));

    // A part far larger than its share of the announced size.
    before = residentMiB(pid);
    const long = await postPart('toolong', '0/2', 16, 64 * MiB);
    assert.deepEqual(long, {
      status: 400,
      type: 'application/json',
      text: JSON.stringify('a part of a call is longer than announced'),
    });
    measure('a 64 MiB part announced as 8 bytes', before);

    // Calls in parts left unfinished: each announces 8 MiB and sends 7 of its 8 parts, until
    // the budget is spent; the next one is refused.
    before = residentMiB(pid);
    const abandoned = [];
    for (let call = 0; call < budget / (8 * MiB); call++)
      for (let part = 0; part < 7; part++) abandoned.push([`abandoned${call}`, `${part}/8`, 8 * MiB, MiB]);
    for (const r of await postParts(abandoned))
      assert.equal(r.type, 'application/x-shell-part-received', JSON.stringify(r));
    const refused = await postPart('onemore', '0/8', 8 * MiB, MiB);
    assert.deepEqual(refused, {
      status: 400,
      type: 'application/json',
      text: JSON.stringify(`the calls in parts of this page would hold more than ${budget} bytes together`),
    });
    assert.ok(measure('abandoned calls up to the budget', before) < budget / MiB + 48, figures.join('; '));

    // Small calls go on at once; a large one as soon as the silent calls were dropped.
    assert.deepEqual(await page.invoke('echo', { still: 'here' }), { ok: true, value: { still: 'here' } });
    const large = await waitFor(
      async () => {
        const r = await page.execAsync(`const done = arguments[0];
        window.__ZARTO_SHELL__.invoke('digest', new Uint8Array(20 * 1024 * 1024)).then((v) => done(v), (e) => done({ error: e }));`);
        return !r.error && r;
      },
      { what: 'a large call to go through after the silence', timeoutMs: 20000, intervalMs: 500 },
    );
    assert.equal(large.length, 20 * MiB);
    measure('from the start to after the silent calls were dropped and a 20 MiB call went through', start);
    t.diagnostic(`program memory: ${figures.join('; ')}`);
  });
});

describe('reply folders', () => {
  it('go with the program on SIGTERM, and after SIGKILL at the next start', stepLimit, async () => {
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      const { page, pid } = await started([]);
      const folders = replyFolders(pid);
      assert.equal(folders.length, 1, signal);
      process.kill(pid, signal);
      await waitFor(() => !alive(pid), { what: `the program to end on ${signal}` });
      await page.close();
      if (signal === 'SIGTERM') {
        assert.equal(existsSync(folders[0]), false, 'removed on SIGTERM');
        continue;
      }
      assert.equal(existsSync(folders[0]), true, 'a killed program cannot remove its folder');
      // Until its parent reaps it, a killed program stays in the process table and still
      // counts as running for the next start's check.
      await waitFor(() => !existsSync(`/proc/${pid}`), { what: 'the killed program to be reaped' });
      const next = await started([]);
      try {
        assert.equal(existsSync(folders[0]), false, 'removed by the next start');
        assert.equal(replyFolders(next.pid).length, 1);
      } finally {
        await next.page.close();
      }
    }
  });

  it(
    'of a run that is gone go at the next start even when its process id names a running process',
    stepLimit,
    async () => {
      // As a killed run leaves it once its process id has been given to another process: here
      // the test's own, which holds no reply folder.
      const left = join(replyBase(), `zarto-replies-${process.pid}-reused`);
      mkdirSync(left, { mode: 0o700 });
      writeFileSync(join(left, '0123456789abcdef0123456789abcdef'), 'a reply never taken');
      const { page } = await started([]);
      try {
        assert.equal(existsSync(left), false);
      } finally {
        await page.close();
      }
    },
  );
  it(
    'of a run that is gone go at the next start, whatever another user made first in the shared temporary folder',
    stepLimit,
    async () => {
      // Without XDG_RUNTIME_DIR the folders go into the temporary folder, which every user
      // may write to; the lock taken around their clean-up lies in a folder of the user's own.
      const uid = process.getuid();
      const cases = [
        // The lock file under the name a start used to take, made first by another user.
        {
          name: 'a lock file of another user',
          plant: (shared) => {
            const file = join(shared, `zarto-replies-${uid}.lock`);
            writeFileSync(file, '', { mode: 0o644 });
            if (uid === 0) chownSync(file, 4242, 4242);
          },
          cleaned: true,
        },
        // A lock folder the program must not trust: it then cleans nothing up rather than lock
        // in a folder someone else may change.
        ...(uid === 0
          ? [{ name: 'a lock folder of another user', lockFolder: { owner: 4242, mode: 0o700 }, cleaned: false }]
          : []),
        { name: 'a lock folder others may enter', lockFolder: { owner: uid, mode: 0o755 }, cleaned: false },
      ];
      for (const c of cases) {
        const shared = mkdtempSync(join(tmpdir(), 'zarto-shared-'));
        chmodSync(shared, 0o1777);
        const home = mkdtempSync(join(tmpdir(), 'zarto-home-'));
        const lockFolder = join(home, '.cache', 'zarto-replies');
        try {
          c.plant?.(shared);
          if (c.lockFolder) {
            mkdirSync(lockFolder, { recursive: true, mode: c.lockFolder.mode });
            chmodSync(lockFolder, c.lockFolder.mode);
            chownSync(lockFolder, c.lockFolder.owner, c.lockFolder.owner);
          }
          const left = join(shared, `zarto-replies-${process.pid}-gone00`);
          mkdirSync(left, { mode: 0o700 });
          writeFileSync(join(left, '0123456789abcdef0123456789abcdef'), 'a reply never taken');
          // No accessibility bus either: its socket would go into this HOME.
          const { page } = await started([], {
            XDG_RUNTIME_DIR: undefined,
            XDG_CACHE_HOME: undefined,
            TMPDIR: shared,
            HOME: home,
            NO_AT_BRIDGE: '1',
          });
          try {
            assert.equal(existsSync(left), !c.cleaned, c.name);
            const lock = statSync(lockFolder);
            if (c.cleaned) assert.deepEqual({ uid: lock.uid, mode: lock.mode & 0o777 }, { uid, mode: 0o700 }, c.name);
            else assert.equal(existsSync(join(lockFolder, 'lock')), false, c.name);
          } finally {
            await page.close();
          }
        } finally {
          rmSync(shared, { recursive: true, force: true });
          rmSync(home, { recursive: true, force: true });
        }
      }
    },
  );
});
