// The signing core against poppler's pdfsig on documents of every size the page meets.
// For each document our whole flow (loadForViewing, countSignatures on what it returned,
// signPdf with one default stamp and no time stamp) runs in a fresh process and is timed
// there after import (flow_once.mts, bundled with esbuild like the page's script); pdfsig
// -add-signature signs the same file with an NSS database. The two alternate, and the
// median of the runs is reported with their ratio and the peak memory our flow adds over
// the file's size.
//
//   cd ui && npx tsx ../bench/sign_table.mts [runs] [rows ...] [--window=<test build folder>]
//                                              [--against=<another checkout>]
//
// With --against (a checkout of another revision, its ui/node_modules installed), that
// revision's flow runs too, alternating with ours and pdfsig, and the table shows its time
// and ours / its: a before-and-after measured on the same machine load.
//
// With --window (a build with -DZARTO_TEST_BUILD=ON; under xvfb-run without a display), the
// 10,000-page signed document is also signed once inside the real WebKitGTK window, the
// core bundled for the browser and run in the shell's test page (flow_in_window.mjs), and
// that time is printed beside Node's.
//
// The documents are made here: text pages by Ghostscript, object streams by qpdf, pages
// of noise images by ImageMagick, the signed ones by pdfsig, and a file holding one array
// of three million numbers by hand. Beside these generated ones stand real documents made
// from what a Debian machine holds: a manual of about 1,650 pages typeset by groff, licence
// texts set by Apache FOP, and a scan-like file of page images. Rows can be chosen by name
// (a part of it).

import { execFileSync } from 'node:child_process';
import {
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { postScript } from '../ui/src/core/testdata/pdf_tools.ts';
// @ts-expect-error: a plain JavaScript module of the window tests.
import { bundleCore, flowInWindow } from './flow_in_window.mjs';

const options = process.argv.slice(2).filter((arg) => arg.startsWith('--'));
const plain = process.argv.slice(2).filter((arg) => !arg.startsWith('--'));
const RUNS = Number(plain[0] ?? 3);
const chosen = plain.slice(1);
const option = (name: string) => options.find((arg) => arg.startsWith(`--${name}=`))?.slice(name.length + 3);
const windowBuild = option('window');
const against = option('against');
const dir = mkdtempSync(join(tmpdir(), 'bench-table-'));
const home = join(dir, 'home');
const uiDir = fileURLToPath(new URL('../ui/', import.meta.url));
const at = (name: string) => join(dir, name);
const run = (tool: string, args: string[]) =>
  execFileSync(tool, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: home } });

/** Makes a file once, however many rows use it. */
const made = new Map<string, string>();
const once = (key: string, make: () => string) => made.get(key) ?? made.set(key, make()).get(key)!;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

function textPdf(name: string, pages: number): string {
  writeFileSync(at(`${name}.ps`), postScript(pages));
  run('ps2pdf', [`${name}.ps`, `${name}.pdf`]);
  rmSync(at(`${name}.ps`));
  return `${name}.pdf`;
}

function pdfsigSigned(input: string): string {
  const out = input.replace(/\.pdf$/, '-signed.pdf');
  run('pdfsig', ['-add-signature', '-nssdir', `sql:${at('nss')}`, '-nick', 'signer', input, out]);
  return out;
}

function objectStreams(input: string): string {
  const out = input.replace(/\.pdf$/, '-objstm.pdf');
  run('qpdf', ['--object-streams=generate', input, out]);
  return out;
}

/**
 * Pages of RGB noise (which no filter shrinks), about `megabytes` in all, five megabytes a
 * page: ImageMagick draws each as a JPEG (its own PDF writer is switched off by Debian's
 * policy).
 */
function imagePdf(name: string, megabytes: number): string {
  const pages = Math.max(1, Math.round(megabytes / 5));
  // Noise at quality 100 takes about 0.35 bytes a pixel and channel.
  const side = Math.floor(Math.sqrt((megabytes * 1e6) / pages / 3 / 0.35));
  const images = Array.from({ length: pages }, (_, p) => {
    const image = `${name}-${p}.jpg`;
    run('convert', [
      '-size',
      `${side}x${side}`,
      'xc:gray',
      '-seed',
      String(p + 1),
      '+noise',
      'Random',
      '-quality',
      '100',
      image,
    ]);
    return image;
  });
  return jpegPagesPdf(name, images);
}

/** Ghostscript puts each JPEG (then removed) into a page of its own, as it is. */
function jpegPagesPdf(name: string, images: string[]): string {
  const program = images
    .map(
      (image) =>
        `(${at(image)}) << /PageSize 2 index viewJPEGgetsize 2 array astore >> setpagedevice viewJPEG showpage `,
    )
    .join('');
  const viewer = execFileSync('sh', ['-c', 'ls /usr/share/ghostscript/*/lib/viewjpeg.ps'], { encoding: 'utf8' }).trim();
  writeFileSync(at(`${name}.ps`), program);
  run('gs', ['-q', '-sDEVICE=pdfwrite', `--permit-file-read=${dir}/`, '-o', `${name}.pdf`, viewer, `${name}.ps`]);
  for (const image of images) rmSync(at(image));
  rmSync(at(`${name}.ps`));
  return `${name}.pdf`;
}

/**
 * A real manual: every page of the system calls' section of the Linux manual (manpages-dev),
 * typeset by groff into PostScript and made a PDF by Ghostscript, about 1,650 pages and
 * 4.4 MB. Pages that only point at another page are left out.
 */
function manualPdf(name: string): string {
  const section = '/usr/share/man/man2';
  const source = readdirSync(section)
    .filter((file) => file.endsWith('.gz'))
    .sort()
    .map((file) => gunzipSync(readFileSync(join(section, file))).toString('latin1'))
    .filter((page) => !page.startsWith('.so '))
    .join('\n');
  writeFileSync(at(`${name}.man`), source, 'latin1');
  run('sh', ['-c', `groff -man -t -Tps ${name}.man > ${name}.ps`]);
  run('ps2pdf', [`${name}.ps`, `${name}.pdf`]);
  rmSync(at(`${name}.man`));
  rmSync(at(`${name}.ps`));
  return `${name}.pdf`;
}

/**
 * An office-style document typed by Apache FOP: every licence text Debian keeps in
 * common-licenses, each from a new page under its heading, paragraphs justified, a running
 * header with the page number: 63 pages, 0.2 MB.
 */
function licencesPdf(name: string): string {
  const folder = '/usr/share/common-licenses';
  const escaped = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const texts = [...new Set(readdirSync(folder).map((file) => realpathSync(join(folder, file))))].sort();
  const flows = texts.map((path) => {
    const paragraphs = readFileSync(path, 'utf8')
      .split(/\n\s*\n/)
      .map((paragraph) => paragraph.replace(/\s+/g, ' ').trim());
    return (
      `<fo:block font-size="16pt" font-weight="bold" break-before="page" space-after="12pt">${escaped(basename(path))}</fo:block>` +
      paragraphs
        .filter((paragraph) => paragraph !== '')
        .map((paragraph) => `<fo:block text-align="justify" space-after="6pt">${escaped(paragraph)}</fo:block>`)
        .join('\n')
    );
  });
  writeFileSync(
    at(`${name}.fo`),
    `<?xml version="1.0" encoding="UTF-8"?>
<fo:root xmlns:fo="http://www.w3.org/1999/XSL/Format" font-family="Times" font-size="11pt">
<fo:layout-master-set><fo:simple-page-master master-name="A4" page-width="210mm" page-height="297mm" margin="20mm">
<fo:region-body margin-top="12mm"/><fo:region-before extent="10mm"/></fo:simple-page-master></fo:layout-master-set>
<fo:page-sequence master-reference="A4"><fo:static-content flow-name="xsl-region-before">
<fo:block font-family="Helvetica" font-size="9pt" text-align="end">Licences, page <fo:page-number/></fo:block></fo:static-content>
<fo:flow flow-name="xsl-region-body">${flows.join('\n')}</fo:flow></fo:page-sequence></fo:root>`,
  );
  run('fop', ['-fo', `${name}.fo`, '-pdf', `${name}.pdf`]);
  rmSync(at(`${name}.fo`));
  return `${name}.pdf`;
}

/**
 * A scan-like document: the manual's first `pages` pages as Ghostscript renders them, at
 * 300 dpi in colour, one JPEG of about a megabyte a page, each page that one image.
 */
function scanPdf(name: string, manual: string, pages: number): string {
  run('gs', [
    '-q',
    '-sDEVICE=jpeg',
    '-r300',
    '-dJPEGQ=90',
    '-dFirstPage=1',
    `-dLastPage=${pages}`,
    '-o',
    `${name}-%d.jpg`,
    manual,
  ]);
  return jpegPagesPdf(
    name,
    Array.from({ length: pages }, (_, p) => `${name}-${p + 1}.jpg`),
  );
}

/** One page and one array of `count` one-digit numbers that the catalog names. */
function numbersPdf(name: string, count: number): string {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /Numbers 4 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>',
    `[${'7 '.repeat(count)}]`,
  ];
  let out = '%PDF-1.7\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(at(`${name}.pdf`), out, 'latin1');
  return `${name}.pdf`;
}

interface Flow {
  ms: number;
  viewMs: number;
  countMs: number;
  signMs: number;
  memoryBytes: number;
  /** The view's memory when it is not the file's, and the signed file's. */
  handedBackBytes: number;
}

function ours(input: string, bundle = 'flow_once.cjs'): Flow {
  return JSON.parse(
    execFileSync(process.execPath, [at(bundle), at(input), at('signer.der'), at('signer.key')], {
      encoding: 'utf8',
      maxBuffer: 1 << 20,
    }),
  ) as Flow;
}

function pdfsig(input: string): number {
  const started = performance.now();
  run('pdfsig', ['-add-signature', '-nssdir', `sql:${at('nss')}`, '-nick', 'signer', input, 'pdfsig-out.pdf']);
  return performance.now() - started;
}

try {
  const bundle = (entry: string, out: string) =>
    execFileSync(
      'npx',
      ['esbuild', entry, '--bundle', '--platform=node', '--format=cjs', `--outfile=${at(out)}`, '--log-level=warning'],
      { cwd: uiDir },
    );
  bundle(fileURLToPath(new URL('./flow_once.mts', import.meta.url)), 'flow_once.cjs');
  if (against !== undefined) bundle(join(against, 'bench/flow_once.mts'), 'flow_against.cjs');
  mkdirSync(home);
  run('openssl', [
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-subj',
    '/CN=Bench Signer',
    '-days',
    '30',
    '-keyout',
    'signer.key',
    '-out',
    'signer.pem',
  ]);
  run('openssl', ['x509', '-in', 'signer.pem', '-outform', 'DER', '-out', 'signer.der']);
  run('openssl', [
    'pkcs12',
    '-export',
    '-inkey',
    'signer.key',
    '-in',
    'signer.pem',
    '-name',
    'signer',
    '-out',
    'signer.p12',
    '-passout',
    'pass:',
  ]);
  mkdirSync(at('nss'));
  run('certutil', ['-N', '-d', `sql:${at('nss')}`, '--empty-password']);
  run('pk12util', ['-i', 'signer.p12', '-d', `sql:${at('nss')}`, '-W', '']);

  // Each row: its name and how to make its file (made only when the row is chosen).
  const text = (pages: number) => once(`text${pages}`, () => textPdf(`text${pages}`, pages));
  const images = (megabytes: number) => once(`images${megabytes}`, () => imagePdf(`images${megabytes}`, megabytes));
  const manual = () => once('manual', () => manualPdf('manual'));
  const scan = () => once('scan', () => scanPdf('scan', manual(), 22));
  const licences = () => once('licences', () => licencesPdf('licences'));
  const rows: [string, () => string][] = [
    ['text 10 signed', () => pdfsigSigned(text(10))],
    ['text 100 signed', () => pdfsigSigned(text(100))],
    ['text 1000 plain', () => text(1000)],
    ['text 1000 signed', () => pdfsigSigned(text(1000))],
    ['text 10000 plain', () => text(10000)],
    ['text 10000 signed', () => pdfsigSigned(text(10000))],
    ['text 10000 objstm', () => objectStreams(text(10000))],
    ['images 50MB plain', () => images(50)],
    ['images 50MB signed', () => pdfsigSigned(images(50))],
    ['images 200MB plain', () => images(200)],
    ['3M numbers plain', () => numbersPdf('numbers', 3_000_000)],
    ['manual plain', manual],
    ['manual signed', () => pdfsigSigned(manual())],
    ['licences plain', licences],
    ['licences signed', () => pdfsigSigned(licences())],
    ['scan plain', scan],
    ['scan signed', () => pdfsigSigned(scan())],
  ];
  const wanted = rows.filter(([name]) => chosen.length === 0 || chosen.some((part) => name.includes(part)));

  // What the flow adds for a one-page file: compiled code and the heap's own growth, paid
  // whatever the size. The last column leaves it out, to show how memory grows with the file.
  const onePage = text(1);
  const fixed = median(Array.from({ length: RUNS }, () => ours(onePage).memoryBytes));
  console.log(`median of ${RUNS} alternating runs; ms; memory = peak RSS our flow adds / file size`);
  console.log(`a one-page file adds ${(fixed / 1e6).toFixed(1)} MB; beyond = (memory - that) / file size`);
  console.log('results = what the flow hands back (the view unless it is the file, and the signed file) / file size');
  console.log(
    'document              MB     ours   view  count   sign   pdfsig  ours/pdfsig  memory/size  beyond  results' +
      (against === undefined ? '' : '  against  ours/against  its memory/size'),
  );
  for (const [name] of wanted) {
    // Made just before its row, so that the machine is idle while the row is timed.
    const file = rows.find(([n]) => n === name)![1]();
    const flows: Flow[] = [];
    const theirs: number[] = [];
    const before: Flow[] = [];
    for (let i = 0; i < RUNS; i++) {
      flows.push(ours(file));
      if (against !== undefined) before.push(ours(file, 'flow_against.cjs'));
      theirs.push(pdfsig(file));
    }
    const size = statSync(at(file)).size;
    const pick = (key: keyof Flow) => median(flows.map((f) => f[key]));
    const cell = (value: number, width: number, digits = 0) => value.toFixed(digits).padStart(width);
    console.log(
      `${name.padEnd(20)} ${cell(size / 1e6, 5, 1)} ${cell(pick('ms'), 8)} ${cell(pick('viewMs'), 6)} ` +
        `${cell(pick('countMs'), 6)} ${cell(pick('signMs'), 6)} ${cell(median(theirs), 8)} ` +
        `${cell(pick('ms') / median(theirs), 12, 2)} ${cell(pick('memoryBytes') / size, 12, 2)} ` +
        `${cell((pick('memoryBytes') - fixed) / size, 7, 2)} ${cell(pick('handedBackBytes') / size, 8, 2)}` +
        (against === undefined
          ? ''
          : `${cell(median(before.map((f) => f.ms)), 9)} ${cell(pick('ms') / median(before.map((f) => f.ms)), 13, 2)} ` +
            `${cell(median(before.map((f) => f.memoryBytes)) / size, 16, 2)}`),
    );
  }

  if (windowBuild !== undefined) {
    const file = rows.find(([n]) => n === 'text 10000 signed')![1]();
    const node = median(Array.from({ length: RUNS }, () => ours(file).ms));
    const app = join(windowBuild, 'shell/tests/app/webshell_test_app');
    const window = (await flowInWindow(app, bundleCore(dir), at(file), at('signer.der'), at('signer.key'))) as Flow;
    console.log(
      `text 10000 signed, one run in the WebKitGTK window: ${window.ms.toFixed(0)} ms ` +
        `(view ${window.viewMs.toFixed(0)}, count ${window.countMs.toFixed(0)}, sign ${window.signMs.toFixed(0)}); ` +
        `Node, median of ${RUNS}: ${node.toFixed(0)} ms`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
