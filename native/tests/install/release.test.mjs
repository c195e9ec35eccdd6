// The program as users get it: a Release build (no test hooks, no build-tree paths)
// installed with `cmake --install` into a temporary prefix. It must start, find its
// web-process extension where it was installed and show its page; and no module planted
// where the extension is not ours may reach its web process.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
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
// Preloaded into the program, it plays the other user who waits for the extension's check
// and then re-points a link: once the program hands WebKit its extension folder, it
// replaces the link SWAP_LINK with one to SWAP_TO, before any web process has started.
const swapper = join(work, 'libswap_after_check.so');
// The program's copy of the extension, which WebKit loads: in its private reply folder.
const privateCopy = (f) => /\/zarto-replies-\d+-[^/]+\/extension\//.test(f) && f.endsWith(`/${module}`);

// How many pixels of the screen show the tint of the page's error banner, which the page
// shows once it has started and heard from the program: in a HOME without certificates it
// says that there are none. The whole screen is read (PPM from
// ImageMagick): the web view draws on a surface of its own that a capture of the program's
// window misses. The real-window tests hold the display alone.
function readyPixels(pid) {
  try {
    execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^Zarto PDF$']);
  } catch {
    return 0; // no window yet
  }
  let ppm;
  try {
    ppm = execFileSync('import', ['-window', 'root', '-depth', '8', 'ppm:-'], { maxBuffer: 64 << 20 });
  } catch {
    return 0;
  }
  // P6 <width> <height> <max> then RGB bytes.
  const header = ppm
    .subarray(0, 64)
    .toString('latin1')
    .match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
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
    await waitFor(() => readyPixels(child.pid) > 5000, {
      what: `${binary} to show its page`,
      timeoutMs: 30000,
      intervalMs: 200,
    });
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
    execFileSync(
      'cmake',
      ['-S', source, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DZARTO_TEST_BUILD=OFF', '-DZARTO_WERROR=ON'],
      quiet,
    );
    // The run's build jobs (scripts/test.sh), shared with the test that CTest runs beside this one.
    const jobs = Math.max(1, Math.floor(Number(process.env.CMAKE_BUILD_PARALLEL_LEVEL || availableParallelism()) / 2));
    execFileSync(
      'cmake',
      ['--build', build, '-j', String(jobs), '--target', 'zarto-pdf', 'webshell_reply_taker'],
      quiet,
    );
    execFileSync('cmake', ['--install', build, '--prefix', prefix], quiet);
    // A module that leaves a mark when any process loads it.
    const c = join(work, 'planted.c');
    writeFileSync(
      c,
      `#include <stdio.h>
      __attribute__((constructor)) static void planted(void) { FILE* f = fopen("${plantedMarker}", "w"); if (f) fclose(f); }`,
    );
    execFileSync('cc', ['-shared', '-fPIC', '-o', planted, c]);
    const swap = join(work, 'swap.c');
    writeFileSync(
      swap,
      `#define _GNU_SOURCE
      #include <dlfcn.h>
      #include <stdio.h>
      #include <stdlib.h>
      #include <unistd.h>
      __attribute__((constructor)) static void quiet(void) { unsetenv("LD_PRELOAD"); }
      void webkit_web_context_set_web_extensions_directory(void* context, const char* folder) {
        const char* link = getenv("SWAP_LINK");
        char fresh[4096];
        snprintf(fresh, sizeof fresh, "%s.new", link);
        if (symlink(getenv("SWAP_TO"), fresh) != 0 || rename(fresh, link) != 0) abort();
        void (*real)(void*, const char*) = (void (*)(void*, const char*))dlsym(RTLD_NEXT, __func__);
        real(context, folder);
      }`,
    );
    execFileSync('cc', ['-shared', '-fPIC', '-o', swapper, swap, '-ldl']);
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
      assert.ok(
        existsSync(join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'com.zarto.pdf.png')),
        `${size}`,
      );
  });

  it('holds none of the settings that test builds read from the environment', () => {
    // Test builds take a trust root and the servers' addresses from ZARTO_TEST_* variables.
    const program = readFileSync(join(prefix, 'bin', 'zarto-pdf'));
    assert.equal(program.indexOf('ZARTO_TEST_'), -1);
  });

  it('is built hardened: PIE, NX, full RELRO, stack protector, checked calls, CET and stack-clash code', () => {
    const built = [join(prefix, 'bin', 'zarto-pdf'), join(prefix, 'lib', 'zarto-pdf', 'webshell-extensions', module)];
    for (const file of built) {
      const readelf = (...args) =>
        execFileSync('readelf', ['-W', ...args, file], { encoding: 'utf8', maxBuffer: 64 << 20 });
      assert.match(readelf('-h'), /Type:\s+DYN/, file);
      const segments = readelf('-l');
      assert.match(segments, /GNU_STACK(\s+\S+){5}\s+RW\s/, `${file}: no executable stack`);
      assert.match(segments, /GNU_RELRO/, file);
      assert.match(readelf('-d'), /\(FLAGS\)\s+BIND_NOW/, `${file}: relocations bound at start`);
      assert.match(readelf('--dyn-syms'), /__stack_chk_fail/, `${file}: stack protector`);
      // Intel CET: indirect branch targets marked (Debian's start files carry no CET note,
      // so the linker leaves the program's note out; the instructions show it).
      const endbr =
        execFileSync('objdump', ['-d', '--no-show-raw-insn', file], { encoding: 'utf8', maxBuffer: 1 << 30 }).match(
          /\bendbr64\b/g,
        ) ?? [];
      assert.ok(endbr.length > 10, `${file}: ${endbr.length} endbr64`);
    }
    // The program's own code calls the checked forms of the C library's string functions.
    assert.match(execFileSync('readelf', ['-W', '--dyn-syms', built[0]], { encoding: 'utf8' }), /__\w+_chk\b/);
    // Stack-clash protection leaves no mark in a binary: every compilation had it.
    const commands = JSON.parse(readFileSync(join(build, 'compile_commands.json'), 'utf8'));
    assert.ok(commands.length > 20);
    for (const { command, file } of commands)
      for (const flag of [
        '-fstack-protector-strong',
        '-fstack-clash-protection',
        '-fcf-protection',
        '-D_FORTIFY_SOURCE=2',
      ])
        assert.ok(command.includes(flag), `${file}: ${flag}`);
  });

  it('starts, shows its page and loads its extension, found where it was installed, from its private copy', async () => {
    const { mapped, stderr } = await run(join(prefix, 'bin', 'zarto-pdf'));
    assert.ok(mapped.some(privateCopy), mapped.join('\n'));
    assert.doesNotMatch(stderr, /extension|sandbox/);
  });

  it('loads only the module it checked, however the folder changes after the check', async () => {
    // A folder that passes the check, and one with the other user's module under the name
    // of the program's.
    const folders = (name, file) => {
      const dir = join(work, name, 'zarto-pdf', 'webshell-extensions');
      mkdirSync(dir, { recursive: true });
      copyFileSync(file, join(dir, module));
      return join(work, name, 'zarto-pdf');
    };
    const good = folders('good', join(prefix, 'lib', 'zarto-pdf', 'webshell-extensions', module));
    const evil = folders('evil', planted);
    // A shared folder like /tmp: anyone may make lib/ in it.
    const shared = join(work, 'shared');
    mkdirSync(shared);
    chmodSync(shared, 0o1777);
    const cases = [
      // The program copied into zt/ of the shared folder; the other user's lib/ beside it.
      { name: 'a copy in a shared folder', bin: join(shared, 'zt'), loads: false, stderr: /extension was not found/ },
      // An installed layout whose lib/zarto-pdf is a link that is re-pointed after the check.
      { name: 'an installed layout', bin: join(work, 'installed', 'bin'), loads: true, stderr: null },
    ];
    for (const c of cases) {
      mkdirSync(c.bin, { recursive: true });
      const binary = join(c.bin, 'zarto-pdf');
      copyFileSync(join(build, 'native', 'zarto-pdf'), binary);
      chmodSync(binary, 0o755);
      const lib = join(c.bin, '..', 'lib');
      mkdirSync(lib, { recursive: true });
      symlinkSync(good, join(lib, 'zarto-pdf'));
      const { mapped, stderr } = await run(binary, {
        LD_PRELOAD: swapper,
        SWAP_LINK: join(lib, 'zarto-pdf'),
        SWAP_TO: evil,
      });
      // Re-pointed once the program had checked the extension (a program that found none
      // hands WebKit no folder, and the link stays).
      if (c.loads) assert.equal(readlinkSync(join(lib, 'zarto-pdf')), evil, `${c.name}: the link was re-pointed`);
      assert.equal(existsSync(plantedMarker), false, c.name);
      assert.equal(
        mapped.some(privateCopy),
        c.loads,
        `${c.name}: ${mapped.filter((f) => f.endsWith('.so')).join(' ')}`,
      );
      if (c.stderr) assert.match(stderr, c.stderr, c.name);
      else assert.doesNotMatch(stderr, /extension/, c.name);
    }
  });

  it('says once that the web process runs without its sandbox where bwrap is missing, and runs', async () => {
    // A PATH with `true` and nothing else, so no bwrap.
    const bin = mkdtempSync(join(work, 'path-'));
    copyFileSync(execFileSync('which', ['true'], { encoding: 'utf8' }).trim(), join(bin, 'true'));
    chmodSync(join(bin, 'true'), 0o755);
    const { mapped, shut, stderr } = await run(join(prefix, 'bin', 'zarto-pdf'), { PATH: bin });
    const said = stderr.match(/the web process runs without its sandbox: bubblewrap \(bwrap\) is not installed/g) || [];
    assert.equal(said.length, 1, stderr);
    assert.deepEqual(
      shut.filter((s) => s.seccomp === 2 || s.ownMounts),
      [],
      'unconfined',
    );
    assert.ok(
      mapped.some((f) => f.endsWith(module)),
      'the extension still serves large replies',
    );
  });

  it('loads no planted module, from the build tree or a folder others may change', async () => {
    // The Release build's own extension folder, which only test builds know of.
    copyFileSync(planted, join(build, 'native', 'webshell-extensions', 'libzz_planted.so'));
    const cases = [
      { name: 'copied away from the build tree', folder: null, stderr: /extension was not found/ },
      {
        name: 'beside the program with a planted module',
        folder: 0o755,
        plant: true,
        stderr: /holds libzz_planted\.so/,
      },
      { name: 'in a folder others may write to', folder: 0o777, stderr: /other users may write to it/ },
      {
        name: 'in a folder inside one others may write to',
        folder: 0o755,
        open: true,
        stderr: /other users may change the folder it is in/,
      },
      {
        name: "another library under the module's name",
        folder: 0o755,
        impostor: true,
        stderr: /its module is not the program's/,
      },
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
        if (c.impostor) copyFileSync(planted, join(folder, module));
        chmodSync(folder, c.folder);
      }
      if (c.open) chmodSync(dir, 0o777);
      const { mapped, stderr } = await run(binary);
      assert.deepEqual(
        mapped.filter((f) => f.includes('libzz_planted') || f.endsWith(module)),
        [],
        c.name,
      );
      assert.match(stderr, c.stderr, c.name);
      assert.equal(existsSync(plantedMarker), false, c.name);
    }
  });
});
