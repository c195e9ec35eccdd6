// JSON call bodies in the program's real window (test build): one call whose body is a
// mebibyte of `[{},{},…]` (the most objects a JSON body may hold), while the page keeps
// asking `version` one call after another. Reports how long the large call took to be
// answered, and how many `version` calls were answered meanwhile with their longest wait:
// the large body is parsed away from the main thread, in time linear in its length.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/bridge_json.mjs [binary ...] [--runs=N]
//
// The binary defaults to build-test/native/zarto-pdf; several binaries are measured in turn.
import { basename, resolve } from 'node:path';
import { loadavg } from 'node:os';
import { startSession } from '../shell/tests/window/driver.mjs';

const options = process.argv.slice(2);
const runs = Number(options.find((o) => o.startsWith('--runs='))?.slice(7) ?? 3);
const binaries = options.filter((o) => !o.startsWith('--')).map((b) => resolve(b));
if (binaries.length === 0) binaries.push(resolve('build-test/native/zarto-pdf'));

async function measure(binary) {
  const page = await startSession(binary, { env: { ZARTO_PDF_NO_STATS: '1', LANGUAGE: 'en' } });
  try {
    await page.waitForPage();
    return await page.execAsync(`const done = arguments[0];
      (async () => {
        const shell = window.__ZARTO_SHELL__;
        // track reads its event and ignores the other keys; the body is JSON text of 1 MiB.
        const lead = '{"event":"launch","pad":[]}'.length;
        const pad = Array.from({ length: Math.floor((1048576 - lead + 1) / 3) }, () => ({}));
        const size = JSON.stringify({ event: 'launch', pad }).length;
        let finished = false, versions = 0, longest = 0;
        const asking = (async () => {
          while (!finished) {
            const t = performance.now();
            await shell.invoke('version');
            longest = Math.max(longest, performance.now() - t);
            versions++;
          }
        })();
        const t0 = performance.now();
        let answer;
        try { answer = await shell.invoke('track', { event: 'launch', pad }); } catch (e) { answer = String(e); }
        const took = performance.now() - t0;
        finished = true;
        await asking;
        return { size, took, answer, versions, longest };
      })().then(done, (e) => done({ error: String(e) }));`);
  } finally {
    await page.close();
  }
}

for (let run = 0; run < runs; run++) {
  for (const binary of binaries) {
    const load = loadavg()[0].toFixed(1);
    const r = await measure(binary);
    if (r.error) throw new Error(r.error);
    console.log(
      `${binaries.length > 1 ? `${basename(binary)}: ` : ''}${r.size} bytes of [{},…] answered (${JSON.stringify(r.answer)}) ` +
        `in ${r.took.toFixed(1)} ms; meanwhile ${r.versions} version calls answered, the longest in ${r.longest.toFixed(1)} ms ` +
        `(load ${load})`,
    );
  }
}
