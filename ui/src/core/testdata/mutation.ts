// Mutation testing of the signing core: small, seeded changes to test PDFs, each run
// through the page's sequence (loadForViewing, countSignatures, signPdf with one default
// stamp) and judged by independent tools. A mutant may be refused, but only in the core's
// own words; when it is signed, qpdf must find the output no worse than the input,
// pdfsig must find one more signature with every valid one still valid, and pdfinfo must
// open it with the input's pages.

import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { CmsSigner } from '../cms.ts';
import { CoreError, InternalFaultError } from '../errors.ts';
import { countSignatures, loadForViewing, signPdf } from '../sign_pdf.ts';

const run = promisify(execFile);

/** A small, fast, seeded generator (mulberry32): the same seed gives the same mutants. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Tokens that matter to the structure: swapping them in reaches the page tree, the
// catalog, the cross-reference sections and the number formats.
const TOKENS = [
  '/Pages',
  '/Page',
  '/Kids',
  '/Parent',
  '/Catalog',
  '/Root',
  '/Count',
  '/MediaBox',
  '/CropBox',
  '/AcroForm',
  '/Fields',
  '/Annots',
  '/Size',
  '/Prev',
  '/Length',
  '/Type',
  '/V',
  '/FT',
  '/Sig',
  '/ByteRange',
  ' obj',
  'endobj',
  ' R',
  '[',
  ']',
  '<<',
  '>>',
  '(',
  ')',
  'null',
  'stream',
  'endstream',
  'xref',
  'trailer',
  'startxref',
  '%',
];
const NUMBERS = [
  '0',
  '1',
  '2',
  '3',
  '-1',
  '0.0000001',
  '100000000',
  '4294967296',
  '9007199254740993',
  '1.5',
  '65536',
  '',
];

const text = (bytes: Uint8Array) => Buffer.from(bytes).toString('latin1');
const bytesOf = (s: string) => new Uint8Array(Buffer.from(s, 'latin1'));

/** One random change to `pdf`. */
function mutateOnce(pdf: string, random: () => number): string {
  const at = Math.floor(random() * pdf.length);
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)]!;
  switch (Math.floor(random() * 7)) {
    case 0:
      return pdf.slice(0, at) + String.fromCharCode(Math.floor(random() * 256)) + pdf.slice(at + 1);
    case 1:
      return pdf.slice(0, at) + pdf.slice(at + 1 + Math.floor(random() * 16));
    case 2: {
      const span = pdf.slice(at, at + 1 + Math.floor(random() * 64));
      return pdf.slice(0, at) + span + pdf.slice(at);
    }
    case 3: {
      // A number of the file replaced by another.
      const numbers = [...pdf.matchAll(/\d+(?:\.\d+)?/g)];
      if (numbers.length === 0) return pdf;
      const found = pick(numbers);
      return pdf.slice(0, found.index) + pick(NUMBERS) + pdf.slice(found.index! + found[0].length);
    }
    case 4: {
      // A structural token replaced by another.
      const token = pick(TOKENS);
      const where = pdf.indexOf(token, at) >= 0 ? pdf.indexOf(token, at) : pdf.indexOf(token);
      if (where < 0) return pdf;
      return pdf.slice(0, where) + pick(TOKENS) + pdf.slice(where + token.length);
    }
    case 5:
      return pdf.slice(0, at) + pick(TOKENS) + pdf.slice(at);
    default:
      return pdf.slice(0, Math.max(at, pdf.length - 64));
  }
}

/** A mutant and the fixture it was made from. */
export interface Mutant {
  pdf: Uint8Array;
  fixture: number;
}

/** `count` mutants of the fixtures, each one to three changes of one fixture, from `seed`. */
export function* mutants(fixtures: readonly Uint8Array[], count: number, seed: number): Generator<Mutant> {
  const random = seededRandom(seed);
  const texts = fixtures.map(text);
  for (let i = 0; i < count; i++) {
    const fixture = Math.floor(random() * texts.length);
    let pdf = texts[fixture]!;
    const changes = 1 + Math.floor(random() * 3);
    for (let c = 0; c < changes; c++) pdf = mutateOnce(pdf, random);
    yield { pdf: bytesOf(pdf), fixture };
  }
}

export type Outcome =
  | { kind: 'refused'; message: string }
  | { kind: 'signed' }
  | { kind: 'internal'; message: string }
  | { kind: 'bad'; reason: string };

/** Runs a tool in a folder holding `in.pdf` (the input) and `out.pdf`; resolves to its exit status and output. */
async function tool(dir: string, command: string, args: string[]): Promise<{ status: number; stdout: string }> {
  try {
    const { stdout } = await run(command, args, { cwd: dir, encoding: 'latin1', maxBuffer: 1 << 26 });
    return { status: 0, stdout };
  } catch (error) {
    const failed = error as { code?: number; stdout?: string };
    return { status: typeof failed.code === 'number' ? failed.code : -1, stdout: failed.stdout ?? '' };
  }
}

// qpdf --check: 0 clean, 3 warnings, 2 errors; worse is higher here.
const qpdfSeverity = (status: number) => (status === 0 ? 0 : status === 3 ? 1 : 2);

const verdicts = (report: string) =>
  report
    .split(/Signature #\d+:/)
    .slice(1)
    .map((part) => /Signature Validation: Signature is Valid\./.test(part));

const pagesOf = (report: string) => Number(/^Pages:\s+(\d+)$/m.exec(report)?.[1] ?? NaN);

/** What the tools read in an unchanged fixture: its signatures (all valid) and pages. */
export interface FixtureFacts {
  signatures: number;
  pages: number;
}

async function inFolder<T>(files: Record<string, Uint8Array>, work: (dir: string) => Promise<T>): Promise<T> {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-mutant-'));
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
    return await work(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The facts of a fixture, read once. */
export function fixtureFacts(fixture: Uint8Array): Promise<FixtureFacts> {
  return inFolder({ 'in.pdf': fixture }, async (dir) => {
    const [sig, info] = await Promise.all([
      tool(dir, 'pdfsig', ['-nocert', 'in.pdf']),
      tool(dir, 'pdfinfo', ['in.pdf']),
    ]);
    return { signatures: verdicts(sig.stdout).length, pages: pagesOf(info.stdout) };
  });
}

/**
 * Why the signed `output` of `input` is bad, or undefined when the tools accept it. The
 * input is read only where the output differs from what `facts` of its fixture lead to
 * expect: a mutant may have spoilt an earlier signature or the page count by itself.
 */
export async function judgeSigned(
  input: Uint8Array,
  output: Uint8Array,
  facts?: FixtureFacts,
): Promise<string | undefined> {
  return inFolder({ 'in.pdf': input, 'out.pdf': output }, async (dir) => {
    const [qpdfOut, sigOut, infoOut] = await Promise.all([
      tool(dir, 'qpdf', ['--check', 'out.pdf']),
      tool(dir, 'pdfsig', ['-nocert', 'out.pdf']),
      tool(dir, 'pdfinfo', ['out.pdf']),
    ]);
    if (qpdfOut.status !== 0) {
      const qpdfIn = await tool(dir, 'qpdf', ['--check', 'in.pdf']);
      if (qpdfSeverity(qpdfOut.status) > qpdfSeverity(qpdfIn.status)) {
        return `qpdf --check finds the output worse than the input (${qpdfOut.status} after ${qpdfIn.status})`;
      }
    }
    const after = verdicts(sigOut.stdout);
    if (!after[after.length - 1]) return 'pdfsig finds no valid new signature';
    const asExpected = facts !== undefined && after.length === facts.signatures + 1 && after.every(Boolean);
    if (!asExpected) {
      const before = verdicts((await tool(dir, 'pdfsig', ['-nocert', 'in.pdf'])).stdout);
      if (after.length !== before.length + 1) return `pdfsig finds ${after.length} signatures after ${before.length}`;
      if (after.filter(Boolean).length !== before.filter(Boolean).length + 1) {
        return 'pdfsig finds an earlier signature no longer valid';
      }
    }
    if (infoOut.status !== 0) return 'pdfinfo cannot open the output';
    const pages = pagesOf(infoOut.stdout);
    if (pages === facts?.pages) return undefined;
    // poppler trusts /Count, qpdf walks the tree: either reading of the input will do.
    const [infoIn, npagesIn] = await Promise.all([
      tool(dir, 'pdfinfo', ['in.pdf']),
      tool(dir, 'qpdf', ['--show-npages', 'in.pdf']),
    ]);
    const readings = [pagesOf(infoIn.stdout), npagesIn.status === 0 ? Number(npagesIn.stdout.trim()) : NaN];
    if (!readings.includes(pages) && readings.some(Number.isFinite)) {
      return `pdfinfo reads ${pages} pages, the input has ${readings.filter(Number.isFinite).join(' or ')}`;
    }
    return undefined;
  });
}

/** A refusal in the core's own words, or an internal fault's text. */
function refusal(error: unknown): Outcome {
  const message = error instanceof Error ? error.message : String(error);
  if (error instanceof CoreError && !(error instanceof InternalFaultError)) return { kind: 'refused', message };
  const cause = error instanceof Error && error.cause instanceof Error ? `: ${error.cause.message}` : '';
  return { kind: 'internal', message: `${message}${cause}` };
}

/** One mutant through the page's sequence: an outcome, or the signed bytes still to be judged. */
async function throughCore(pdf: Uint8Array, signer: CmsSigner, signingTime: Date): Promise<Outcome | Uint8Array> {
  let view: Uint8Array;
  try {
    view = await loadForViewing(pdf);
  } catch (error) {
    return refusal(error);
  }
  try {
    await countSignatures(view);
  } catch (error) {
    const outcome = refusal(error);
    return outcome.kind === 'refused'
      ? { kind: 'bad', reason: `the opened PDF cannot be counted: ${outcome.message}` }
      : outcome;
  }
  try {
    return (await signPdf(view, signer, { signingTime })).pdf;
  } catch (error) {
    return refusal(error);
  }
}

/** One mutant through the page's sequence, judged. */
export async function tryMutant(pdf: Uint8Array, signer: CmsSigner, signingTime: Date): Promise<Outcome> {
  const result = await throughCore(pdf, signer, signingTime);
  if (!(result instanceof Uint8Array)) return result;
  const reason = await judgeSigned(pdf, result);
  return reason === undefined ? { kind: 'signed' } : { kind: 'bad', reason };
}

/** The counts of each outcome, with the texts of the faulty ones. */
export interface Tally {
  refused: number;
  signed: number;
  internal: string[];
  bad: string[];
}

// The tools judge one signed mutant while the core works on the next ones.
const JUDGES_AT_ONCE = 4;

export async function runMutants(
  fixtures: readonly Uint8Array[],
  count: number,
  seed: number,
  signer: CmsSigner,
  signingTime: Date,
  onEach?: (index: number, outcome: Outcome, pdf: Uint8Array) => void,
): Promise<Tally> {
  const tally: Tally = { refused: 0, signed: 0, internal: [], bad: [] };
  const record = (index: number, outcome: Outcome, pdf: Uint8Array) => {
    if (outcome.kind === 'refused') tally.refused++;
    else if (outcome.kind === 'signed') tally.signed++;
    else if (outcome.kind === 'internal') tally.internal.push(`mutant ${index}: ${outcome.message}`);
    else tally.bad.push(`mutant ${index}: ${outcome.reason}`);
    onEach?.(index, outcome, pdf);
  };
  const facts = await Promise.all(fixtures.map(fixtureFacts));
  const judging: Promise<void>[] = [];
  let index = 0;
  for (const { pdf, fixture } of mutants(fixtures, count, seed)) {
    const at = index++;
    const result = await throughCore(pdf, signer, signingTime);
    if (!(result instanceof Uint8Array)) {
      record(at, result, pdf);
      continue;
    }
    judging.push(
      judgeSigned(pdf, result, facts[fixture]).then((reason) =>
        record(at, reason === undefined ? { kind: 'signed' } : { kind: 'bad', reason }, pdf),
      ),
    );
    if (judging.length >= JUDGES_AT_ONCE) await judging.shift();
  }
  await Promise.all(judging);
  return tally;
}
