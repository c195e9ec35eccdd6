// Opening and zooming long and heavy documents in the program's real window (test build,
// driven by WebKitWebDriver): a 1,000-page text PDF made by Ghostscript, a 20 MB scanned
// PDF, a 600 dpi A3 scan, and two "decompression bombs": a page with a 30,000 × 30,000 image
// and one whose content stream inflates to 1 GiB. Reports the time from the bytes in the page to the first page painted, the web
// process's peak memory from then on, and the time a zoom change takes to repaint what is visible.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/page_view.mjs [binary ...] [--runs=N] [--only=text]
//
// The binary defaults to build-test/native/zarto-pdf. With several binaries (say a copy of an
// earlier build beside the program, where it finds its web-process extension) every run
// measures each of them in turn, so a busy machine weighs on all alike; each line carries
// the load average of the minute before.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { startSession } from '../shell/tests/window/driver.mjs';
import { a3ScanPdf, hugeContentPdf, hugeImagePdf } from '../native/tests/window/pdf_fixtures.mjs';

const options = process.argv.slice(2);
const runs = Number(options.find((o) => o.startsWith('--runs='))?.slice(7) ?? 1);
// --only=<text>: the documents whose names hold the text (say --only=x or --only=A3).
const only = options.find((o) => o.startsWith('--only='))?.slice(7) ?? '';
const binaries = options.filter((o) => !o.startsWith('--')).map((b) => resolve(b));
if (binaries.length === 0) binaries.push(resolve('build-test/native/zarto-pdf'));
const dir = mkdtempSync(join(tmpdir(), 'page-bench-'));

/** 1,000 A4 pages of running text, written by Ghostscript's PDF writer. */
function textPdf(pages) {
  const ps = join(dir, 'text.ps');
  writeFileSync(
    ps,
    `/Times-Roman findfont 10 scalefont setfont
1 1 ${pages} { /n exch def
  0 1 60 { /line exch def 56 800 line 12.5 mul sub moveto
    (Page ) show n 10 string cvs show ( line ) show line 10 string cvs show
    (: the quick brown fox jumps over the lazy dog, again and again, to fill the line.) show } for
  showpage } for
`,
  );
  const out = join(dir, 'text.pdf');
  execFileSync('gs', ['-q', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', '-sPAPERSIZE=a4', `-sOutputFile=${out}`, ps]);
  return out;
}

/** A scanned-looking PDF of about 20 MB: distinct full-page photographic JPEGs at 300 dpi. */
function scannedPdf() {
  const scan = (i) => {
    const jpeg = join(dir, `scan${i}.jpg`);
    execFileSync('convert', [
      '-seed',
      String(i + 1),
      '-size',
      '2480x3508',
      'plasma:',
      '-attenuate',
      '0.6',
      '+noise',
      'Gaussian',
      '-quality',
      '92',
      jpeg,
    ]);
    return jpeg;
  };
  const first = scan(0);
  const count = Math.max(1, Math.round((20 * 1024 * 1024) / statSync(first).size));
  const jpegs = [first, ...Array.from({ length: count - 1 }, (_, i) => scan(i + 1))];
  const out = join(dir, 'scan.pdf');
  const show = jpegs.map((jpeg) => `(${jpeg}) viewJPEG showpage`).join(' ');
  execFileSync('gs', [
    '-q',
    '-dBATCH',
    '-dNOPAUSE',
    '-dNOSAFER',
    '-sDEVICE=pdfwrite',
    '-dPassThroughJPEGImages=true',
    '-dFIXEDMEDIA',
    '-dDEVICEWIDTHPOINTS=595',
    '-dDEVICEHEIGHTPOINTS=842',
    '-dPDFFitPage',
    `-sOutputFile=${out}`,
    'viewjpeg.ps',
    '-c',
    show,
  ]);
  return out;
}

/** The web processes under `ancestor` (the program runs them inside its sandbox, so they are
 *  its grandchildren). */
function webProcesses(ancestor) {
  const table = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((line) => line.trim().split(/\s+/));
  const family = new Set([String(ancestor)]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of table) if (family.has(ppid) && !family.has(pid)) (family.add(pid), (grew = true));
  }
  const found = table
    .filter(([pid, , comm]) => family.has(pid) && comm.startsWith('WebKitWebProces'))
    .map(([pid]) => pid);
  if (found.length === 0) throw new Error('no web process found');
  return found;
}

/** Peak resident memory (VmHWM) of the processes, in MB. */
function peakMb(pids) {
  return Math.max(
    ...pids.map((pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024),
  );
}

/** Starts the processes' peak afresh from their present size. */
function resetPeak(pids) {
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

async function measure(binary, file) {
  const page = await startSession(binary, { env: { ZARTO_PDF_NO_STATS: '1', LANGUAGE: 'en' } });
  try {
    await page.waitForPage();
    await page.execAsync('const done = arguments[0]; window.zartoTest.started.then(() => done(true));');
    const bytes = readFileSync(file);
    const web = webProcesses(page.driverPid);
    const startedMb = peakMb(web);
    // The bytes reach the page first; the clock starts when they are in its memory. They come
    // as base64 text through WebDriver, which costs the web process tens of megabytes that
    // opening a document does not: the peak is counted afresh from there.
    await page.exec('window.benchBytes = arguments[0]', bytes.toString('base64'));
    resetPeak(web);
    const r = await page.execAsync(`const done = arguments[0];
      const bytes = Uint8Array.from(atob(window.benchBytes), (c) => c.charCodeAt(0));
      delete window.benchBytes;
      const t0 = performance.now();
      window.zartoTest.showBytes(bytes).then(async () => {
        const opened = performance.now() - t0;
        const z0 = performance.now();
        await window.zartoTest.zoomTo(2);
        const zoomed = performance.now() - z0;
        const f0 = performance.now();
        await window.zartoTest.zoomTo('fit');
        done({ opened, zoomed, fitted: performance.now() - f0, pages: document.querySelectorAll('.page').length,
          pictures: document.querySelectorAll('.page > canvas').length });
      }, (e) => done({ error: String(e) }));`);
    if (r.error) throw new Error(r.error);
    const openedPeakMb = peakMb(web);
    // Scroll through the middle of the document: pictures are painted and released.
    await page.execAsync(`const done = arguments[0]; const v = document.getElementById('viewer');
      let i = 0; const step = () => { v.scrollTop += v.clientHeight * 3; if (++i < 60) requestAnimationFrame(step); else setTimeout(() => done(true), 500); };
      step();`);
    return { ...r, size: bytes.length, startedMb, openedPeakMb, peakMb: peakMb(web) };
  } finally {
    await page.close();
  }
}

try {
  const written = (make) => () => {
    const file = join(dir, `${make.name}.pdf`);
    writeFileSync(file, make());
    return file;
  };
  const documents = [
    ['1,000-page text PDF (Ghostscript)', () => textPdf(1000)],
    ['scanned PDF', scannedPdf],
    ['600 dpi A3 scan', written(a3ScanPdf)],
    ['30,000 x 30,000 image', written(hugeImagePdf)],
    ['1 GiB content stream', written(hugeContentPdf)],
  ]
    .filter(([name]) => name.includes(only))
    .map(([name, make]) => [name, make()]);
  for (let run = 0; run < runs; run++) {
    for (const [name, file] of documents) {
      for (const binary of binaries) {
        const load = loadavg()[0].toFixed(1);
        const r = await measure(binary, file);
        console.log(
          `${binaries.length > 1 ? `${basename(binary)}: ` : ''}${name}: ${(r.size / 1048576).toFixed(1)} MB, ${r.pages} pages; ` +
            `first page painted ${r.opened.toFixed(0)} ms; zoom to 200 % repainted in ${r.zoomed.toFixed(0)} ms, ` +
            `back to fit in ${r.fitted.toFixed(0)} ms; ${r.pictures} page pictures held; ` +
            `web process ${r.startedMb.toFixed(0)} MB at start, peak ${r.openedPeakMb.toFixed(0)} MB through the open and the zooms, ` +
            `${r.peakMb.toFixed(0)} MB after scrolling through the middle (load ${load})`,
        );
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
