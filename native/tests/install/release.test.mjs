// The program as users get it: a Release build (no test hooks, no build-tree paths)
// installed with `cmake --install` into a temporary prefix. It must start, find its
// web-process extension where it was installed and show its page; and no module planted
// where the extension is not ours may reach its web process.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../../../shell/tests/window/driver.mjs';
import { alive, confinement, mappedFiles, webProcesses } from '../../../shell/tests/window/processes.mjs';

const source = process.env.SOURCE_DIR;
const build = process.env.RELEASE_BUILD_DIR;
const module = 'libwebshell_reply_taker.so';
const work = mkdtempSync(join(tmpdir(), 'zarto-release-'));
const prefix = join(work, 'prefix');
const planted = join(work, 'libzz_planted.so');
const plantedMarker = join(work, 'planted-ran');

// How many pixels of the screen show the tint of the page's error banner, which the page
// shows once it has started and heard from the program: in a HOME without certificates it
// says that there are none. The whole screen is read (PPM from
// ImageMagick): the web view draws on a surface of its own that a capture of the program's
// window misses. The real-window tests hold the display alone.
function readyPixels(pid) {
  try {
    execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^Zarto PDF$']);
  } catch {
    return 0;  // no window yet
  }
  let ppm;
  try {
    ppm = execFileSync('import', ['-window', 'root', '-depth', '8', 'ppm:-'], { maxBuffer: 64 << 20 });
  } catch {
    return 0;
  }
  // P6 <width> <height> <max> then RGB bytes.
  const header = ppm.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!header) return 0;
  // The banner: the error red #d1242f, 14 % over white, about (249, 224, 226).
  const near = (value, target) => Math.abs(value - target) <= 6;
  let tinted = 0;
  for (let i = header[0].length; i + 2 < ppm.length; i += 3)
    if (near(ppm[i], 249) && near(ppm[i + 1], 224) && near(ppm[i + 2], 226)) tinted++;
  return tinted;
}

// Starts `binary`, waits until it shows its ready page, hands back what its web process
// mapped and what it said on standard error, and ends it with SIGTERM.
async function run(binary, env = {}) {
  const home = mkdtempSync(join(work, 'home-'));
  const child = spawn(binary, [], {
    env: { ...process.env, HOME: home, ZARTO_PDF_NO_STATS: '1', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  try {
    await waitFor(() => readyPixels(child.pid) > 5000, { what: `${binary} to show its page`, timeoutMs: 30000, intervalMs: 200 });
    const web = webProcesses(child.pid);
    assert.ok(web.length > 0, 'a web process');
    return { mapped: web.flatMap(mappedFiles), shut: web.map(confinement), stderr };
  } finally {
    child.kill('SIGTERM');
    await waitFor(() => !alive(child.pid), { what: 'the program to end' });
  }
}

describe('the installed program', () => {
  before(() => {
    const quiet = { stdio: ['ignore', 'ignore', 'inherit'] };
    execFileSync('cmake', ['-S', source, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DZARTO_TEST_BUILD=OFF',
      '-DZARTO_WERROR=ON'], quiet);
    // The run's build jobs (scripts/test.sh), shared with the test that CTest runs beside this one.
    const jobs = Math.max(1, Math.floor(Number(process.env.CMAKE_BUILD_PARALLEL_LEVEL || availableParallelism()) / 2));
    execFileSync('cmake', ['--build', build, '-j', String(jobs), '--target', 'zarto-pdf', 'webshell_reply_taker'], quiet);
    execFileSync('cmake', ['--install', build, '--prefix', prefix], quiet);
    // A module that leaves a mark when any process loads it.
    const c = join(work, 'planted.c');
    writeFileSync(c, `#include <stdio.h>
      __attribute__((constructor)) static void planted(void) { FILE* f = fopen("${plantedMarker}", "w"); if (f) fclose(f); }`);
    execFileSync('cc', ['-shared', '-fPIC', '-o', planted, c]);
  });
  after(() => {
    rmSync(join(build, 'native', 'webshell-extensions', 'libzz_planted.so'), { force: true });
    rmSync(work, { recursive: true, force: true });
  });

  it('holds the program, its extension, a desktop entry and the icons', () => {
    assert.ok(existsSync(join(prefix, 'bin', 'zarto-pdf')));
    assert.ok(existsSync(join(prefix, 'lib', 'zarto-pdf', 'webshell-extensions', module)));
    const entry = readFileSync(join(prefix, 'share', 'applications', 'com.zarto.pdf.desktop'), 'utf8');
    assert.match(entry, /^Exec=zarto-pdf$/m);
    assert.match(entry, /^Icon=com\.zarto\.pdf$/m);
    for (const size of [32, 128, 256, 512])
      assert.ok(existsSync(join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'com.zarto.pdf.png')), `${size}`);
  });

  it('holds none of the settings that test builds read from the environment', () => {
    // Test builds take a trust root and the servers' addresses from ZARTO_TEST_* variables.
    const program = readFileSync(join(prefix, 'bin', 'zarto-pdf'));
    assert.equal(program.indexOf('ZARTO_TEST_'), -1);
  });

  it('starts, shows its page and loads its extension from where it was installed', async () => {
    const { mapped, stderr } = await run(join(prefix, 'bin', 'zarto-pdf'));
    assert.ok(mapped.includes(join(prefix, 'lib', 'zarto-pdf', 'webshell-extensions', module)), mapped.join('\n'));
    assert.doesNotMatch(stderr, /extension|sandbox/);
  });

  it('says once that the web process runs without its sandbox where bwrap is missing, and runs', async () => {
    // A PATH with `true` and nothing else, so no bwrap.
    const bin = mkdtempSync(join(work, 'path-'));
    copyFileSync(execFileSync('which', ['true'], { encoding: 'utf8' }).trim(), join(bin, 'true'));
    chmodSync(join(bin, 'true'), 0o755);
    const { mapped, shut, stderr } = await run(join(prefix, 'bin', 'zarto-pdf'), { PATH: bin });
    const said = stderr.match(/the web process runs without its sandbox: bubblewrap \(bwrap\) is not installed/g) || [];
    assert.equal(said.length, 1, stderr);
    assert.deepEqual(shut.filter((s) => s.seccomp === 2 || s.ownMounts), [], 'unconfined');
    assert.ok(mapped.some((f) => f.endsWith(module)), 'the extension still serves large replies');
  });

  it('loads no planted module, from the build tree or a folder others may change', async () => {
    // The Release build's own extension folder, which only test builds know of.
    copyFileSync(planted, join(build, 'native', 'webshell-extensions', 'libzz_planted.so'));
    const cases = [
      { name: 'copied away from the build tree', folder: null, stderr: /extension was not found/ },
      { name: 'beside the program with a planted module', folder: 0o755, plant: true, stderr: /holds libzz_planted\.so/ },
      { name: 'in a folder others may write to', folder: 0o777, stderr: /other users may write to it/ },
      { name: 'in a folder inside one others may write to', folder: 0o755, open: true, stderr: /other users may change the folder it is in/ },
    ];
    for (const c of cases) {
      const dir = mkdtempSync(join(work, 'copy-'));
      const binary = join(dir, 'zarto-pdf');
      copyFileSync(join(build, 'native', 'zarto-pdf'), binary);
      chmodSync(binary, 0o755);
      if (c.folder !== null) {
        const folder = join(dir, 'webshell-extensions');
        mkdirSync(folder);
        copyFileSync(join(prefix, 'lib', 'zarto-pdf', 'webshell-extensions', module), join(folder, module));
        if (c.plant) copyFileSync(planted, join(folder, 'libzz_planted.so'));
        chmodSync(folder, c.folder);
      }
      if (c.open) chmodSync(dir, 0o777);
      const { mapped, stderr } = await run(binary);
      assert.deepEqual(mapped.filter((f) => f.includes('libzz_planted') || f.endsWith(module)), [], c.name);
      assert.match(stderr, c.stderr, c.name);
      assert.equal(existsSync(plantedMarker), false, c.name);
    }
  });
});
