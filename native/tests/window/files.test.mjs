// The program's window, menu and file commands in a real window under Xvfb: the size and
// place of the window, the native dialogs answered with the keyboard, files written and
// refused, the file manager reached over a private session bus, a real pointer drag, the
// menu's keys and the page's own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession, waitFor } from '../../../shell/tests/window/driver.mjs';
import { buildVersion } from './build_settings.mjs';
import { privateBus, startFileManager, startHelper } from './session_bus.mjs';

const binary = process.env.ZARTO_APP;
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();

function windowGeometry(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
  };
}

function programWindows() {
  let ids = [];
  try {
    ids = xdo('search', '--onlyvisible', '--class', 'zarto-pdf').split('\n').filter(Boolean);
  } catch {
    return []; // none yet
  }
  const windows = [];
  for (const id of ids) {
    try {
      windows.push({ id, name: xdo('getwindowname', id), ...windowGeometry(id) });
    } catch {
      // gone meanwhile (GTK's short-lived helper windows)
    }
  }
  return windows;
}

const mainWindow = () =>
  waitFor(() => programWindows().find((w) => w.name === 'Zarto PDF'), { what: 'the main window' });

// The file chooser: the program's one other large window.
const fileDialog = () =>
  waitFor(() => programWindows().find((w) => w.name !== 'Zarto PDF' && w.width > 300 && w.height > 200), {
    what: 'the file dialog',
  });

const dialogGone = () =>
  waitFor(() => !programWindows().some((w) => w.name !== 'Zarto PDF' && w.width > 300), {
    what: 'the dialog to close',
  });

// Types a path into the open dialog's location entry and accepts it.
async function answerOpenDialog(path) {
  const dialog = await fileDialog();
  xdo('windowfocus', '--sync', dialog.id);
  xdo('key', '--delay', '150', 'ctrl+l', 'ctrl+a');
  xdo('type', '--delay', '20', path);
  // The entry completes names as they are typed; it settles before Return counts.
  xdo('sleep', '0.5', 'key', 'Return');
  await dialogGone();
}

// The save dialog's name field has the focus and the proposed name: Return alone takes
// the proposal, else `path` is typed over it.
async function answerSaveDialog(path) {
  const dialog = await fileDialog();
  xdo('windowfocus', '--sync', dialog.id);
  if (path) {
    xdo('key', '--delay', '150', 'ctrl+a');
    xdo('type', '--delay', '20', path);
  }
  xdo('sleep', '0.5', 'key', 'Return');
  return dialog;
}

async function cancelDialog() {
  const dialog = await fileDialog();
  xdo('windowfocus', '--sync', dialog.id);
  xdo('key', 'Escape');
  await dialogGone();
}

// The page's bridge sends a byte container as the raw body.
function invokeRaw(page, name, bytes, headers) {
  return page.execAsync(
    `const [name, bytes, headers, done] = arguments;
     window.__ZARTO_SHELL__.invoke(name, new Uint8Array(bytes), { headers }).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    name,
    Array.from(bytes),
    headers,
  );
}

async function readPdf(page, path) {
  return page.execAsync(
    `const [path, done] = arguments;
     window.__ZARTO_SHELL__.invoke('read_pdf', { path }).then(
       (value) => done({ ok: true, bytes: Array.from(new Uint8Array(value)) }), (error) => done({ ok: false, error }));`,
    path,
  );
}

// A home, an opener that only notes what it was asked to open (the default application
// for web addresses, PDFs and folders) and a private session bus.
async function isolatedDesktop() {
  const root = mkdtempSync(join(tmpdir(), 'zarto-files-'));
  for (const d of ['home', 'data/applications', 'config']) mkdirSync(join(root, d), { recursive: true });
  const opened = join(root, 'opened.txt');
  const opener = join(root, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'application/pdf', 'inode/directory'];
  writeFileSync(
    join(root, 'data/applications/zarto-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Opener\nExec=${opener} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(root, 'config/mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=zarto-test-opener.desktop`).join('\n')}\n`,
  );
  const bus = await privateBus();
  const env = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CURRENT_DESKTOP: '',
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    GSETTINGS_BACKEND: 'keyfile',
    LANGUAGE: 'en_GB',
    LC_ALL: '',
    LANG: 'en_GB.UTF-8',
  };
  const openedLines = () => {
    try {
      return readFileSync(opened, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  return { root, env, bus, openedLines };
}

describe('the main window and the file commands', () => {
  let page;
  let desktop;
  let fileManager;
  let docs;
  const pdf = Buffer.from('%PDF-1.7\n% a document\n%%EOF\n');
  const signed = Buffer.concat([pdf, Buffer.from('% signed\n%%EOF\n')]);

  before(async () => {
    desktop = await isolatedDesktop();
    fileManager = await startFileManager(desktop.bus.address);
    docs = join(desktop.root, 'docs');
    mkdirSync(docs);
    writeFileSync(join(docs, 'contrato.pdf'), pdf);
    page = await startSession(binary, { env: desktop.env });
    await page.waitForPage();
  });
  after(async () => {
    await page?.close();
    fileManager?.stop();
    desktop?.bus.stop();
    rmSync(desktop.root, { recursive: true, force: true });
  });

  it('opens 1100 x 860 centred on the screen, at least 720 x 480', async () => {
    // Xvfb's screen is 1600 x 1000 and has no panels: all of it is the work area.
    const w = await mainWindow();
    assert.deepEqual({ x: w.x, y: w.y, width: w.width, height: w.height }, { x: 242, y: 50, width: 1100, height: 860 });
    const hints = execFileSync('xprop', ['-id', w.id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
    assert.match(hints, /minimum size: 720 by 480/);
  });

  it('serves every command and refuses names near them', async () => {
    const answered = {
      version: { ok: true, value: buildVersion },
      platform: { ok: true, value: 'linux' },
      read_pdf: { ok: false, error: 'no PDF was picked or dropped to read' },
      accept_pdf: { ok: false, error: 'x.pdf is not the PDF last read' },
      save_pdf: { ok: false, error: 'save_pdf expects the PDF as a raw body' },
      open_file: { ok: false, error: 'the signed PDF has not been saved' },
      reveal_file: { ok: false, error: 'the signed PDF has not been saved' },
      timestamp: { ok: false, error: 'timestamp expects the request as a raw body' },
      track: { ok: false, error: 'command track is missing the argument event' },
      sign_signed_attributes: {
        ok: false,
        error: 'command sign_signed_attributes is missing the argument certificate',
      },
    };
    const args = { read_pdf: { path: 'x.pdf' }, accept_pdf: { path: 'x.pdf' } };
    for (const [name, expected] of Object.entries(answered)) {
      const r = await page.invoke(name, args[name] ?? {});
      assert.deepEqual({ ok: r.ok, ...(r.ok ? { value: r.value } : { error: r.error }) }, expected, name);
    }
    // The web pages go to the default application for web addresses.
    for (const name of ['open_website', 'open_downloads', 'open_install_guide']) {
      assert.deepEqual(await page.invoke(name, {}), { ok: true, value: null }, name);
    }
    await waitFor(() => desktop.openedLines().length === 3, { what: 'the three web pages' });
    // No identities in an empty home; no update server on the test build's loopback port.
    assert.deepEqual(await page.invoke('identities', {}), { ok: true, value: [] });
    const newer = await page.invoke('newer_version', {});
    assert.ok(newer.ok || !/not found/.test(newer.error), JSON.stringify(newer));
    for (const name of ['Read_pdf', 'read_pdf ', 'pick-pdf', 'savePdf', 'accept_PDF', 'reveal_files', 'open-file']) {
      assert.deepEqual(await page.invoke(name, {}), { ok: false, error: `command ${name} not found`, type: 'string' });
    }
  });

  it('opens a PDF chosen by typing its path in the open dialog', async () => {
    const path = join(docs, 'contrato.pdf');
    // Not awaited yet: the dialog is answered meanwhile.
    const picked = page.invoke('pick_pdf');
    await answerOpenDialog(path);
    assert.deepEqual(await picked, { ok: true, value: path });
    const read = await readPdf(page, path);
    assert.deepEqual(read, { ok: true, bytes: Array.from(pdf) });
    assert.deepEqual(await page.invoke('accept_pdf', { path }), { ok: true, value: null });
  });

  it('saves a byte-identical copy under the proposed name beside the open file, and shows it', async () => {
    const out = join(docs, 'contrato-signed.pdf');
    const saved = invokeRaw(page, 'save_pdf', signed, { 'x-signed-suffix': '-signed' });
    await answerSaveDialog(null);
    await dialogGone();
    assert.deepEqual(await saved, { ok: true, value: out });
    assert.deepEqual(readFileSync(out), signed);
    assert.deepEqual(await page.invoke('reveal_file'), { ok: true, value: null });
    await waitFor(() => fileManager.lines.includes(`ShowItems file://${out}`), { what: 'the file manager call' });
    assert.deepEqual(await page.invoke('open_file'), { ok: true, value: null });
    // GIO hands a local file to a %u handler as its path.
    await waitFor(() => [out, `file://${out}`].includes(desktop.openedLines().at(-1)), {
      what: `the saved copy to open (opened: ${desktop.openedLines().join(', ')})`,
    });
  });

  it('keeps the earlier copy when the save dialog is cancelled', async () => {
    const out = join(docs, 'contrato-signed.pdf');
    const saved = invokeRaw(page, 'save_pdf', Buffer.from('other'), { 'x-signed-suffix': '-signed' });
    await cancelDialog();
    assert.deepEqual(await saved, { ok: true, value: null });
    assert.deepEqual(readFileSync(out), signed);
    const before = fileManager.lines.length;
    assert.deepEqual(await page.invoke('reveal_file'), { ok: true, value: null });
    await waitFor(() => fileManager.lines.length > before, { what: 'the file manager call' });
    assert.equal(fileManager.lines.at(-1), `ShowItems file://${out}`);
  });

  it('leaves the file it would replace whole when the disk fills half way', async (t) => {
    const small = join(desktop.root, 'small');
    mkdirSync(small);
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', small], { stdio: 'ignore' });
    } catch {
      t.skip('mounting a small tmpfs needs root');
      return;
    }
    try {
      const target = join(small, 'contrato-signed.pdf');
      const original = Buffer.alloc(40 * 1024, 'o');
      writeFileSync(target, original);
      const saved = invokeRaw(page, 'save_pdf', Buffer.alloc(48 * 1024, 'n'), { 'x-signed-suffix': '-signed' });
      const dialog = await answerSaveDialog(target);
      // GTK asks before replacing; its default answer replaces.
      const question = await waitFor(
        () => programWindows().find((w) => w.name !== 'Zarto PDF' && w.id !== dialog.id && w.width > 100),
        { what: 'the question about replacing' },
      );
      xdo('windowfocus', '--sync', question.id);
      xdo('key', 'Return');
      const r = await saved;
      assert.deepEqual(r, { ok: false, error: `writing ${target} failed: No space left on device` });
      assert.deepEqual(readFileSync(target), original);
      assert.deepEqual(execFileSync('ls', ['-A', small], { encoding: 'utf8' }), 'contrato-signed.pdf\n');
    } finally {
      await dialogGone().catch(() => {});
      execFileSync('umount', [small]);
    }
  });

  it("opens the saved copy's folder when no file manager is on the bus", async () => {
    fileManager.stop();
    await waitFor(() => fileManager.child.exitCode !== null || fileManager.child.signalCode !== null, {
      what: 'the file manager to end',
    });
    assert.deepEqual(await page.invoke('reveal_file'), { ok: true, value: null });
    await waitFor(() => [docs, `file://${docs}`].includes(desktop.openedLines().at(-1)), {
      what: `the folder to open (opened: ${desktop.openedLines().join(', ')})`,
    });
  });

  it('tells the page about the first PDF of a real drag and stays on its page', async () => {
    const dropped = join(desktop.root, 'dropped');
    mkdirSync(dropped);
    const files = ['notes.txt', 'b.PDF', 'c.pdf'].map((n) => join(dropped, n));
    for (const f of files) writeFileSync(f, '%PDF-1.4\n');
    const url = await page.url();
    await page.exec(`window.seenDrops = [];
      window.__ZARTO_SHELL__.listen('pdf-dropped', (e) => window.seenDrops.push(e.payload));`);
    const source = startHelper(process.env.DRAG_SOURCE, files);
    try {
      await waitFor(() => source.lines.includes('ready'), { what: 'the drag source' });
      // Press on the source (0,0 120x120), move onto the web view, release.
      xdo(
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
        '600',
        '400',
        'sleep',
        '0.2',
        'mousemove',
        '620',
        '420',
        'sleep',
        '0.3',
        'mouseup',
        '1',
      );
      const seen = await waitFor(
        async () => {
          const s = await page.exec('return window.seenDrops');
          return s.length > 0 && s;
        },
        { what: 'pdf-dropped' },
      );
      assert.deepEqual(seen, [files[1]]);
      assert.equal(await page.url(), url);
    } finally {
      source.stop();
    }
  });

  // Last of these tests: GTK writes its list of recent files a quarter second after a change,
  // and the tests since the last dialog take longer than that.
  it("records in the home neither the files it opened and saved nor its dialogs' state", () => {
    const read = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : '');
    assert.doesNotMatch(read(join(desktop.root, 'data', 'recently-used.xbel')), /contrato/);
    // The session's settings store is a key file here (GSETTINGS_BACKEND), dconf on a desktop.
    assert.doesNotMatch(read(join(desktop.root, 'config', 'glib-2.0', 'settings', 'keyfile')), /file-chooser/);
  });
});

describe('the menu and the keys', () => {
  let page;
  let desktop;
  before(async () => {
    desktop = await isolatedDesktop();
    page = await startSession(binary, { env: { ...desktop.env, LANGUAGE: 'es_ES', LANG: 'es_ES.UTF-8' } });
    await page.waitForPage();
    await page.exec(`window.seenMenu = []; window.seenKeys = [];
      window.__ZARTO_SHELL__.listen('menu', (e) => window.seenMenu.push(e.payload));
      document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key.length === 1) window.seenKeys.push(e.key); });`);
  });
  after(async () => {
    await page?.close();
    desktop?.bus.stop();
    rmSync(desktop.root, { recursive: true, force: true });
  });

  it('sends "open" for Ctrl+O and "new" for Ctrl+N, and leaves the zoom keys to the page', async () => {
    const w = await mainWindow();
    xdo('mousemove', String(w.x + 500), String(w.y + 400), 'click', '1');
    xdo('windowfocus', '--sync', w.id);
    // Ctrl+O last: the page answers "open" with the open dialog, which then takes the keys.
    xdo('key', '--delay', '100', 'ctrl+n', 'ctrl+plus', 'ctrl+minus', 'ctrl+0', 'ctrl+o');
    const menu = await waitFor(
      async () => {
        const m = await page.exec('return window.seenMenu');
        return m.length >= 2 && m;
      },
      { what: 'the menu events' },
    );
    assert.deepEqual(menu, ['new', 'open']);
    await cancelDialog();
    const keys = await waitFor(
      async () => {
        const k = await page.exec('return window.seenKeys');
        return k.length >= 3 && k;
      },
      { what: 'the zoom keys' },
    );
    assert.deepEqual(keys, ['+', '-', '0']);
  });

  it('sends "open" for Archivo > Abrir… chosen in the Spanish menu bar', async () => {
    const w = await mainWindow();
    xdo('windowfocus', '--sync', w.id);
    // F10 opens the first menu; Right goes on to Archivo; Down selects Nuevo, then Abrir….
    xdo('key', '--delay', '200', 'F10', 'Right', 'Down', 'Down', 'Return');
    const menu = await waitFor(
      async () => {
        const m = await page.exec('return window.seenMenu');
        return m.length >= 3 && m;
      },
      { what: 'the menu event' },
    );
    assert.equal(menu[2], 'open');
    await cancelDialog();
  });
});
