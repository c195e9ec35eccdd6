// Times the loader, the structure check and the incremental update on large
// generated PDFs and compares them with `qpdf --check` on the same files.
//
//   cd ui && npx tsx ../bench/structure_check.mts [pages]
//
// Generates with ghostscript a PDF of `pages` pages (default 3000) of one
// line each, plus a variant with object streams and a cross-reference stream
// made by qpdf, and a PDF of a third as many pages of full text. Ghostscript
// gives every content stream an indirect /Length (qpdf direct ones): the
// loader reads those where the cross-reference table puts them instead of
// scanning the stream for its end.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { takeSnapshot, writeIncrementalUpdate } from '../ui/src/core/incremental_update.ts';
import { fencePdfLib } from '../ui/src/core/pdf_lib_fence/fence.ts';
import { loadPdfDocument } from '../ui/src/core/pdf_loader.ts';
import { checkLoadedObjects } from '../ui/src/core/structure_check.ts';
import { postScript } from '../ui/src/core/testdata/pdf_tools.ts';

// pdf-lib is the page's dependency, installed under ui/.
const { PDFDocument, PDFName, PDFString } = createRequire(new URL('../ui/package.json', import.meta.url))(
  'pdf-lib',
) as typeof import('../ui/node_modules/pdf-lib/cjs/index.js');

fencePdfLib();
const pages = Number(process.argv[2] ?? 3000);
const RUNS = 5;
const dir = mkdtempSync(join(tmpdir(), 'bench-structure-'));

function best(fn: () => unknown | Promise<unknown>): Promise<number> {
  return (async () => {
    let fastest = Infinity;
    for (let i = 0; i < RUNS; i++) {
      const started = performance.now();
      await fn();
      fastest = Math.min(fastest, performance.now() - started);
    }
    return fastest;
  })();
}

async function loadAndCheck(bytes: Uint8Array) {
  const doc = await loadPdfDocument(bytes);
  return { doc, info: checkLoadedObjects(bytes, doc) };
}

async function loadAndUpdate(bytes: Uint8Array) {
  const { doc, info } = await loadAndCheck(bytes);
  const snapshot = takeSnapshot(doc, info);
  const marker = doc.context.register(doc.context.obj({ Type: 'Marker', Text: PDFString.of('bench') }));
  doc.catalog.set(PDFName.of('Marker'), marker);
  await doc.flush();
  return writeIncrementalUpdate(bytes, doc, snapshot);
}

/** `count` pages of 60 lines of text each. */
function textPages(count: number): string {
  let ps = '%!PS\n/Helvetica findfont 9 scalefont setfont\n';
  for (let p = 1; p <= count; p++) {
    for (let line = 0; line < 60; line++) {
      ps += `50 ${760 - line * 12} moveto (Clause ${p}.${line}: the parties agree to the terms set out here, ${p * line}) show\n`;
    }
    ps += 'showpage\n';
  }
  return ps;
}

try {
  writeFileSync(join(dir, 'big.ps'), postScript(pages));
  execFileSync('ps2pdf', ['big.ps', 'classic.pdf'], { cwd: dir });
  execFileSync('qpdf', ['--object-streams=generate', 'classic.pdf', 'streams.pdf'], { cwd: dir });
  writeFileSync(join(dir, 'text.ps'), textPages(Math.ceil(pages / 3)));
  execFileSync('ps2pdf', ['text.ps', 'text.pdf'], { cwd: dir });

  console.log(`pages: ${pages}, best of ${RUNS} runs, milliseconds`);
  console.log(
    'file                     bytes     objects  pdf-lib load  our load  load+check  load+update  qpdf --check  check/qpdf  update/qpdf',
  );
  for (const name of ['classic.pdf', 'streams.pdf', 'text.pdf']) {
    const path = join(dir, name);
    const bytes = new Uint8Array(readFileSync(path));
    const { doc } = await loadAndCheck(bytes);
    const objects = doc.context.enumerateIndirectObjects().length;
    const plain = await best(() => PDFDocument.load(bytes, { updateMetadata: false, throwOnInvalidObject: true }));
    const load = await best(() => loadPdfDocument(bytes));
    const check = await best(() => loadAndCheck(bytes));
    const update = await best(() => loadAndUpdate(bytes));
    const qpdf = await best(() => execFileSync('qpdf', ['--check', path], { stdio: 'ignore' }));
    console.log(
      `${name.padEnd(20)} ${String(bytes.length).padStart(10)} ${String(objects).padStart(10)} ` +
        `${plain.toFixed(0).padStart(12)} ${load.toFixed(0).padStart(9)} ${check.toFixed(0).padStart(11)} ${update.toFixed(0).padStart(12)} ` +
        `${qpdf.toFixed(0).padStart(13)} ${(check / qpdf).toFixed(2).padStart(11)} ${(update / qpdf).toFixed(2).padStart(12)}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
