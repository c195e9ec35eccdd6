// The page in the program's real window: its texts in both languages, light and dark, the
// document pane with pages of mixed sizes, stamps placed with real pointer input, and zoom
// from the keyboard, the wheel and the touchpad pinch. Screenshots are kept in
// SCREENSHOT_DIR for a person to look at.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession, waitFor } from '../../../shell/tests/window/driver.mjs';
import { programPid, webProcesses } from '../../../shell/tests/window/processes.mjs';
import { buildVersion, buildWebsiteHost } from './build_settings.mjs';
import { jpegPdf, longPdf, mixedPagesPdf } from './pdf_fixtures.mjs';

const binary = process.env.ZARTO_APP;
const shots = process.env.SCREENSHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });
const pixelsPerPoint = 96 / 72;
// [width, height] of the mixed document's pages as shown (the third is turned).
const shownSizes = [
  [595.28, 841.89],
  [612, 792],
  [841.89, 595.28],
  [200, 300],
];

async function openPage(env, fillHome = () => {}) {
  // A HOME of its own without certificates: the panel then settles on the install hint.
  const home = mkdtempSync(join(tmpdir(), 'zarto-page-home-'));
  fillHome(home);
  const page = await startSession(binary, { env: { ZARTO_PDF_NO_STATS: '1', HOME: home, ...env } });
  await page.waitForPage();
  const started = await page.execAsync(`const done = arguments[0];
    window.zartoTest.started.then(() => done('started'), (e) => done(String(e)));`);
  assert.equal(started, 'started');
  page.state = () => page.exec('return window.zartoTest.paneState()');
  page.show = async (pdf, placeable = true) => {
    const r = await page.execAsync(
      `const [b64, placeable, done] = arguments;
      window.zartoTest.showDocument(b64, placeable).then(() => done('shown'), (e) => done(String(e)));`,
      pdf.toString('base64'),
      placeable,
    );
    assert.equal(r, 'shown');
  };
  /** Waits for the `zoomed` event after `count` earlier ones, and returns the pane. */
  page.zoomedAfter = async (count) =>
    waitFor(
      async () => {
        const s = await page.state();
        return s.zoomedEvents > count && s;
      },
      { what: 'a completed render' },
    );
  return page;
}

const move = (x, y) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' });
const press = { type: 'pointerDown', button: 0 };
const release = { type: 'pointerUp', button: 0 };
const pointer = (page, steps) =>
  page.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }]);
const click = (page, x, y) => pointer(page, [move(x, y), press, release]);
/** Presses, moves in small steps (past the drag threshold), and releases. */
const drag = (page, [x0, y0], [x1, y1]) =>
  pointer(page, [
    move(x0, y0),
    press,
    ...[0.25, 0.5, 0.75, 1].map((f) => move(x0 + (x1 - x0) * f, y0 + (y1 - y0) * f)),
    release,
  ]);
const ctrlKey = (page, key) =>
  page.actions([
    {
      type: 'key',
      id: 'keys',
      actions: [
        { type: 'keyDown', value: '\uE009' },
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        { type: 'keyUp', value: '\uE009' },
      ],
    },
  ]);

/** The PDF point under a client point, on an unrotated page whose view box starts at 0 0. */
function pdfPoint(sheet, size, [x, y]) {
  const scale = sheet.width / size[0];
  return [(Math.round(x) - sheet.x) / scale, size[1] - (Math.round(y) - sheet.y) / scale];
}

function assertRect(actual, expected, what) {
  assert.equal(actual.length, 4, what);
  // The pointer lands on whole pixels; a pixel is under a point at these scales.
  actual.forEach((v, i) =>
    assert.ok(Math.abs(v - expected[i]) <= 0.02, `${what}: ${actual} vs ${expected.map((e) => e.toFixed(2))}`),
  );
}

/** Maps client points of the web view to screen points for xdotool: the view fills the window below its menu bar. */
async function screenPoint(page) {
  const rect = await page.windowRect();
  const top = rect.height - (await page.exec('return window.innerHeight'));
  return (x, y) => [String(Math.round(rect.x + x)), String(Math.round(rect.y + top + y))];
}

async function lastReport(page, count) {
  return waitFor(
    async () => {
      const s = await page.state();
      return s.reports.length >= count && s;
    },
    { what: `report ${count}` },
  );
}

describe('the page in Spanish, light', () => {
  let page;
  before(async () => {
    page = await openPage({ LANGUAGE: 'es_ES', LC_ALL: '', LANG: 'es_ES.UTF-8', GTK_THEME: 'Adwaita' });
  });
  after(() => page?.close());

  it('shows the panel and the empty pane in Spanish under the page policy', async () => {
    // The panel is first computed once the identities have been listed.
    await waitFor(() => page.exec(`return 'state' in document.getElementById('step-sign').dataset`), {
      what: 'the first panel',
    });
    const r = await page.exec(`const text = (id) => document.getElementById(id).textContent;
      return { lang: document.documentElement.lang, open: text('open-empty'), hint: text('hint'),
        website: text('website'), version: text('version'), grid: getComputedStyle(document.body).display,
        zoomLabel: document.getElementById('zoom-in').getAttribute('aria-label'),
        zoomOptions: [...document.getElementById('zoom').options].map((o) => [o.value, o.text]),
        zoomTitle: document.getElementById('zoom').title, zoomOutTitle: document.getElementById('zoom-out').title };`);
    assert.deepEqual(r, {
      lang: 'es',
      open: 'Abrir PDF…',
      hint: 'Importa tu certificado en Firefox o Chrome y vuelve a abrir la aplicación.',
      website: buildWebsiteHost,
      version: `Versión ${buildVersion}`,
      grid: 'grid',
      zoomLabel: 'Ampliar',
      zoomOptions: [
        ['fit', 'Ajustar (100 %)'],
        ['0.5', '50 %'],
        ['0.75', '75 %'],
        ['1', '100 %'],
        ['1.25', '125 %'],
        ['1.5', '150 %'],
        ['2', '200 %'],
        ['3', '300 %'],
        ['4', '400 %'],
      ],
      zoomTitle: 'Zoom (Ctrl+0 ajusta al ancho; Ctrl y la rueda del ratón amplía o reduce)',
      zoomOutTitle: 'Reducir (Ctrl+\u2212)',
    });
    if (shots) await page.screenshot(join(shots, 'es-light-empty.png'));
  });

  it('lays out pages of mixed sizes, the turned one included, each fitted to the width', async () => {
    await page.show(mixedPagesPdf());
    const s = await page.state();
    const width = await page.exec(`return document.getElementById('pages').clientWidth`);
    assert.equal(s.sheets.length, 4);
    s.sheets.forEach((sheet, i) => {
      const [w, h] = shownSizes[i];
      const scale = Math.min(width / w, 1.25 * pixelsPerPoint);
      assert.ok(
        Math.abs(sheet.width - w * scale) < 0.5 && Math.abs(sheet.height - h * scale) < 0.5,
        `page ${i + 1}: ${JSON.stringify(sheet)}`,
      );
      assert.equal(sheet.className, 'page placeable');
    });
    assert.ok(s.sheets[0].painted, 'the first page is painted');
    assert.equal(s.fitText, `Ajustar (${Math.round((width / 595.28 / pixelsPerPoint) * 100)} %)`);
    if (shots) await page.screenshot(join(shots, 'es-light-fit.png'));
  });

  it('places, moves, resizes, turns, copies and removes stamps by pointer', async () => {
    let s = await page.state();
    const a4 = shownSizes[0];
    const sheet = s.sheets[0];
    // A click places the default stamp centred on the point.
    const at = [sheet.x + 300, sheet.y + 300];
    await click(page, ...at);
    s = await lastReport(page, 1);
    let [x, y] = pdfPoint(sheet, a4, at);
    let rect = [x - 110, y - 33, x + 110, y + 33];
    assert.equal(s.reports[0].length, 1);
    assertRect(s.reports[0][0].rect, rect, 'clicked');
    assert.deepEqual(s.boxes[0].buttons, ['turn', 'all', 'remove']);

    // Dragging the box moves it by the pointer's displacement.
    const to = [at[0] + 60, at[1] + 120];
    await drag(page, at, to);
    s = await lastReport(page, 2);
    const [dx, dy] = [
      (Math.round(to[0]) - Math.round(at[0])) / (sheet.width / a4[0]),
      -(Math.round(to[1]) - Math.round(at[1])) / (sheet.width / a4[0]),
    ];
    rect = [rect[0] + dx, rect[1] + dy, rect[2] + dx, rect[3] + dy];
    assertRect(s.reports[1][0].rect, rect, 'moved');

    // The handle on the lower-right corner resizes: left and top stay.
    const box = s.boxes[0];
    const corner = [box.x + box.width, box.y + box.height];
    const stretched = [corner[0] + 80, corner[1] + 40];
    await drag(page, corner, stretched);
    s = await lastReport(page, 3);
    [x, y] = pdfPoint(sheet, a4, stretched);
    rect = [rect[0], y, x, rect[3]];
    assertRect(s.reports[2][0].rect, rect, 'resized');

    // Turning swaps width and height about the centre.
    const turn = await page.exec(`const b = document.querySelector('.signature-box .turn').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];`);
    await click(page, ...turn);
    s = await lastReport(page, 4);
    const [cx, cy] = [(rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2];
    const [hw, hh] = [(rect[3] - rect[1]) / 2, (rect[2] - rect[0]) / 2];
    rect = [cx - hw, cy - hh, cx + hw, cy + hh];
    assertRect(s.reports[3][0].rect, rect, 'turned');
    assert.equal(s.reports[3][0].vertical, true);

    // Copied to every page at the same offset from the lower-left corner, same size.
    const all = await page.exec(`const b = document.querySelector('.signature-box .all').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];`);
    await click(page, ...all);
    s = await lastReport(page, 5);
    const copies = s.reports[4];
    assert.deepEqual(
      copies.map((c) => [c.pageIndex, c.vertical]),
      [
        [0, true],
        [1, true],
        [2, true],
        [3, true],
      ],
    );
    const [w, h] = [rect[2] - rect[0], rect[3] - rect[1]];
    assertRect(copies[1].rect, [rect[0], rect[1], rect[0] + w, rect[1] + h], 'copied to Letter');
    // The small page is narrower than the offset allows: the right edge lies on its edge.
    assertRect(
      copies[3].rect,
      [
        Math.min(rect[0], 200 - w),
        Math.min(rect[1], 300 - h),
        Math.min(rect[0], 200 - w) + w,
        Math.min(rect[1], 300 - h) + h,
      ],
      'copied to the small page',
    );
    assert.equal(s.boxes.length, 4);

    // Removing the first page's stamp keeps the others in their order.
    const remove = await page.exec(`const b = document.querySelector('.signature-box .remove').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];`);
    await click(page, ...remove);
    s = await lastReport(page, 6);
    assert.deepEqual(
      s.reports[5].map((c) => c.pageIndex),
      [1, 2, 3],
    );

    // Drawing on the small page replaces its stamp in place; the drawn box grows to the
    // turned stamp's minimum of 24 × 80.
    await page.exec(`const v = document.getElementById('viewer'); v.scrollTop = v.scrollHeight;`);
    s = await page.state();
    const small = s.sheets[3];
    const from = [small.x + 40, small.y + 60];
    const till = [small.x + 120, small.y + 110];
    await drag(page, from, till);
    s = await lastReport(page, 7);
    const [p0, p1] = [pdfPoint(small, shownSizes[3], from), pdfPoint(small, shownSizes[3], till)];
    const [mx, my] = [(p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2];
    const width = Math.max(Math.abs(p1[0] - p0[0]), 24);
    assertRect(s.reports[6][2].rect, [mx - width / 2, my - 40, mx + width / 2, my + 40], 'drawn');
    assert.deepEqual(
      s.reports[6].map((c) => [c.pageIndex, c.vertical]),
      [
        [1, true],
        [2, true],
        [3, true],
      ],
    );
  });

  it('steps the zoom with Ctrl and plus, minus, equals and zero', async () => {
    let s = await page.state();
    const fit = s.zoom;
    const cases = [
      ['+', [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].find((l) => l > fit + 0.001)],
      ['=', null],
      ['-', null],
      ['0', 'fit'],
    ];
    let expected = fit;
    for (const [key, level] of cases) {
      const count = s.zoomedEvents;
      await ctrlKey(page, key);
      s = await page.zoomedAfter(count);
      if (key === '=') expected = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].find((l) => l > expected + 0.001);
      else if (key === '-') expected = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].findLast((l) => l < expected - 0.001);
      else expected = level === 'fit' ? fit : level;
      assert.ok(Math.abs(s.zoom - expected) < 0.001, `Ctrl+${key}: ${s.zoom} vs ${expected}`);
      assert.equal(s.zoomValue, level === 'fit' ? 'fit' : String(expected));
      assert.equal(s.fitText, `Ajustar (${Math.round(expected * 100)} %)`);
    }
  });

  it('renders every page at 200 %, the wide one scrolled to sideways', async () => {
    let s = await page.state();
    const count = s.zoomedEvents;
    await page.exec(
      `const zoom = document.getElementById('zoom'); zoom.value = '2'; zoom.dispatchEvent(new Event('change'));`,
    );
    s = await page.zoomedAfter(count);
    assert.equal(s.fitText, 'Ajustar (200 %)');
    s.sheets.forEach((sheet, i) => {
      assert.ok(
        Math.abs(sheet.width - shownSizes[i][0] * 2 * pixelsPerPoint) < 0.5,
        `page ${i + 1} width ${sheet.width}`,
      );
    });
    const scroll = await page.exec(
      `const v = document.getElementById('viewer'); return [v.scrollWidth, v.clientWidth];`,
    );
    assert.ok(scroll[0] > scroll[1], `a page wider than the pane overflows: ${scroll}`);
    // The stamp boxes follow at the new scale.
    assert.equal(s.boxes.length, 3);
    if (shots) await page.screenshot(join(shots, 'es-light-200.png'));
  });

  it('zooms with Ctrl and the wheel over the pages, one step a notch, never over the panel', async () => {
    await ctrlKey(page, '0');
    let s = await page.zoomedAfter((await page.state()).zoomedEvents - 1);
    const fit = s.zoom;
    const screen = await screenPoint(page);
    const wheel = (x, y, button) =>
      execFileSync('xdotool', ['mousemove', ...screen(x, y), 'keydown', 'ctrl', 'click', button, 'keyup', 'ctrl']);
    const panel = await page.exec(
      `const b = document.querySelector('.panel').getBoundingClientRect(); return [b.left + 20, b.top + 200];`,
    );
    let count = s.zoomedEvents;
    wheel(Math.round(panel[0]), Math.round(panel[1]), '4');
    wheel(300, 400, '5');
    s = await page.zoomedAfter(count);
    const down = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].findLast((l) => l < fit - 0.001);
    assert.ok(Math.abs(s.zoom - down) < 0.001, `wheel down over the pages zooms out: ${s.zoom}`);
    count = s.zoomedEvents;
    // A notch the other way starts a new burst at once, so it steps without a pause.
    wheel(300, 400, '4');
    s = await page.zoomedAfter(count);
    assert.ok(
      Math.abs(s.zoom - [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].find((l) => l > down + 0.001)) < 0.001,
      `wheel up zooms in: ${s.zoom}`,
    );
  });
});

describe('the page in English, dark', () => {
  let page;
  before(async () => {
    page = await openPage({ LANGUAGE: 'en_GB', LC_ALL: '', LANG: 'en_GB.UTF-8', GTK_THEME: 'Adwaita:dark' });
  });
  after(() => page?.close());

  it('shows the texts in English, the panel dark and the pages white', async () => {
    const r = await page.exec(`const text = (id) => document.getElementById(id).textContent;
      return { lang: document.documentElement.lang, open: text('open-empty'), step: text('open-step'),
        version: text('version'), zoomFit: document.getElementById('zoom').options[0].text };`);
    assert.deepEqual(r, {
      lang: 'en',
      open: 'Open PDF…',
      step: 'Open PDF…',
      version: `Version ${buildVersion}`,
      zoomFit: 'Fit (100 %)',
    });
    if (shots) await page.screenshot(join(shots, 'en-dark-empty.png'));
    await page.show(mixedPagesPdf());
    const colours = await page.exec(`const bg = (e) => getComputedStyle(e).backgroundColor;
      return { panel: bg(document.querySelector('.panel')), sheet: bg(document.querySelector('.page')),
        text: getComputedStyle(document.body).color };`);
    // rgb(…) in 0-255, or a mixed colour as color(srgb …) in 0-1.
    const lightness = (c) => {
      const parts = c
        .match(/[\d.]+/g)
        .slice(0, 3)
        .map(Number);
      return (parts.reduce((a, b) => a + b, 0) / 3) * (c.startsWith('color(') ? 255 : 1);
    };
    assert.ok(lightness(colours.panel) < 80, `the panel is dark: ${colours.panel}`);
    assert.ok(lightness(colours.text) > 180, `the text is light: ${colours.text}`);
    assert.equal(colours.sheet, 'rgb(255, 255, 255)');
    if (shots) await page.screenshot(join(shots, 'en-dark-fit.png'));
  });

  it('shows a read-only copy without stamp handling', async () => {
    await page.show(mixedPagesPdf(), false);
    let s = await page.state();
    await click(page, s.sheets[0].x + 200, s.sheets[0].y + 200);
    s = await page.state();
    assert.deepEqual([s.reports.length, s.boxes.length, s.sheets[0].className], [0, 0, 'page']);
  });
});

describe('a start in the dark theme', () => {
  // Each start is watched frame by frame from the moment its window is mapped until the page
  // is interactive: no frame may show the page area white under the dark theme.
  for (const start of [1, 2, 3]) {
    it(`shows no white frame (start ${start})`, async () => {
      const watch = spawn(process.env.FRAME_WATCH, ['Zarto PDF'], { stdio: ['pipe', 'pipe', 'inherit'] });
      let output = '';
      watch.stdout.on('data', (d) => (output += d));
      const ended = new Promise((done) => watch.on('close', done));
      let page;
      try {
        await waitFor(() => output.includes('ready'), { what: 'the frame watch' });
        page = await openPage({ LANGUAGE: 'en_GB', LC_ALL: '', LANG: 'en_GB.UTF-8', GTK_THEME: 'Adwaita:dark' });
        await waitFor(() => page.exec('return !document.body.hidden'), { what: 'the page shown' });
        // Two frames more: what the page shows now has reached the screen.
        await page.execAsync(
          'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
        );
      } finally {
        watch.stdin.end();
        await ended;
        await page?.close();
      }
      const [, frames, white, last] = output.match(/frames (\d+) white ([\d.]+) last ([\d.]+)/) ?? [];
      assert.ok(output.includes('shown') && Number(frames) >= 5, `frames watched: ${output}`);
      assert.ok(Number(white) < 0.2, `a frame was ${(Number(white) * 100).toFixed(1)} % white (${output.trim()})`);
      assert.ok(Number(last) < 0.05, `the page settled dark: ${output.trim()}`);
    });
  }
});

describe('the document pane', () => {
  let page;
  before(async () => {
    page = await openPage({ LANGUAGE: 'en_GB', LC_ALL: '', LANG: 'en_GB.UTF-8' });
  });
  after(() => page?.close());
  const canvases = () => page.exec(`return document.querySelectorAll('#pages .page > canvas').length`);

  it('paints only the pages near the visible area of a long document, more as it scrolls', async () => {
    await page.show(longPdf(400));
    let s = await page.state();
    assert.equal(s.sheets.length, 400);
    assert.ok(s.sheets[0].painted);
    // Scrolled to the middle: the pages there are painted, those at the start released.
    await page.exec(`const v = document.getElementById('viewer'); v.scrollTop = v.scrollHeight / 2;`);
    s = await waitFor(
      async () => {
        const now = await page.state();
        const visible = now.sheets.filter((sheet) => sheet.y + sheet.height > 0 && sheet.y < 860);
        return visible.length > 0 && visible.every((sheet) => sheet.painted) && !now.sheets[0].painted && now;
      },
      { what: 'the middle pages painted and the first released' },
    );
    const held = await canvases();
    assert.ok(held > 0 && held <= 16, `${held} page pictures held`);
  });

  // Without a render device OpenGL runs in software (Mesa's llvmpipe), and a decoded image
  // kept in its textures was read back through it at every draw: a scanned page's picture
  // took hundreds of milliseconds of the page's thread.
  it('paints a photographic page without software OpenGL where there is no render device', async (t) => {
    if (existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'))) {
      t.skip('this machine has a render device');
      return;
    }
    await page.show(jpegPdf());
    assert.ok((await page.state()).sheets[0].painted);
    const web = webProcesses(programPid(page.driverPid, binary));
    assert.ok(web.length > 0, 'the web process is found');
    const threads = web.flatMap((pid) =>
      readdirSync(`/proc/${pid}/task`).map((task) => readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()),
    );
    assert.deepEqual(
      threads.filter((name) => name.startsWith('llvmpipe')),
      [],
    );
  });

  it('empties the pane when a document fails to open', async () => {
    await page.show(mixedPagesPdf());
    const r = await page.execAsync(`const done = arguments[0];
      window.zartoTest.showBytes(new TextEncoder().encode('%PDF-1.7 this is no PDF')).then(() => done('opened'), (e) => done('failed'));`);
    assert.equal(r, 'failed');
    const s = await page.state();
    assert.deepEqual([s.sheets.length, s.boxes.length], [0, 0]);
  });

  it('completes only the newer of two quick zooms, and nothing that closing abandons', async () => {
    await page.show(mixedPagesPdf());
    let s = await page.state();
    let count = s.zoomedEvents;
    await page.execAsync(`const done = arguments[0];
      Promise.all([window.zartoTest.zoomTo(3), window.zartoTest.zoomTo(0.5)]).then(() => done());`);
    s = await page.state();
    assert.equal(s.zoomedEvents, count + 1);
    assert.equal(s.zoom, 0.5);
    count = s.zoomedEvents;
    await page.execAsync(`const done = arguments[0];
      const zoom = window.zartoTest.zoomTo(2);
      Promise.all([zoom, window.zartoTest.closeView()]).then(() => done());`);
    s = await page.state();
    assert.deepEqual([s.zoomedEvents, s.sheets.length], [count, 0]);
    await page.exec(`return window.zartoTest.zoomTo('fit')`);
  });

  it('draws a plain box where the stamp text does not fit, and the other stamps in full', async () => {
    // One word too wide for the smallest box's column even at the smallest font size.
    const stampText = { name: 'M'.repeat(30), date: '2026-03-05T08:07:03Z' };
    await page.exec(
      `window.zartoTest.setStampText({ name: arguments[0].name, date: new Date(arguments[0].date) })`,
      stampText,
    );
    await page.show(mixedPagesPdf());
    let s = await page.state();
    const sheet = s.sheets[0];
    await click(page, sheet.x + 300, sheet.y + 300);
    // A drag of a few pixels gives the smallest stamp, too small for the name.
    await drag(page, [sheet.x + 200, sheet.y + 600], [sheet.x + 210, sheet.y + 605]);
    s = await lastReport(page, 2);
    assert.deepEqual(
      s.reports[1].map((stamp) => stamp.pageIndex),
      [0],
    );
    const small = s.reports[1][0].rect;
    assert.ok(Math.abs(small[2] - small[0] - 80) < 0.02 && Math.abs(small[3] - small[1] - 24) < 0.02, `${small}`);
    const scale = sheet.width / shownSizes[0][0];
    const probe = await page.exec(`return window.stampProbe.draw(arguments[0])`, {
      w: 80 * scale,
      h: 24 * scale,
      scale,
      name: stampText.name,
      vertical: false,
    });
    assert.equal(probe.error?.name, 'StampColumnError', 'the name does not fit the smallest box');
    assert.ok(s.boxes[0].ink > 50, `the small box shows a plain drawing: ${s.boxes[0].ink}`);
    // A roomy stamp on another page is drawn in full.
    await page.exec(`const v = document.getElementById('viewer'); v.scrollTop = 0;`);
    await click(page, sheet.x + 300, sheet.y + 200);
    s = await lastReport(page, 3);
    assert.ok(s.boxes[0].ink > s.boxes[0].width * 2, `the moved stamp is drawn: ${s.boxes[0].ink}`);
    await page.exec('window.zartoTest.setStampText(null)');
  });

  it('zooms with a touchpad pinch put through GTK', async () => {
    let s = await page.state();
    const start = s.zoom;
    const expected = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4].reduce((best, l) =>
      Math.abs(Math.log(l / (start * 2.2))) < Math.abs(Math.log(best / (start * 2.2))) ? l : best,
    );
    const r = await page.invoke('shell:automation|pinch', { x: 300, y: 400, scales: [1.2, 1.6, 2.2] });
    assert.deepEqual(r, { ok: true, value: null });
    s = await waitFor(
      async () => {
        const now = await page.state();
        // The first option is renamed after the render that follows the pinch, so wait for it too.
        return (
          Math.abs(now.zoom - expected) < 0.001 &&
          now.zoomValue === String(expected) &&
          now.fitText === `Fit (${Math.round(expected * 100)} %)` &&
          now
        );
      },
      { what: `the pinch to reach ${expected}` },
    );
    // The page took the whole gesture: WebKit did not magnify the view as well.
    assert.equal(await page.exec('return window.visualViewport.scale'), 1);
  });

  it('outlines the pane while a file is dragged over the window', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'page-drag-'));
    const file = join(dir, 'contrato.pdf');
    writeFileSync(file, mixedPagesPdf());
    const source = spawn(process.env.DRAG_SOURCE, [file], { stdio: 'ignore' });
    try {
      await waitFor(
        () => {
          try {
            return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^drag source$'], {
              encoding: 'utf8',
            }).trim();
          } catch {
            return false;
          }
        },
        { what: 'the drag source window' },
      );
      const dropping = async (want) =>
        waitFor(async () => (await page.state()).dropping === want, { what: `the outline ${want ? 'shown' : 'gone'}` });
      const x = (...args) => execFileSync('xdotool', args);
      const screen = await screenPoint(page);
      x('mousemove', '60', '60', 'mousedown', '1');
      x('mousemove', '80', '70');
      x('mousemove', ...screen(300, 300));
      x('mousemove', ...screen(320, 320));
      await dropping(true);
      // Back over the source: the drag left the window.
      x('mousemove', '60', '60');
      await dropping(false);
      x('mouseup', '1');
    } finally {
      source.kill();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('a certificate database that cannot be read', () => {
  let page;
  before(async () => {
    page = await openPage({ LANGUAGE: 'en_GB', LC_ALL: '', LANG: 'en_GB.UTF-8' }, (home) => {
      mkdirSync(join(home, '.pki', 'nssdb'), { recursive: true });
      writeFileSync(join(home, '.pki', 'nssdb', 'cert9.db'), 'not a database');
    });
  });
  after(() => page?.close());

  it('shows the panel with the error where the certificates would be, and nothing to sign with', async () => {
    const failed = 'Could not read the certificates: opening the certificate database ';
    const hint = await waitFor(
      async () => {
        const text = await page.exec(`return document.getElementById('hint').textContent`);
        return text.startsWith(failed) && text;
      },
      { what: 'the failed listing' },
    );
    const r = await page.exec(`const select = document.getElementById('certificate');
      return { shown: document.body.getBoundingClientRect().height > 0, grid: getComputedStyle(document.body).display,
        options: [...select.options].map((o) => [o.text, o.disabled]), sign: document.getElementById('sign').disabled };`);
    assert.deepEqual(r, { shown: true, grid: 'grid', options: [[hint, true]], sign: true });
  });
});

// At twice the pixels of a CSS pixel, as on a high-density screen, so that the pixel ratio
// and the zoom are seen apart in what reaches the canvas.
describe("stamps drawn in the program's own engine", () => {
  let page;
  let ratio;
  before(async () => {
    page = await openPage({ LANGUAGE: 'es_ES', LC_ALL: '', LANG: 'es_ES.UTF-8', GDK_SCALE: '2' });
    ratio = await page.exec('return window.devicePixelRatio');
  });
  after(() => page?.close());
  const draw = (request) => page.exec('return window.stampProbe.draw(arguments[0])', request);
  const name = 'ANA GARCÍA LÓPEZ';

  it('draws the shared layout, its border and mark, at the zoom and pixel ratio', async () => {
    assert.equal(ratio, 2, 'GDK_SCALE=2 gives two device pixels a CSS pixel');
    // At 3 pixels a point the border covers the second pixel from the edge.
    const scale = 1.5;
    const [w, h] = [220 * scale, 66 * scale];
    const r = await draw({ w, h, scale, name, vertical: false });
    assert.equal(r.error, null);
    assert.deepEqual([r.width, r.height], [w * ratio, h * ratio]);
    // Each line at its place in the layout, in points scaled by the zoom and the pixel
    // ratio, with the page's y axis pointing up.
    const k = ratio * scale;
    assert.equal(r.filled.length, r.lines.length);
    r.filled.forEach((f, i) => {
      const line = r.lines[i];
      assert.deepEqual([f.text, f.fill], [line.text, '#000000']);
      // The engine may write the size with fewer digits.
      assert.match(f.font, /px Helvetica, Arial, sans-serif$/);
      assert.ok(Math.abs(parseFloat(f.font) - line.size) < 1e-4, `${f.font} vs ${line.size}`);
      // The canvas keeps its transform in single precision.
      const m = [k, 0, 0, k, k * line.x, ratio * h - k * line.y];
      f.m.forEach((v, j) => assert.ok(Math.abs(v - m[j]) < 1e-3, `${f.text}: ${f.m} vs ${m}`));
    });
    // Where lines break depends on the engine's Helvetica; the words and their order do not.
    const shown = r.filled.map((f) => f.text).join(' ');
    assert.ok(shown.startsWith(`${name} Firmado digitalmente por ${name} Fecha: 2026.03.05 `), shown);
    // The grey border on the left edge, and the light blue mark.
    assert.deepEqual(
      r.edge.slice(0, 3).map((c) => Math.round(c)),
      [179, 179, 179],
    );
    assert.ok(r.markBlue > 100, `${r.markBlue} mark pixels`);
  });

  it('turns a vertical stamp so that its text reads upwards', async () => {
    const r = await draw({ w: 66, h: 220, scale: 1, name, vertical: true });
    assert.equal(r.error, null);
    assert.deepEqual([r.width, r.height], [66 * ratio, 220 * ratio]);
    assert.equal(r.filled.length, r.lines.length);
    // The text's x axis points up the screen (device y decreasing).
    for (const f of r.filled) assert.ok(Math.abs(f.m[0]) < 1e-9 && f.m[1] < 0, `${f.text}: ${f.m}`);
  });

  it('draws letters that the PDF font cannot encode', async () => {
    const r = await draw({ w: 220, h: 66, scale: 1, name: 'ŐRI Борис', vertical: false });
    assert.equal(r.error, null);
    assert.ok(
      r.filled.some((f) => f.text.includes('Борис')),
      r.filled.map((f) => f.text).join(' | '),
    );
  });

  it('reports a box too small for the text and leaves the canvas sized and empty', async () => {
    const r = await draw({ w: 80, h: 24, scale: 1, name: 'M'.repeat(30), vertical: false });
    assert.deepEqual(r.error, {
      name: 'StampColumnError',
      message: 'a 37.1 x 20.2 pt column is too small for the signature text',
    });
    assert.deepEqual([r.width, r.height, r.inked, r.filled.length], [80 * ratio, 24 * ratio, 0, 0]);
  });

  it('leaves a sized, empty canvas without a stamp text, rounding half pixels up', async () => {
    const r = await draw({ w: 100.25, h: 30.25, scale: 1, name: null, vertical: false });
    assert.deepEqual(
      [r.error, r.width, r.height, r.inked],
      [null, Math.round(100.25 * ratio), Math.round(30.25 * ratio), 0],
    );
  });

  it('draws the preview as wide as its canvas is laid out', async () => {
    const r = await page.exec('return window.stampProbe.preview(330)');
    assert.deepEqual(
      { ...r, lines: r.lines >= 4 },
      {
        error: null,
        aspectRatio: '220 / 66',
        size: [330 * ratio, 99 * ratio],
        cssHeight: 99,
        lines: true,
      },
    );
  });

  it('leaves a preview canvas that is not laid out untouched', async () => {
    const r = await page.exec('return window.stampProbe.preview(null)');
    assert.deepEqual([r.error, r.size, r.lines], [null, [300, 150], 0]);
  });

  it('measures text at size 1 in the stamp font', async () => {
    for (const text of ['Firmado digitalmente por', "Fecha: 2026.03.05 09:07:03 +01'00'", '']) {
      const m = await page.exec('return window.stampProbe.measure(arguments[0])', text);
      // WebKit's hinted advances vary with the size by a percent or so; another font is far off.
      assert.ok(Math.abs(m.stamp - m.at60px) <= 0.02 * m.stamp, `${text}: ${m.stamp} vs ${m.at60px}`);
      assert.ok(text === '' ? m.stamp === 0 : m.stamp > 0.4 * text.length, `${text}: ${m.stamp}`);
    }
  });
});
