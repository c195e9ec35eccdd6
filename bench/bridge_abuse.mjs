// Memory of the program under bridge abuse with the shipped limits (1 GiB of incomplete
// calls in parts per page, dropped after 60 s of silence), in the real window (run under
// xvfb-run):
//   node bench/bridge_abuse.mjs <build folder>      (a build with -DZARTO_TEST_BUILD=ON)
// Reports the program's resident memory before, with 16 abandoned calls each holding 7 of
// 8 parts of 8 MiB, with the calls in parts of the page at their budget, and once the
// silent calls were dropped; and whether a large call goes through at each point.
import { resolve } from 'node:path';
import { startSession, waitFor } from '../shell/tests/window/driver.mjs';
import { programPid, residentMiB } from '../shell/tests/window/processes.mjs';

const build = resolve(process.argv[2] || 'build-test');
const app = `${build}/shell/tests/app/webshell_test_app`;
const MiB = 1024 * 1024;

// A fresh program: its page, a reading of its resident memory, and parts posted straight to
// the bridge side by side (each [id, part, size, length]; the answers' types or errors).
async function start() {
  const page = await startSession(app);
  await page.waitForPage();
  const pid = await waitFor(() => programPid(page.driverPid, app), { what: 'the program' });
  const post = (parts) =>
    page.execAsync(
      `const [parts, done] = arguments;
      Promise.all(parts.map(([id, part, size, length]) => fetch('ipc://localhost/digest', { method: 'POST',
        body: new Uint8Array(length), headers: { 'Content-Type': 'application/octet-stream', 'x-shell-call': id,
          'x-shell-part': part, 'x-shell-size': String(size) } })
        .then(async (r) => r.ok ? r.headers.get('Content-Type') : await r.json()))).then(done, (e) => done(String(e)));`,
      parts,
    );
  const largeCall = () =>
    page.execAsync(`const done = arguments[0];
      window.__ZARTO_SHELL__.invoke('digest', new Uint8Array(20 * 1024 * 1024)).then(() => done('ok'), (e) => done(e));`);
  return { page, rss: () => residentMiB(pid).toFixed(0), post, largeCall };
}

// Every call sends 7 of its 8 parts and no more.
const abandon = (prefix, calls, announced, share) => {
  const parts = [];
  for (let c = 0; c < calls; c++) for (let p = 0; p < 7; p++) parts.push([`${prefix}${c}`, `${p}/8`, announced, share]);
  return parts;
};

const first = await start();
console.log(`start: ${first.rss()} MiB`);
await first.post(abandon('small', 16, 8 * MiB, MiB));
console.log(
  `16 abandoned calls, 7 of 8 parts of 1 MiB each: ${first.rss()} MiB; a 20 MiB call: ${await first.largeCall()}`,
);
await first.page.close();

const second = await start();
console.log(`fresh start: ${second.rss()} MiB`);
// 16 calls announcing 64 MiB each fill the 1 GiB budget; 7 of 8 parts of 8 MiB are sent.
for (let c = 0; c < 16; c++) await second.post(abandon(`big${c}-`, 1, 64 * MiB, 8 * MiB));
console.log(`16 abandoned calls at the budget (896 MiB of parts held): ${second.rss()} MiB`);
console.log(`one more call in parts: ${JSON.stringify((await second.post([['over', '0/8', 64 * MiB, 8 * MiB]]))[0])}`);
const t0 = Date.now();
await waitFor(async () => (await second.largeCall()) === 'ok', {
  what: 'a large call after the silence',
  timeoutMs: 120000,
  intervalMs: 2000,
});
console.log(
  `a 20 MiB call in parts went through ${((Date.now() - t0) / 1000).toFixed(0)} s later: ${second.rss()} MiB`,
);
await second.page.close();
