// Files built to attack the signing core's reading of a PDF's structure, many of each
// kind with seeded random sizes and places: objects shadowed after %%EOF or listed twice
// in one table, /Prev into a table hidden in a stream, hybrid files whose object stream
// copy is read last, freed numbers in a later update of a signed file, signed files
// tampered with in a later update, form /Parent cycles, deep form hierarchies, deep
// nesting, long strings, bad hexadecimal digits, page counts that disagree with the
// pages, and damaged files with bytes cut from their middle. Each goes through the page's
// open, count and sign sequence; a signed one is judged by qpdf --check, pdfsig and
// pdfinfo (testdata/mutation.ts), and pdfinfo must also read the input's page count in the
// output; a signed copy of a damaged file must pass qpdf --check without a warning. Prints
// the counts per outcome and per kind, and every bad output or internal fault.
//
//   cd ui && npx tsx ../bench/hostile_structures.mts [files per kind] [seed]

import {
  appendUpdate,
  cutOut,
  deepFields,
  lastStartxref,
  onePage,
  pagesThenContents,
  pdfOf,
  twoReadings,
  withForm,
} from '../ui/src/core/testdata/integrity_fixtures.ts';
import { seededRandom, tryMutant, type Outcome } from '../ui/src/core/testdata/mutation.ts';
import { pdfinfoPages, qpdfCheck } from '../ui/src/core/testdata/pdf_tools.ts';
import { makeTestPki } from '../ui/src/core/testdata/pki.ts';
import { softwareSigner } from '../ui/src/core/testdata/signing.ts';
import { fencePdfLib } from '../ui/src/core/pdf_lib_fence/fence.ts';
import { loadForViewing, signPdf } from '../ui/src/core/sign_pdf.ts';

const PER_KIND = Number(process.argv[2] ?? 20);
const SEED = Number(process.argv[3] ?? 27);
const random = seededRandom(SEED);
const between = (low: number, high: number) => low + Math.floor(random() * (high - low + 1));

fencePdfLib();
const pki = makeTestPki();
const signer = await softwareSigner(pki.signer, [pki.intermediate.der]);
const signingTime = new Date(Date.now() + 60_000);
// Objects 1-4 as `onePage`, form 5, font 6, appearance 7, signature value 8, field 9; /Size 10.
const signedOnce = (await signPdf(await loadForViewing(pdfOf(onePage())), signer, { signingTime })).pdf;
const signedTwice = (await signPdf(signedOnce, signer, { signingTime })).pdf;
const sizeOf = (pdf: Uint8Array) => {
  const sizes = [
    ...Buffer.from(pdf)
      .toString('latin1')
      .matchAll(/\/Size (\d+)/g),
  ];
  return Number(sizes[sizes.length - 1]![1]);
};
const pick = <T,>(items: readonly T[]) => items[between(0, items.length - 1)]!;
const asBytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

const CUT = 'bytes cut from the middle';
const kinds: [string, () => Uint8Array][] = [
  ['shadowed after %%EOF', twoReadings.afterEof],
  ['listed twice in one table', twoReadings.listedTwice],
  ['/Prev into a stream', twoReadings.prevIntoStream],
  ['hybrid, object stream read last', twoReadings.hybrid],
  [
    'signed, later update frees numbers',
    () => {
      const base = pick([signedOnce, signedTwice]);
      const size = sizeOf(base);
      const freed = [...new Set(Array.from({ length: between(1, 4) }, () => between(5, size - 1)))];
      const trailer = `/Size ${random() < 0.7 ? size : between(2, size)} /Root 1 0 R`;
      return appendUpdate(base, [], trailer, '', freed);
    },
  ],
  [
    'signed, later update rewrites an object',
    () => {
      const base = pick([signedOnce, signedTwice]);
      const replacements: [number, string][] = [
        [1, '<< /Type /Catalog /Pages 2 0 R >>'],
        [2, `<< /Type /Pages /Kids [3 0 R] /Count ${between(0, 3)} >>`],
        [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>'],
        [5, `<< /Fields [${between(5, 12)} 0 R] >>`],
        [between(6, 12), '(tampered)'],
        [between(6, 12), '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Firma1) /Parent 9 0 R >>'],
      ];
      const written = Array.from({ length: between(1, 3) }, () => pick(replacements));
      const unlisted = random() < 0.3 ? `${between(1, 9)} 0 obj\n(unlisted)\nendobj\n` : '';
      return appendUpdate(base, [...new Map(written)], `/Size ${sizeOf(base)} /Root 1 0 R`, unlisted);
    },
  ],
  [
    'form /Parent cycle',
    () => {
      const length = between(1, 6);
      const fields: [number, string][] = Array.from({ length }, (_, i) => [
        5 + i,
        `<< /FT /Tx /T (f${i}) /Parent ${5 + ((i + 1) % length)} 0 R >>`,
      ]);
      return withForm(fields);
    },
  ],
  ['deep form hierarchy', () => deepFields(pick([between(2, 256), between(257, 5000)]))],
  [
    'deep nesting',
    () => {
      const depth = pick([between(1, 498), between(499, 502), between(503, 5000)]);
      const value = `${'['.repeat(depth)}${']'.repeat(depth)}`;
      return random() < 0.5
        ? pdfOf(onePage(), `/Size 5 /Root 1 0 R /Info << /Deep ${value} >>`)
        : pdfOf([...onePage(), [5, `<< /Deep ${value} >>`]], '/Size 6 /Root 1 0 R /Info 5 0 R');
    },
  ],
  ['long field name', () => withForm([[5, `<< /FT /Tx /T (${'n'.repeat(between(1, 200_000))}) >>`]])],
  [
    'hexadecimal strings',
    () => {
      const digits = Array.from({ length: between(2, 40) }, () =>
        pick([...'0123456789abcdefABCDEF \n', ...(random() < 0.5 ? 'tGz' : '')]),
      ).join('');
      return pdfOf(onePage(), `/Size 5 /Root 1 0 R /ID [<${digits}> <${digits}>]`);
    },
  ],
  [
    'page count and pages',
    () => {
      const kids = between(1, 4);
      const pages: [number, string][] = Array.from({ length: kids - 1 }, (_, i) => [
        5 + i,
        '<< /Type /Page /Parent 2 0 R >>',
      ]);
      const list = [3, ...pages.map(([n]) => n)].map((n) => `${n} 0 R`).join(' ');
      return pdfOf([
        ...onePage(undefined, `/Kids [${list}] /Count ${random() < 0.5 ? kids : between(0, 5)}`),
        ...pages,
      ]);
    },
  ],
  [
    CUT,
    () => {
      const pdf = pick([pagesThenContents(between(2, 30)), signedOnce, signedTwice]);
      const count = pick([between(1, 20), between(21, 400), 1000]);
      // A quarter lose bytes of their newest cross-reference section only: every object is
      // whole, and reading the file front to back repairs it.
      if (random() < 0.25) {
        const table = Buffer.from(pdf).toString('latin1').lastIndexOf('\nxref') + 1;
        return cutOut(pdf, table, Math.min(between(1, 20), pdf.length - table));
      }
      return cutOut(pdf, between(0, Math.max(0, pdf.length - count)), Math.min(count, pdf.length));
    },
  ],
  [
    'stale startxref',
    () => {
      const pdf = pdfOf(onePage());
      const text = Buffer.from(pdf).toString('latin1');
      return asBytes(text.replace(`startxref\n${lastStartxref(pdf)}`, `startxref\n${between(0, pdf.length)}`));
    },
  ],
];

const counts = new Map<string, number>();
const byKind = new Map<string, Map<string, number>>();
const faults: string[] = [];
const note = (kind: string, outcome: Outcome) => {
  counts.set(outcome.kind, (counts.get(outcome.kind) ?? 0) + 1);
  const mine = byKind.get(kind) ?? byKind.set(kind, new Map()).get(kind)!;
  mine.set(outcome.kind, (mine.get(outcome.kind) ?? 0) + 1);
  if (outcome.kind === 'internal') faults.push(`${kind}: internal fault: ${outcome.message}`);
  if (outcome.kind === 'bad') faults.push(`${kind}: bad output: ${outcome.reason}`);
};

const started = Date.now();
for (const [kind, make] of kinds) {
  for (let i = 0; i < PER_KIND; i++) {
    const pdf = make();
    let outcome = await tryMutant(pdf, signer, signingTime);
    if (outcome.kind === 'signed') {
      // The pages other readers show in the original are the pages of the signed copy.
      const before = safePages(pdf);
      const signed = await loadForViewing(pdf).then((view) => signPdf(view, signer, { signingTime }));
      const after = safePages(signed.pdf);
      if (before !== undefined && before !== after)
        outcome = { kind: 'bad', reason: `pdfinfo reads ${after} pages after ${before}` };
      // A damaged file is signed only as a whole one: qpdf finds nothing missing or unreadable.
      if (kind === CUT && !qpdfClean(signed.pdf))
        outcome = { kind: 'bad', reason: 'qpdf --check warns about the signed copy of a damaged file' };
    }
    note(kind, outcome);
  }
}

function qpdfClean(pdf: Uint8Array): boolean {
  try {
    qpdfCheck(pdf);
    return true;
  } catch {
    return false;
  }
}

function safePages(pdf: Uint8Array): number | undefined {
  try {
    return pdfinfoPages(pdf);
  } catch {
    return undefined;
  }
}

console.log(
  `${kinds.length * PER_KIND} files, ${PER_KIND} of each of ${kinds.length} kinds, seed ${SEED}, ${((Date.now() - started) / 1000).toFixed(0)} s`,
);
console.log([...counts].map(([kind, count]) => `${kind} ${count}`).join(', '));
for (const [kind, outcomes] of byKind)
  console.log(`  ${kind}: ${[...outcomes].map(([k, n]) => `${k} ${n}`).join(', ')}`);
for (const fault of faults) console.log(fault);
pki.remove();
process.exit(faults.length === 0 ? 0 : 1);
