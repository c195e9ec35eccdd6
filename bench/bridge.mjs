// Bridge throughput and start-up time, measured in the real window (run under xvfb-run):
//   node bench/bridge.mjs <build folder>      (a build with -DZARTO_TEST_BUILD=ON)
// Reports 50 MB raw bodies page -> native and native -> page, the round trip of a small
// call, and the time from the program's start to its page's first script; then the same
// transfers through plain WebKitGTK custom-scheme fetches without our shell, the ceiling
// that the platform sets on this machine.
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { startSession } from '../shell/tests/window/driver.mjs';

const build = resolve(process.argv[2] || 'build-test');
const app = `${build}/shell/tests/app/webshell_test_app`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const startups = [];
for (let i = 0; i < 5; i++) {
  const page = await startSession(app);
  await page.waitForPage();
  const r = await page.invoke('startup');
  startups.push(r.value.firstScriptMs);
  if (i < 4) await page.close();
  else {
    const figures = await page.execAsync(`const done = arguments[0];
      const shell = window.__ZARTO_SHELL__;
      const size = 50 * 1024 * 1024;
      const data = new Uint8Array(size).fill(7);
      (async () => {
        const up = [], down = [], small = [];
        for (let i = 0; i < 5; i++) {
          let t = performance.now();
          await shell.invoke('sink', data);
          up.push(performance.now() - t);
          t = performance.now();
          await shell.invoke('sized', { size });
          down.push(performance.now() - t);
        }
        // The page's clock ticks in whole milliseconds: time the batch.
        const start = performance.now();
        for (let i = 0; i < 1000; i++) await shell.invoke('echo', { n: i });
        small.push((performance.now() - start) / 1000);
        return { up, down, small };
      })().then(done, (e) => done({ error: String(e) }));`);
    await page.close();
    if (figures.error) throw new Error(figures.error);
    const mbps = (ms) => (50 / (ms / 1000)).toFixed(0);
    console.log(
      `page -> native, 50 MB raw body: median ${median(figures.up).toFixed(0)} ms = ${mbps(median(figures.up))} MB/s`,
    );
    console.log(
      `native -> page, 50 MB raw reply: median ${median(figures.down).toFixed(0)} ms = ${mbps(median(figures.down))} MB/s`,
    );
    console.log(`small call round trip: ${figures.small[0].toFixed(3)} ms on average over 1000 calls`);
  }
}
console.log(
  `program start to first page script: median ${median(startups).toFixed(0)} ms (${startups.map((s) => s.toFixed(0)).join(', ')})`,
);

const ceiling = `${build}/scheme_fetch_ceiling`;
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' })
  .trim()
  .split(/\s+/);
execFileSync('cc', ['-O2', resolve(import.meta.dirname, 'scheme_fetch_ceiling.c'), '-o', ceiling, ...flags]);
console.log(
  `plain WebKitGTK custom-scheme fetch (ms per 50 MB; ms per small call): ${execFileSync(ceiling, { encoding: 'utf8' }).trim()}`,
);
