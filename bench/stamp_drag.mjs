// Dragging a stamp in the program's real window (test build, driven by WebKitWebDriver, the
// pointer moved by xdotool as a mouse would): a 1,000-page document with a stamp on every
// page, one of them moved and then resized with a pointer step every 8 ms.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/stamp_drag.mjs [binary ...] [--runs=N]
//
// For each drag it prints the page's script per pointer move (from the first listener to the
// last, which includes everything the view does for the move), how long each move waited
// before its turn (a slow handler makes the moves queue and the box trail the pointer), the
// share of moves whose box was in place at the next frame, the longest gap between frames,
// and how long after the pointer stopped the box reached the pointer's place. Also timed:
// the copy to every page, and one change of the stamp text (the panel gives a new one after
// every change of the stamps). The binary defaults to build-test/native/zarto-pdf; with
// several (copies of other test builds beside it) every run measures each in turn.
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { basename, resolve } from 'node:path';
import { startSession, waitFor } from '../shell/tests/window/driver.mjs';
import { longPdf } from '../native/tests/window/pdf_fixtures.mjs';

const options = process.argv.slice(2);
const runs = Number(options.find((o) => o.startsWith('--runs='))?.slice(7) ?? 1);
const binaries = options.filter((o) => !o.startsWith('--')).map((b) => resolve(b));
if (binaries.length === 0) binaries.push(resolve('build-test/native/zarto-pdf'));
const pages = 1000;
const steps = 150;
const stepMs = 8;

const xdo = (...args) => execFileSync('xdotool', args.map(String));

/** Client points of the web view to screen points: the view fills the window below its menu bar. */
async function screenMapper(page) {
  const rect = await page.windowRect();
  const top = rect.height - (await page.exec('return window.innerHeight'));
  return (x, y) => [Math.round(rect.x + x), Math.round(rect.y + top + y)];
}

/** Records every pointer move's script time and wait, and at each frame where the box is. */
const instrument = `
  window.pointerAt = null;
  window.addEventListener('pointermove', (e) => { window.pointerAt = e.clientX + ',' + e.clientY; }, true);
  const box = () => document.querySelector('#pages .page .signature-box');
  const log = { moves: [], frames: [], last: null };
  window.dragLog = log;
  let current = null;
  window.addEventListener('pointermove', (e) => { current = { t0: performance.now(), waited: performance.now() - e.timeStamp }; }, true);
  window.addEventListener('pointermove', () => {
    if (!current) return;
    const b = box();
    log.moves.push({ ...current, script: performance.now() - current.t0, place: b.style.cssText });
    current = null;
  });
  const frame = () => {
    if (!window.dragLog) return;
    log.frames.push({ t: performance.now(), place: box().style.cssText });
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

const collect = `const log = window.dragLog; window.dragLog = null; return { ...log, origin: performance.timeOrigin };`;

function summary(log, stoppedAt) {
  const scripts = log.moves.map((m) => m.script).sort((a, b) => a - b);
  const waits = log.moves.map((m) => m.waited).sort((a, b) => a - b);
  const pct = (list, p) => list[Math.min(list.length - 1, Math.floor(list.length * p))] ?? NaN;
  // A move is shown in time when the first frame after its handler shows its place or that
  // of a later move (two moves within one frame show only the later one).
  const lastWith = new Map(log.moves.map((m, i) => [m.place, i]));
  const shown = log.moves.filter((m, i) => {
    const next = log.frames.find((f) => f.t >= m.t0 + m.script);
    return next && (lastWith.get(next.place) ?? -1) >= i;
  }).length;
  let gap = 0;
  for (let i = 1; i < log.frames.length; i++) gap = Math.max(gap, log.frames[i].t - log.frames[i - 1].t);
  const final = log.moves.at(-1)?.place;
  const reached = log.frames.find((f) => f.place === final && log.origin + f.t >= stoppedAt - 1);
  const firstFinal = log.frames.find((f) => f.place === final);
  const caughtUp = (reached ?? firstFinal) ? Math.max(0, log.origin + (reached ?? firstFinal).t - stoppedAt) : NaN;
  return {
    moves: log.moves.length,
    script: `mean ${(scripts.reduce((a, b) => a + b, 0) / scripts.length).toFixed(2)}, p95 ${pct(scripts, 0.95).toFixed(2)}, max ${scripts.at(-1).toFixed(2)} ms`,
    waited: `mean ${(waits.reduce((a, b) => a + b, 0) / waits.length).toFixed(1)}, max ${waits.at(-1).toFixed(1)} ms`,
    inTime: `${shown}/${log.moves.length}`,
    gap: `${gap.toFixed(0)} ms`,
    caughtUp: `${caughtUp.toFixed(0)} ms`,
  };
}

/** Presses at `from`, moves towards `to` in `steps` steps `stepMs` apart, stops, releases. */
async function drag(page, screen, from, to) {
  await page.exec(instrument);
  const [x0, y0] = screen(...from);
  xdo('mousemove', x0, y0);
  // The press only once the page has seen the pointer arrive.
  await waitFor(() => page.exec(`return window.pointerAt === arguments[0]`, `${from.map(Math.round)}`), {
    what: 'the pointer',
  });
  xdo('mousedown', 1);
  const path = [];
  for (let i = 1; i <= steps; i++) {
    const [x, y] = screen(from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps);
    path.push('mousemove', x, y, 'sleep', stepMs / 1000);
  }
  xdo(...path);
  const stoppedAt = Date.now();
  // The box has caught up once a frame shows the last move's place and no move is pending.
  await waitFor(
    () =>
      page.exec(`const log = window.dragLog; const last = log.moves.at(-1);
    return !!last && log.frames.some((f) => f.t > last.t0 + last.script + 100);`),
    { what: 'the drag to settle', timeoutMs: 60000 },
  );
  const log = await page.exec(collect);
  xdo('mouseup', 1);
  return summary(log, stoppedAt);
}

async function measure(binary) {
  const page = await startSession(binary, { env: { ZARTO_PDF_NO_STATS: '1', LANGUAGE: 'en' } });
  try {
    await page.waitForPage();
    await page.execAsync('const done = arguments[0]; window.zartoTest.started.then(() => done(true));');
    await page.exec(`window.zartoTest.setStampText({ name: 'ANA GARCÍA LÓPEZ', date: new Date() })`);
    const shown = await page.execAsync(
      `const [b64, done] = arguments;
      window.zartoTest.showDocument(b64).then(() => done('shown'), (e) => done(String(e)));`,
      longPdf(pages).toString('base64'),
    );
    if (shown !== 'shown') throw new Error(shown);
    const screen = await screenMapper(page);
    const sheet = await page.exec(`const r = document.querySelector('#pages .page').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];`);
    // A stamp on the first page, copied to every page.
    const at = [sheet[0] + sheet[2] * 0.4, sheet[1] + sheet[3] * 0.35];
    xdo('mousemove', ...screen(...at), 'click', 1);
    await waitFor(() => page.exec(`return !!document.querySelector('.signature-box .all')`), { what: 'the stamp' });
    const all = await page.exec(`const r = document.querySelector('.signature-box .all').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];`);
    // From the click to the frame after the one that shows the copies.
    await page.exec(`window.addEventListener('click', () => {
      const t0 = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.copyMs = performance.now() - t0; }));
    }, { capture: true, once: true });`);
    xdo('mousemove', ...screen(...all), 'click', 1);
    const copyMs = await waitFor(() => page.exec('return window.copyMs'), { what: 'the copy', timeoutMs: 120000 });
    const copied = await page.exec(`return document.querySelectorAll('#pages .signature-box').length`);
    // The panel hands the view a new stamp text after every change.
    const textMs = await page.exec(`const t0 = performance.now();
      window.zartoTest.setStampText({ name: 'ANA GARCÍA LÓPEZ', date: new Date(Date.now() + 5000) });
      return performance.now() - t0;`);

    const box =
      await page.exec(`const r = document.querySelector('#pages .page .signature-box').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];`);
    const centre = [box[0] + box[2] / 2, box[1] + box[3] / 2];
    const moved = await drag(page, screen, centre, [centre[0] + 150, centre[1] + 200]);
    await page.execAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
    );
    const after =
      await page.exec(`const r = document.querySelector('#pages .page .signature-box').getBoundingClientRect();
      return [r.right, r.bottom];`);
    const resized = await drag(page, screen, [after[0] - 1, after[1] - 1], [after[0] + 120, after[1] + 60]);
    return { copied, copyMs, textMs, moved, resized };
  } finally {
    await page.close();
  }
}

for (let run = 0; run < runs; run++) {
  for (const binary of binaries) {
    const load = loadavg()[0].toFixed(1);
    const r = await measure(binary);
    const line = (what, d) =>
      `  ${what}: ${d.moves} moves; page script per move ${d.script}; waited ${d.waited}; ` +
      `shown at the next frame ${d.inTime}; longest frame gap ${d.gap}; caught up ${d.caughtUp} after the pointer stopped`;
    console.log(
      `${binaries.length > 1 ? `${basename(binary)}: ` : ''}${pages} pages, stamps on ${r.copied}: ` +
        `copy to every page ${r.copyMs.toFixed(0)} ms, a new stamp text ${r.textMs.toFixed(0)} ms (load ${load})`,
    );
    console.log(line('moving', r.moved));
    console.log(line('resizing', r.resized));
  }
}
