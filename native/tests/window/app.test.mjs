// The program itself in a real window: its page under the policy, the title, the
// commands it answers, the built-in commands it is granted, and PDF.js with the files it
// loads at run time.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startSession, waitFor } from '../../../shell/tests/window/driver.mjs';
import { confinement, programPid, webProcesses } from '../../../shell/tests/window/processes.mjs';
import { buildVersion } from './build_settings.mjs';
import { ccittPdf, cjkTextPdf, jpegPdf, jpxPdf } from './pdf_fixtures.mjs';

const binary = process.env.ZARTO_APP;

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

/** The program's visible windows named `name` exactly, by id. */
function windowsNamed(pid, name) {
  let ids;
  try {
    ids = xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  // The search's own name match also answered other windows of the program.
  return ids.filter((id) => {
    try {
      return xdotool('getwindowname', id).trim() === name;
    } catch {
      return false; // gone meanwhile
    }
  });
}

function windowTitles() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

describe('Zarto PDF window', () => {
  let page;
  before(async () => {
    // The page's languages come from the same list as the native menu's.
    page = await startSession(binary, { env: { LANGUAGE: 'es_ES:en_GB', LC_ALL: '', LANG: 'es_ES.UTF-8' } });
    await page.waitForPage();
    assert.equal(
      await page.execAsync(`const done = arguments[0];
        window.zartoTest.started.then(() => done('started'), (e) => done(String(e)));`),
      'started',
    );
  });
  after(() => page?.close());

  it('shows the page under its policy, titled "Zarto PDF"', async () => {
    // The style sheet applies only when the shell's nonce reached it.
    const state = await page.exec(`return { layout: getComputedStyle(document.body).display,
      footer: document.getElementById('version').textContent };`);
    assert.deepEqual(state, { layout: 'grid', footer: `Versión ${buildVersion}` });
    assert.ok(windowTitles().includes('Zarto PDF'), windowTitles().join(', '));
    if (process.env.SCREENSHOT) await page.screenshot(process.env.SCREENSHOT);
  });

  it('has the window class its desktop entry names, for the dock to show its name and icon', () => {
    const [id] = windowsNamed(programPid(page.driverPid, binary), 'Zarto PDF');
    assert.ok(id, 'the main window');
    const wmClass = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { encoding: 'utf8' });
    const entry = readFileSync(join(dirname(binary), 'com.zarto.pdf.desktop'), 'utf8');
    const startupClass = entry.match(/^StartupWMClass=(.*)$/m)?.[1];
    assert.equal(startupClass, 'zarto-pdf');
    assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${startupClass}", "${startupClass}"`);
  });

  it("shows the program's icon in its About window", async () => {
    const pid = programPid(page.driverPid, binary);
    const [main] = windowsNamed(pid, 'Zarto PDF');
    // The menu bar from the keyboard: its first menu, its first item (About).
    xdotool('windowfocus', '--sync', main, 'key', '--delay', '100', 'F10', 'Down', 'Return');
    const about = await waitFor(() => windowsNamed(pid, 'Acerca de Zarto PDF')[0], { what: 'the About window' });
    try {
      // The icon's blue (#1d4ed8) fills most of its 128 × 128 pixels; a missing-image sign has none.
      const blue = await waitFor(
        () => {
          const geometry = xdotool('getwindowgeometry', about);
          const [, x, y] = /Position: (\d+),(\d+)/.exec(geometry);
          const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry);
          const ppm = execFileSync(
            'import',
            ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'ppm:-'],
            { maxBuffer: 64 << 20 },
          );
          const header = ppm
            .subarray(0, 64)
            .toString('latin1')
            .match(/^P6\s+\d+\s+\d+\s+\d+\s/);
          let count = 0;
          for (let i = header[0].length; i + 2 < ppm.length; i += 3)
            if (Math.abs(ppm[i] - 29) + Math.abs(ppm[i + 1] - 78) + Math.abs(ppm[i + 2] - 216) < 30) count++;
          return count > 6000 && count;
        },
        { what: 'the icon in the About window' },
      );
      assert.ok(blue > 6000);
    } finally {
      xdotool('windowfocus', '--sync', about, 'key', 'Escape');
      await waitFor(() => windowsNamed(pid, 'Acerca de Zarto PDF').length === 0, { what: 'the About window to close' });
    }
  });

  it("offers the user's preferred languages to the page", async () => {
    // WebKit shows the page only the first of them.
    assert.deepEqual(await page.exec('return [navigator.language, navigator.languages[0]]'), ['es-ES', 'es-ES']);
  });

  it('answers version and platform, and refuses other names with a string', async () => {
    assert.deepEqual(await page.invoke('version'), { ok: true, value: buildVersion });
    assert.deepEqual(await page.invoke('platform'), { ok: true, value: 'linux' });
    for (const name of ['Version', 'version ', 'PLATFORM', 'pick-pdf', 'no_such_command']) {
      assert.deepEqual(await page.invoke(name), { ok: false, error: `command ${name} not found`, type: 'string' });
    }
  });

  it('may set the window title; other built-in commands are refused', async () => {
    assert.deepEqual(await page.invoke('shell:window|set_title', { title: 'contrato.pdf — Zarto PDF' }), {
      ok: true,
      value: null,
    });
    await waitFor(() => windowTitles().includes('contrato.pdf — Zarto PDF'), { what: 'the new title' });
    for (const name of ['shell:dialog|open', 'shell:opener|open_url', 'shell:window|close', 'shell:event|emit']) {
      const r = await page.invoke(name, {});
      assert.deepEqual(r, { ok: false, error: `${name} is not allowed in window main`, type: 'string' });
    }
  });

  it('reaches only its own files and the bridge', async () => {
    const r = await page.execAsync(`const done = arguments[0];
      const get = (url) => fetch(url).then((res) => res.status, () => 'blocked');
      Promise.all([get('pdfjs/cmaps/UniJIS-UCS2-H.bcmap'), get('no-such-file'), get('https://example.invalid/')]).then(done);`);
    assert.deepEqual(r, [200, 404, 'blocked']);
  });

  for (const [name, make] of [
    ['CCITT', ccittPdf],
    ['JPEG 2000', jpxPdf],
    ['JPEG', jpegPdf],
  ]) {
    it(`renders a ${name} scanned image with the embedded decoders`, async () => {
      const base64 = make().toString('base64');
      const r = await page.execAsync(
        `const [b64, done] = arguments;
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        window.zartoTest.renderFirstPage(bytes).then(done, (e) => done({ error: String(e) }));`,
        base64,
      );
      assert.equal(r.error, undefined);
      // The black rectangle covers 160 x 60 of the 200 x 100 page.
      assert.ok(r.inkPixels > 8000 && r.inkPixels < 11000, JSON.stringify(r));
    });
  }

  it('reads text in a predefined CJK encoding through the embedded character maps', async () => {
    const r = await page.execAsync(
      `const [b64, done] = arguments;
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      window.zartoTest.renderFirstPage(bytes).then(done, (e) => done({ error: String(e) }));`,
      cjkTextPdf().toString('base64'),
    );
    assert.equal(r.text, 'あい');
  });

  it('renders PDFs with its web process sandboxed', async () => {
    const pid = programPid(page.driverPid, binary);
    const web = webProcesses(pid);
    assert.ok(web.length > 0, 'a web process');
    for (const p of web) {
      const shut = confinement(p);
      assert.ok(shut.seccomp === 2 || shut.ownMounts, JSON.stringify(shut));
    }
    const r = await page.execAsync(
      `const [b64, done] = arguments;
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      window.zartoTest.renderFirstPage(bytes).then(done, (e) => done({ error: String(e) }));`,
      ccittPdf().toString('base64'),
    );
    assert.ok(r.inkPixels > 8000 && r.inkPixels < 11000, JSON.stringify(r));
  });
});
