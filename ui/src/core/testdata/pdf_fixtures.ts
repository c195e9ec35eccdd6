// Builds small PDFs of every shape the structure check meets, byte by byte,
// so each test states the file it needs. Text is one character per byte.

import pako from 'pako';
import { textToBytes } from '../bytes.ts';
import { paethPredictor } from '../png_predictor.ts';

/** An entry of a cross-reference section as the builder writes it. */
export type FixtureEntry =
  | { number: number; type: 'offset'; offset: number; generation?: number }
  | { number: number; type: 'free'; generation?: number }
  | { number: number; type: 'stream'; stream: number; index: number }
  /** Raw fields of a cross-reference stream row (type, second, third). */
  | { number: number; type: 'raw'; fields: [number, number, number] };

export interface XrefStreamOptions {
  /** /W; default [1 4 2]. */
  widths?: [number, number, number];
  /** Writes /W with these numbers instead (for a /W of the wrong length). */
  rawW?: string;
  /** PNG filter type of each row (cycled); with it the stream gets /Predictor 12. */
  pngFilters?: number[];
  /** /DecodeParms written as is (overrides the one pngFilters adds). */
  decodeParms?: string;
  /** /Index written as is; default: one pair per consecutive run. */
  index?: string;
  /** Further dictionary entries (/Root, /Prev, ...). */
  extra?: string;
  /** Bytes appended to the decoded rows before compression. */
  trailingData?: Uint8Array;
  /** /Size; default one above the largest listed number. */
  size?: number;
  /** Compress with FlateDecode (default true). */
  flate?: boolean;
}

const HEADER = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';

export class PdfBuilder {
  private readonly chunks: Uint8Array[] = [];
  private length = 0;
  /** Offset of the latest definition of each object number written. */
  readonly offsets = new Map<number, number>();

  constructor(header: string = HEADER) {
    this.raw(header);
  }

  get size(): number {
    return this.length;
  }

  /** Appends bytes or text; returns the offset where they start. */
  raw(piece: string | Uint8Array): number {
    const at = this.length;
    const bytes = typeof piece === 'string' ? textToBytes(piece) : piece;
    this.chunks.push(bytes);
    this.length += bytes.length;
    return at;
  }

  /** "N G obj", the body, "endobj"; returns the header's offset. */
  object(number: number, body: string, generation = 0): number {
    const at = this.raw(`${number} ${generation} obj\n${body}\nendobj\n`);
    this.offsets.set(number, at);
    return at;
  }

  /** A stream object with a direct /Length; `dict` holds the other entries. */
  stream(number: number, dict: string, data: string | Uint8Array, generation = 0): number {
    const bytes = typeof data === 'string' ? textToBytes(data) : data;
    const at = this.raw(`${number} ${generation} obj\n<< ${dict} /Length ${bytes.length} >>\nstream\n`);
    this.raw(bytes);
    this.raw('\nendstream\nendobj\n');
    this.offsets.set(number, at);
    return at;
  }

  /**
   * A stream object whose /Length is the indirect object `lengthNumber`,
   * written right after the stream (before it with `lengthFirst`); the data
   * is followed by `eol` and "endstream".
   */
  streamWithLengthObject(
    number: number,
    lengthNumber: number,
    dict: string,
    data: Uint8Array,
    { eol = '\n', lengthFirst = false }: { eol?: string; lengthFirst?: boolean } = {},
  ): number {
    if (lengthFirst) this.object(lengthNumber, String(data.length));
    const at = this.raw(`${number} 0 obj\n<< ${dict} /Length ${lengthNumber} 0 R >>\nstream\n`);
    this.raw(data);
    this.raw(`${eol}endstream\nendobj\n`);
    this.offsets.set(number, at);
    if (!lengthFirst) this.object(lengthNumber, String(data.length));
    return at;
  }

  /** An object stream holding `objects` (number and body), Flate-compressed. */
  objectStream(number: number, objects: [number, string][]): number {
    let header = '';
    let body = '';
    for (const [n, text] of objects) {
      header += `${n} ${body.length} `;
      body += `${text}\n`;
    }
    const data = pako.deflate(textToBytes(header + body));
    return this.stream(number, `/Type /ObjStm /N ${objects.length} /First ${header.length} /Filter /FlateDecode`, data);
  }

  /** A classic table of `entries` (one subsection per consecutive run) and its trailer. */
  table(entries: FixtureEntry[], trailer: string): number {
    let text = 'xref\n';
    for (const run of runsOf(entries)) {
      text += `${run[0].number} ${run.length}\n`;
      for (const e of run) {
        const generation = 'generation' in e && e.generation !== undefined ? e.generation : 0;
        const offset = e.type === 'offset' ? e.offset : 0;
        const kind = e.type === 'free' ? 'f' : 'n';
        text += `${String(offset).padStart(10, '0')} ${String(generation).padStart(5, '0')} ${kind}\r\n`;
      }
    }
    return this.raw(`${text}trailer\n<< ${trailer} >>\n`);
  }

  /** A cross-reference stream object listing `entries`; returns its offset. */
  xrefStream(number: number, entries: FixtureEntry[], options: XrefStreamOptions = {}): number {
    const widths = options.widths ?? [1, 4, 2];
    const rowWidth = widths[0] + widths[1] + widths[2];
    const rows: number[][] = entries.map((e) => fieldsOf(e, widths));
    let data: Uint8Array = Uint8Array.from(rows.flat());
    let parms = '';
    if (options.pngFilters) {
      data = pngEncode(rows, options.pngFilters);
      parms = `/DecodeParms << /Predictor 12 /Columns ${rowWidth} >>`;
    }
    if (options.decodeParms !== undefined) parms = options.decodeParms;
    if (options.trailingData) data = concat(data, options.trailingData);
    const flate = options.flate ?? true;
    if (flate) data = pako.deflate(data);
    const index =
      options.index ??
      `[${runsOf(entries)
        .map((r) => `${r[0].number} ${r.length}`)
        .join(' ')}]`;
    const size = options.size ?? Math.max(...entries.map((e) => e.number)) + 1;
    const w = options.rawW ?? `[${widths.join(' ')}]`;
    return this.stream(
      number,
      `/Type /XRef /Size ${size} /Index ${index} /W ${w} ${parms} ${flate ? '/Filter /FlateDecode' : ''} ${options.extra ?? ''}`,
      data,
    );
  }

  startxref(offset: number | string): void {
    this.raw(`startxref\n${offset}\n%%EOF\n`);
  }

  bytes(): Uint8Array {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const chunk of this.chunks) {
      out.set(chunk, at);
      at += chunk.length;
    }
    return out;
  }

  /** "offset" entries for the given numbers at their latest definitions. */
  inUse(...numbers: number[]): FixtureEntry[] {
    return numbers.map((number) => {
      const offset = this.offsets.get(number);
      if (offset === undefined) throw new Error(`object ${number} was not written`);
      return { number, type: 'offset', offset };
    });
  }
}

/** The four objects of a one-page document: catalog 1, pages 2, page 3, contents 4. */
export function writeBasicObjects(b: PdfBuilder, text = 'Hello'): void {
  b.object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  b.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  b.object(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>');
  b.stream(4, '', `BT /F1 12 Tf 20 100 Td (${text}) Tj ET`);
}

/** A builder that has written the four objects of `writeBasicObjects`. */
export function basicBuilder(text?: string): PdfBuilder {
  const b = new PdfBuilder();
  writeBasicObjects(b, text);
  return b;
}

export const FREE_HEAD: FixtureEntry = { number: 0, type: 'free', generation: 65535 };

/** A one-page PDF with a classic table. */
export function classicPdf(): Uint8Array {
  const b = new PdfBuilder();
  writeBasicObjects(b);
  const xref = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
  b.startxref(xref);
  return b.bytes();
}

/** A one-page PDF whose only section is a cross-reference stream (object 5). */
export function xrefStreamPdf(options: XrefStreamOptions = {}): Uint8Array {
  const b = new PdfBuilder();
  writeBasicObjects(b);
  const at = b.size;
  const xref = b.xrefStream(5, [FREE_HEAD, ...b.inUse(1, 2, 3, 4), { number: 5, type: 'offset', offset: at }], {
    extra: '/Root 1 0 R',
    ...options,
  });
  b.startxref(xref);
  return b.bytes();
}

/** Catalog, pages and page in object stream 5; contents 4 plain; cross-reference stream 6. */
export function objectStreamPdf(): Uint8Array {
  const b = new PdfBuilder();
  b.stream(4, '', 'BT /F1 12 Tf 20 100 Td (Packed) Tj ET');
  b.objectStream(5, [
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
    [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>'],
  ]);
  const at = b.size;
  const xref = b.xrefStream(
    6,
    [
      FREE_HEAD,
      { number: 1, type: 'stream', stream: 5, index: 0 },
      { number: 2, type: 'stream', stream: 5, index: 1 },
      { number: 3, type: 'stream', stream: 5, index: 2 },
      ...b.inUse(4, 5),
      { number: 6, type: 'offset', offset: at },
    ],
    { extra: '/Root 1 0 R' },
  );
  b.startxref(xref);
  return b.bytes();
}

function fieldsOf(e: FixtureEntry, widths: [number, number, number]): number[] {
  let fields: [number, number, number];
  switch (e.type) {
    case 'offset':
      fields = [1, e.offset, e.generation ?? 0];
      break;
    case 'free':
      fields = [0, 0, e.generation ?? 0];
      break;
    case 'stream':
      fields = [2, e.stream, e.index];
      break;
    case 'raw':
      fields = e.fields;
      break;
  }
  const out: number[] = [];
  fields.forEach((value, i) => {
    for (let k = widths[i] - 1; k >= 0; k--) out.push(Math.floor(value / 256 ** k) & 0xff);
  });
  return out;
}

function runsOf(entries: FixtureEntry[]): FixtureEntry[][] {
  const runs: FixtureEntry[][] = [];
  for (const e of entries) {
    const run = runs[runs.length - 1];
    if (run && e.number === run[run.length - 1].number + 1) run.push(e);
    else runs.push([e]);
  }
  return runs;
}

/** Rows encoded with PNG filters (the encoder's side of the predictor), one type per row, cycled. */
export function pngEncode(rows: number[][], filters: number[]): Uint8Array {
  const out: number[] = [];
  rows.forEach((row, r) => {
    const type = filters[r % filters.length];
    out.push(type);
    const up = (c: number) => (r > 0 ? rows[r - 1][c] : 0);
    const left = (c: number) => (c > 0 ? row[c - 1] : 0);
    const upperLeft = (c: number) => (r > 0 && c > 0 ? rows[r - 1][c - 1] : 0);
    row.forEach((x, c) => {
      let predicted = 0;
      if (type === 1) predicted = left(c);
      else if (type === 2) predicted = up(c);
      else if (type === 3) predicted = Math.floor((left(c) + up(c)) / 2);
      else if (type === 4) predicted = paethPredictor(left(c), up(c), upperLeft(c));
      out.push((x - predicted) & 0xff);
    });
  });
  return Uint8Array.from(out);
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

/**
 * Page content whose Flate-compressed form ends in the byte `last` (the low
 * byte of the Adler-32 checksum's byte sum), found by numbering and padding
 * the text; every byte value is reached within a few hundred tries.
 */
export function contentEndingIn(last: number): { content: string; compressed: Uint8Array } {
  for (let i = 0; i < 10_000; i++) {
    const content = `BT /F1 12 Tf 20 100 Td (Clause ${i} of a test contract${'.'.repeat(i % 97)}) Tj ET`;
    const compressed = pako.deflate(textToBytes(content));
    if (compressed[compressed.length - 1] === last) return { content, compressed };
  }
  throw new Error(`no content compresses to a last byte of ${last}`);
}
