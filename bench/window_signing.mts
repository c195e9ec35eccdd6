// The program in its real window (run under xvfb-run). It needs a test build (WebDriver and
// the loopback time-stamp server); for figures, one optimised as a release is:
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARTO_TEST_BUILD=ON
//   cmake --build build-bench -j"$(nproc)" --target zarto-pdf webshell_reply_taker
//   cd ui && xvfb-run -a -s "-screen 0 1600x1000x24" npx tsx ../bench/window_signing.mts ../build-bench [runs]
// Reports
//   - program start (the process's start time) to an interactive panel (the first panel
//     computed after the identities were listed), goal ≤ 1 s;
//   - opening a 50 MB already-signed PDF, from Return in the open dialog to the first page
//     painted, goal ≤ 1.5 s;
//   - signing it, from the Sign click to the save dialog, against pdfsig -add-signature on
//     the same file, goal ≤ 2×;
//   - the longest gap between animation frames of the page from the open dialog's answer to
//     the signed bytes, goal ≤ 250 ms;
//   - for each run, where the time went: start-up phases, and the open's and the signing's
//     marks with the long frame gaps among them.
// ZARTO_APP=<binary>[,<binary>…] measures other builds (main's, say) instead, run after run
// in turn, so that a shared machine's load falls on each alike; each gets its own figures.
// ZARTO_BENCH=startup measures the start-up alone (no large file is made, opened or signed),
// which allows many runs for a same-run comparison of builds.
// Identities come from an NSS database in a temporary HOME, time stamps from the local
// `openssl ts` server of the tests.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { startSession, waitFor } from '../shell/tests/window/driver.mjs';
import { cancelDialog, choosePath, dialogOf, visibleWindows } from '../native/tests/window/desktop.ts';
import { startTsa, testHome } from '../native/tests/window/road_fixtures.ts';
import { privateBus } from '../native/tests/window/session_bus.mjs';

const { PDFDocument, PDFName } = createRequire(new URL('../ui/package.json', import.meta.url))(
  'pdf-lib',
) as typeof import('../ui/node_modules/pdf-lib/cjs/index.js');

const build = resolve(process.argv[2] ?? '../build-test');
const runs = Number(process.argv[3] ?? 3);
const binaries = (process.env.ZARTO_APP ?? join(build, 'native', 'zarto-pdf')).split(',');
const startupOnly = process.env.ZARTO_BENCH === 'startup';
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** A PDF of `pages` pages of noise images, about `megabytes` in all (incompressible). */
async function imagePdf(pages: number, megabytes: number): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const side = Math.floor(Math.sqrt((megabytes * 1024 * 1024) / pages));
  for (let p = 0; p < pages; p++) {
    const data = new Uint8Array(side * side).map(() => (Math.random() * 256) | 0);
    const image = pdf.context.register(
      pdf.context.stream(data, {
        Type: 'XObject',
        Subtype: 'Image',
        Width: side,
        Height: side,
        ColorSpace: 'DeviceGray',
        BitsPerComponent: 8,
      }),
    );
    const page = pdf.addPage([595, 842]);
    const name = page.node.newXObject('Im', image);
    page.node.set(
      PDFName.of('Contents'),
      pdf.context.register(pdf.context.stream(`q 400 0 0 400 97 300 cm ${name} Do Q`)),
    );
  }
  return pdf.save({ useObjectStreams: false });
}

/** The process's start, in epoch milliseconds, from /proc (10 ms resolution). */
function processStart(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]!.split(' ');
  const ticks = Number(fields[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  return Date.now() - uptime * 1000 + (ticks / hz) * 1000;
}

const home = testHome();
const tsa = await startTsa();
// A session bus, as a desktop session has: without one, every start would launch its own.
const bus = await privateBus();
const env = {
  HOME: home.home,
  LANGUAGE: 'en_GB',
  ZARTO_PDF_NO_STATS: '1',
  DBUS_SESSION_BUS_ADDRESS: bus.address,
  ...tsa.env,
};
try {
  const input = join(home.documents, 'large.pdf');
  if (!startupOnly) {
    writeFileSync(join(home.documents, 'large-unsigned.pdf'), await imagePdf(100, 50));
    execFileSync('pdfsig', [
      '-add-signature',
      '-nssdir',
      `sql:${home.home}/.pki/nssdb`,
      '-nick',
      'rsa_chain',
      join(home.documents, 'large-unsigned.pdf'),
      input,
    ]);
  }
  const size = startupOnly ? 0 : readFileSync(input).length;

  const figures = binaries.map(() => ({
    startups: [] as number[],
    opens: [] as number[],
    signings: [] as number[],
    gaps: [] as number[],
    startupPhases: [] as Record<string, unknown>[],
    profiles: [] as string[],
  }));
  for (let run = 0; run < runs; run++)
    for (const [which, binary] of binaries.entries()) {
      const { startups, opens, signings, gaps, startupPhases, profiles } = figures[which]!;
      const page = await startSession(binary, { env });
      await page.waitForPage();
      const ready = await waitFor(
        () =>
          page.exec(`const m = performance.getEntriesByName('zarto:panel-ready')[0];
      return m && performance.timeOrigin + m.startTime;`),
        { what: 'the panel', timeoutMs: 60000 },
      );
      const main = visibleWindows().find((w) => w.name === 'Zarto PDF')!;
      const pid = Number(execFileSync('xdotool', ['getwindowpid', main.id], { encoding: 'utf8' }));
      const started = processStart(pid);
      startups.push(ready - started);
      // Where the start-up went: the web view's navigation, the page's bundle and script, the panel.
      startupPhases.push(
        await page.exec(
          `const at = (t) => Math.round(performance.timeOrigin + t - arguments[0]);
      const nav = performance.getEntriesByType('navigation')[0];
      const mark = (name) => at(performance.getEntriesByName(name)[0]?.startTime ?? NaN);
      // The page parsed (its bundle requested), the bundle arrived and parsed, the page's script run.
      const phases = { navigation: at(0), 'dom interactive': at(nav?.domInteractive ?? NaN),
        'bundle start': mark('zarto:bundle-start'), 'script run': mark('zarto:script-run'),
        'dom ready': at(nav?.domContentLoadedEventEnd ?? NaN) };
      phases['panel ready'] = at(performance.getEntriesByName('zarto:panel-ready')[0].startTime);
      return phases;`,
          started,
        ),
      );
      if (startupOnly) {
        await page.close();
        continue;
      }

      // Frames and the first painted page are recorded by the page; the open and the signing
      // leave performance marks.
      await page.exec(`window.benchFrames = { last: performance.now(), on: true, long: [] };
      const tick = (now) => { const f = window.benchFrames;
        if (now - f.last > 50) f.long.push([f.last, now - f.last]);
        f.last = now;
        if (f.on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      document.getElementById('pages').addEventListener('zoomed', () => { window.benchPainted ??= performance.timeOrigin + performance.now(); });`);
      await choosePath(await dialogOf(() => page.exec(`document.getElementById('open-empty').click()`)), input);
      const painted = await waitFor(() => page.exec('return window.benchPainted'), {
        what: 'the first page',
        timeoutMs: 120000,
      });
      // From the moment the open dialog answered.
      opens.push(
        painted -
          (await page.exec(
            `return performance.timeOrigin + performance.getEntriesByName('zarto:picked')[0].startTime`,
          )),
      );

      const at = await page.exec(`const r = document.querySelector('#pages .page').getBoundingClientRect();
      return { x: Math.round(r.left + r.width * 0.3), y: Math.round(r.top + r.height * 0.3) };`);
      await page.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ]);
      await waitFor(() => page.exec(`return !document.getElementById('sign').disabled`), { what: 'Sign enabled' });
      const saveDialog = await dialogOf(() => page.exec(`document.getElementById('sign').click()`));
      // From the click to the signed bytes going to the save dialog.
      signings.push(
        await page.exec(`const at = (name) => performance.getEntriesByName(name)[0].startTime;
      return at('zarto:signed') - at('zarto:signing');`),
      );
      // The longest gap from the open dialog's answer to the signed bytes (a native dialog
      // that is shown may hold the page's frames back by itself).
      gaps.push(
        await page.exec(`window.benchFrames.on = false; const f = window.benchFrames;
      const from = performance.getEntriesByName('zarto:picked')[0].startTime;
      const to = performance.getEntriesByName('zarto:signed')[0].startTime;
      // A gap that began before the signed bytes went to the save command counts whole.
      return Math.max(0, ...f.long.filter(([start, length]) => start + length > from && start < to).map(([start, length]) =>
        start + length - Math.max(start, from)));`),
      );
      // The phases of the open and the signing, and the long frame gaps among them, from the pick.
      profiles.push(
        await page.exec(`const zero = performance.getEntriesByName('zarto:picked')[0].startTime;
      const at = (t) => Math.round(t - zero);
      const marks = performance.getEntriesByType('mark').filter((m) => m.startTime >= zero).map((m) => m.name.replace('zarto:', '') + ' ' + at(m.startTime));
      marks.push('painted ' + at(window.benchPainted - performance.timeOrigin));
      const gaps = window.benchFrames.long.map(([from, length]) => 'gap ' + at(from) + '+' + Math.round(length));
      return marks.concat(gaps).sort((a, b) => Number(a.split(' ')[1].split('+')[0]) - Number(b.split(' ')[1].split('+')[0])).join(', ');`),
      );
      await cancelDialog(saveDialog);
      await page.close();
    }

  const pdfsigTimes = Array.from({ length: startupOnly ? 0 : runs }, () => {
    const started = performance.now();
    execFileSync('pdfsig', [
      '-add-signature',
      '-nssdir',
      `sql:${home.home}/.pki/nssdb`,
      '-nick',
      'rsa_chain',
      input,
      join(home.documents, 'pdfsig-out.pdf'),
    ]);
    return performance.now() - started;
  });

  const ms = (v: number) => `${Math.round(v)} ms`;
  for (const [which, binary] of binaries.entries()) {
    const { startups, opens, signings, gaps, startupPhases, profiles } = figures[which]!;
    if (binaries.length > 1) console.log(`\n=== ${binary}`);
    console.log(
      `start to interactive panel      ${ms(median(startups))}   (goal ≤ 1000 ms; median of ${runs} runs, each: ${startups.map(Math.round).join(', ')})`,
    );
    console.log('start-up, ms from the process start, each run:');
    for (const phases of startupPhases)
      console.log(
        '  ' +
          Object.entries(phases)
            .map(([k, v]) => `${k} ${v}`)
            .join(', '),
      );
    if (startupOnly) continue;
    console.log(`median of ${runs} runs; file ${(size / 1024 / 1024).toFixed(1)} MB, already signed`);
    console.log(`open: dialog to first page      ${ms(median(opens))}   (goal ≤ 1500 ms)`);
    console.log(
      `sign: click to save dialog      ${ms(median(signings))}   pdfsig ${ms(median(pdfsigTimes))}   ratio ${(median(signings) / median(pdfsigTimes)).toFixed(2)} (goal ≤ 2)`,
    );
    console.log(`longest frame gap, open + sign  ${ms(Math.max(...gaps))}   (goal ≤ 250 ms)`);
    console.log("open and sign, ms from the open dialog's answer (gaps over 50 ms as start+length), each run:");
    for (const profile of profiles) console.log('  ' + profile);
  }
} finally {
  await tsa.close();
  bus.stop();
  home.remove();
}
