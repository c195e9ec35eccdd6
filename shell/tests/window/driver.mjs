// Drives one of our own binaries through WebKitWebDriver (W3C WebDriver over HTTP): the
// real GTK window and web view, under Xvfb in CI. Shared by every real-window test.
import { execFileSync, spawn } from 'node:child_process';
import { lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/**
 * A desktop session's runtime folder for the programs under test when the environment has
 * none (a bare `ctest`). The first GTK program on a display starts the accessibility bus
 * with its socket there; without a runtime folder it would go into that program's HOME,
 * which a test removes, and the sandboxed web processes of every later program on the
 * display stop when the bus is gone. Kept across runs, as a session's folder is.
 */
function ensureRuntimeFolder() {
  if (process.env.XDG_RUNTIME_DIR) return;
  const folder = join(tmpdir(), `zarto-test-runtime-${process.getuid()}`);
  mkdirSync(folder, { mode: 0o700, recursive: true });
  // A predictable name in a shared folder: use it only when it is ours and private.
  const s = lstatSync(folder);
  if (!s.isDirectory() || s.uid !== process.getuid() || (s.mode & 0o077) !== 0)
    throw new Error(`${folder} is not a private folder of this user: remove it or set XDG_RUNTIME_DIR`);
  process.env.XDG_RUNTIME_DIR = folder;
}
ensureRuntimeFolder();

/**
 * The TCP port a process listens on, or null while it listens on none: its own sockets
 * matched with the kernel's table of listening ones. The driver binds port 0 itself, so
 * no port is picked here and given up before the driver takes it.
 */
function listeningPort(pid) {
  let inodes;
  try {
    inodes = new Set(
      readdirSync(`/proc/${pid}/fd`)
        .map((fd) => {
          try {
            return /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
          } catch {
            return undefined; // closed meanwhile
          }
        })
        .filter(Boolean),
    );
  } catch {
    return null; // not started yet, or gone
  }
  for (const table of ['tcp', 'tcp6']) {
    for (const line of readFileSync(`/proc/${pid}/net/${table}`, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      // local address, state (0A: listening), inode
      if (f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].split(':')[1], 16);
    }
  }
  return null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until `check()` returns a truthy value, polling; throws after `timeoutMs`. */
export async function waitFor(check, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

export async function startSession(binary, { args = ['--automation'], env = {} } = {}) {
  if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) throw new Error('no display: run under xvfb-run');
  const driver = spawn('WebKitWebDriver', ['--port=0'], {
    stdio: ['ignore', 'ignore', process.env.DRIVER_STDERR ? 'inherit' : 'pipe'],
    env: { ...process.env, ...env },
  });
  let driverErrors = '';
  driver.stderr?.on('data', (d) => (driverErrors += d));
  let exited = null;
  driver.on('exit', (code, signal) => (exited = signal ?? code));
  const port = await waitFor(
    () => {
      if (exited !== null) throw new Error(`WebKitWebDriver ended (${exited}) before it listened\n${driverErrors}`);
      return listeningPort(driver.pid);
    },
    { what: 'WebKitWebDriver to listen' },
  );
  const base = `http://127.0.0.1:${port}`;

  async function request(method, path, body) {
    const response = await fetch(base + path, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await response.json();
    if (!response.ok) {
      const v = json.value || {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error}: ${v.message}`);
    }
    return json.value;
  }

  await waitFor(
    async () => {
      try {
        return (await request('GET', '/status')).ready;
      } catch {
        return false;
      }
    },
    { what: 'WebKitWebDriver to start' },
  );
  let session;
  try {
    session = await request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
  } catch (error) {
    driver.kill();
    throw new Error(`${error.message}\n${driverErrors}`);
  }
  const s = `/session/${session.sessionId}`;

  const api = {
    /** The pid of WebKitWebDriver, whose child is the program. */
    driverPid: driver.pid,
    /** Runs `script` (a function body) in the page; `arguments` are `args`. */
    exec: (script, ...args) => request('POST', `${s}/execute/sync`, { script, args }),
    /** Like exec, with the last argument a callback that ends the script. */
    execAsync: (script, ...args) => request('POST', `${s}/execute/async`, { script, args }),
    /** Calls a command through the page's bridge; resolves to {ok, value} or {ok: false, error}. */
    invoke: (name, args, options) =>
      api.execAsync(
        `const [name, args, options, done] = arguments;
         window.__ZARTO_SHELL__.invoke(name, args, options).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error, type: typeof error }));`,
        name,
        args,
        options,
      ),
    /** W3C input actions: real pointer, key and wheel input through the web view. */
    actions: (sources) => request('POST', `${s}/actions`, { actions: sources }),
    releaseActions: () => request('DELETE', `${s}/actions`),
    windowRect: () => request('GET', `${s}/window/rect`),
    title: () => request('GET', `${s}/title`),
    url: () => request('GET', `${s}/url`),
    setTimeouts: (script) => request('POST', `${s}/timeouts`, { script }),
    windowHandles: () => request('GET', `${s}/window/handles`),
    switchTo: (handle) => request('POST', `${s}/window`, { handle }),
    async screenshot(path) {
      await writeFile(path, Buffer.from(await api.png(), 'base64'));
    },
    /**
     * The web view's picture as a base64 PNG, read off the X screen as the user sees it.
     * WebDriver's own screenshot waits for a compositing update, which never comes when the
     * program paints without compositing (see the shell's painting mode).
     */
    async png() {
      // Two frames: the page's latest change has been painted and handed to the window.
      await api.execAsync(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
      );
      const rect = await api.windowRect();
      const [width, height] = await api.exec('return [window.innerWidth, window.innerHeight]');
      // The view fills the window below its menu bar.
      const top = rect.y + rect.height - height;
      const png = execFileSync(
        'import',
        ['-silent', '-window', 'root', '-crop', `${width}x${height}+${rect.x}+${top}`, '+repage', 'png:-'],
        { maxBuffer: 64 * 1024 * 1024 },
      );
      return png.toString('base64');
    },
    waitForPage: () =>
      waitFor(() => api.exec('return document.readyState === "complete" && !!window.__ZARTO_SHELL__'), {
        what: 'the page to load',
      }),
    async close() {
      try {
        await request('DELETE', s);
      } catch {
        // the session may already be gone with its window
      }
      driver.kill();
    },
  };
  await api.setTimeouts(120000);
  return api;
}
