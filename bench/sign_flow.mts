// Times the signing flow against poppler's pdfsig on three files: 1 page, 300 pages and
// about 50 MB. Each file is signed unsigned (our full save) and already signed by pdfsig
// (our incremental update), and pdfsig adds a signature to the same two inputs with an NSS
// database in a temporary HOME. Our signings run in fresh processes (sign_once.mts, bundled
// with esbuild like the page's script), which also report the peak memory a signing adds,
// the input included.
//
//   cd ui && npx tsx ../bench/sign_flow.mts [runs]

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { loadForViewing } from '../ui/src/core/sign_pdf.ts';
import { postScript } from '../ui/src/core/testdata/pdf_tools.ts';

const { PDFDocument, PDFName } = createRequire(new URL('../ui/package.json', import.meta.url))(
  'pdf-lib',
) as typeof import('../ui/node_modules/pdf-lib/cjs/index.js');

const RUNS = Number(process.argv[2] ?? 3);
const dir = mkdtempSync(join(tmpdir(), 'bench-sign-'));
const home = join(dir, 'home');
const uiDir = fileURLToPath(new URL('../ui/', import.meta.url));
const child = fileURLToPath(new URL('./sign_once.mts', import.meta.url));
const at = (name: string) => join(dir, name);
const run = (tool: string, args: string[]) =>
  execFileSync(tool, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: home } });

/** A PDF of `pages` pages, each showing one noise image, of about `megabytes` in all. */
async function imagePdf(pages: number, megabytes: number): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const side = Math.floor(Math.sqrt((megabytes * 1024 * 1024) / pages));
  for (let p = 0; p < pages; p++) {
    const data = new Uint8Array(side * side);
    for (let i = 0; i < data.length; i += 4) {
      const word = (Math.random() * 0x100000000) >>> 0;
      data[i] = word;
      data[i + 1] = word >> 8;
      data[i + 2] = word >> 16;
      data[i + 3] = word >> 24;
    }
    const image = pdf.context.register(pdf.context.stream(data, {
      Type: 'XObject', Subtype: 'Image', Width: side, Height: side, ColorSpace: 'DeviceGray', BitsPerComponent: 8,
    }));
    const page = pdf.addPage([595, 842]);
    const name = page.node.newXObject('Im', image);
    const content = pdf.context.register(pdf.context.stream(`q 400 0 0 400 97 300 cm ${name} Do Q`));
    page.node.set(PDFName.of('Contents'), content);
  }
  return pdf.save({ useObjectStreams: false });
}

function best(times: number[]): number {
  return Math.min(...times);
}

/** Our signing of `input` in RUNS fresh processes: best time and largest memory. */
function ours(input: string): { ms: number; memory: number } {
  const results = Array.from({ length: RUNS }, () =>
    JSON.parse(execFileSync(process.execPath, [at('sign_once.cjs'), input, at('signer.der'), at('signer.key')], { encoding: 'utf8' })) as {
      ms: number;
      memoryBytes: number;
    },
  );
  return { ms: best(results.map((r) => r.ms)), memory: Math.max(...results.map((r) => r.memoryBytes)) };
}

/** pdfsig -add-signature on `input`, RUNS times: best wall time. */
function pdfsig(input: string): number {
  return best(
    Array.from({ length: RUNS }, () => {
      const started = performance.now();
      run('pdfsig', ['-add-signature', '-nssdir', `sql:${at('nss')}`, '-nick', 'signer', input, at('pdfsig-out.pdf')]);
      return performance.now() - started;
    }),
  );
}

try {
  // Bundled as the page's script is, so that no TypeScript loader runs during a signing.
  execFileSync('npx', ['esbuild', child, '--bundle', '--platform=node', '--format=cjs', `--outfile=${at('sign_once.cjs')}`,
    '--log-level=warning'], { cwd: uiDir });
  mkdirSync(home);
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Bench Signer', '-days', '30',
    '-keyout', 'signer.key', '-out', 'signer.pem']);
  run('openssl', ['x509', '-in', 'signer.pem', '-outform', 'DER', '-out', 'signer.der']);
  run('openssl', ['pkcs12', '-export', '-inkey', 'signer.key', '-in', 'signer.pem', '-name', 'signer',
    '-out', 'signer.p12', '-passout', 'pass:']);
  mkdirSync(at('nss'));
  run('certutil', ['-N', '-d', `sql:${at('nss')}`, '--empty-password']);
  run('pk12util', ['-i', 'signer.p12', '-d', `sql:${at('nss')}`, '-W', '']);

  writeFileSync(at('one.ps'), postScript(1));
  writeFileSync(at('many.ps'), postScript(300));
  run('ps2pdf', ['one.ps', 'one.pdf']);
  run('ps2pdf', ['many.ps', 'many.pdf']);
  writeFileSync(at('large.pdf'), await imagePdf(100, 50));

  console.log(`best of ${RUNS} runs; times in milliseconds; memory = peak RSS added by one signing / file size`);
  console.log(
    'file        bytes        unsigned: ours   pdfsig  ratio  memory   signed: ours   pdfsig  ratio  memory',
  );
  for (const name of ['one', 'many', 'large']) {
    // The page signs what loadForViewing gave it; pdfsig signs the file as it came.
    const original = at(`${name}.pdf`);
    writeFileSync(at(`${name}-view.pdf`), await loadForViewing(new Uint8Array(readFileSync(original))));
    run('pdfsig', ['-add-signature', '-nssdir', `sql:${at('nss')}`, '-nick', 'signer', original, at(`${name}-signed.pdf`)]);
    const size = readFileSync(at(`${name}-signed.pdf`)).length;

    const fullOurs = ours(at(`${name}-view.pdf`));
    const fullPdfsig = pdfsig(original);
    const updateOurs = ours(at(`${name}-signed.pdf`));
    const updatePdfsig = pdfsig(at(`${name}-signed.pdf`));
    const cell = (value: number, width: number, digits = 0) => value.toFixed(digits).padStart(width);
    console.log(
      `${name.padEnd(6)} ${String(size).padStart(10)} ` +
        `${cell(fullOurs.ms, 16)} ${cell(fullPdfsig, 8)} ${cell(fullOurs.ms / fullPdfsig, 6, 2)} ${cell(fullOurs.memory / size, 7, 2)} ` +
        `${cell(updateOurs.ms, 14)} ${cell(updatePdfsig, 8)} ${cell(updateOurs.ms / updatePdfsig, 6, 2)} ${cell(updateOurs.memory / size, 7, 2)}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
