// Small hostile PDFs for the signing core's integrity tests, each built byte by byte:
// broken page trees, catalogs and trailers, odd numbers, and signed files changed by a
// later update.

import { bytesToText } from '../bytes.ts';
import { FREE_HEAD, PdfBuilder, type FixtureEntry } from './pdf_fixtures.ts';

/** A PDF of `objects` (number and body) with one classic table listing them all. */
export function pdfOf(objects: [number, string][], trailer?: string): Uint8Array {
  const b = new PdfBuilder();
  let size = 1;
  for (const [number, body] of objects) {
    b.object(number, body);
    size = Math.max(size, number + 1);
  }
  const entries: FixtureEntry[] = [
    FREE_HEAD,
    ...b.inUse(...[...new Set(objects.map(([n]) => n))].sort((x, y) => x - y)),
  ];
  b.startxref(b.table(entries, trailer ?? `/Size ${size} /Root 1 0 R`));
  return b.bytes();
}

const content = '<< /Length 34 >>\nstream\nBT /F1 12 Tf 72 700 Td (Hi) Tj ET\nendstream';

/** The objects of a one-page A4 document with `page` as the page's entries: catalog 1, pages 2, page 3, content 4. */
export function onePage(page = '/MediaBox [0 0 595 842]', pages = '/Kids [3 0 R] /Count 1'): [number, string][] {
  return [
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, `<< /Type /Pages ${pages} >>`],
    [3, `<< /Type /Page /Parent 2 0 R ${page} /Contents 4 0 R /Resources << >> >>`],
    [4, content],
  ];
}

/** A page tree `depth` nodes deep above one page. */
export function deepPageTree(depth: number): Uint8Array {
  const objects: [number, string][] = [[1, '<< /Type /Catalog /Pages 2 0 R >>']];
  for (let i = 0; i < depth; i++) {
    const number = 2 + i;
    const parent = i === 0 ? '' : `/Parent ${number - 1} 0 R `;
    objects.push([number, `<< /Type /Pages ${parent}/Kids [${number + 1} 0 R] /Count 1 >>`]);
  }
  const page = depth + 2;
  objects.push([page, `<< /Type /Page /Parent ${page - 1} 0 R /MediaBox [0 0 595 842] /Contents ${page + 1} 0 R >>`]);
  objects.push([page + 1, content]);
  return pdfOf(objects);
}

/** The offset after the file's last startxref. */
export function lastStartxref(pdf: Uint8Array): number {
  const tail = bytesToText(pdf, Math.max(0, pdf.length - 1024));
  const found = [...tail.matchAll(/startxref\s+(\d+)/g)];
  return Number(found[found.length - 1]![1]);
}

/**
 * `base` (whose newest section is a classic table) followed by an incremental update
 * holding `objects`, with a trailer of `trailer` and /Prev; `unlisted` is written before
 * the objects and listed nowhere; the numbers `freed` are listed free (generation 1).
 */
export function appendUpdate(
  base: Uint8Array,
  objects: [number, string][],
  trailer: string,
  unlisted = '',
  freed: number[] = [],
): Uint8Array {
  let text = `\n${unlisted}`;
  let table = 'xref\n';
  for (const number of freed) table += `${number} 1\n0000000000 00001 f\r\n`;
  for (const [number, body] of objects) {
    table += `${number} 1\n${String(base.length + text.length).padStart(10, '0')} 00000 n\r\n`;
    text += `${number} 0 obj\n${body}\nendobj\n`;
  }
  const at = base.length + text.length;
  text += `${table}trailer\n<< ${trailer} /Prev ${lastStartxref(base)} >>\nstartxref\n${at}\n%%EOF\n`;
  const out = new Uint8Array(base.length + text.length);
  out.set(base);
  for (let i = 0; i < text.length; i++) out[base.length + i] = text.charCodeAt(i);
  return out;
}

/**
 * Two A4 pages below a nested page tree: the first inherits its /MediaBox from the root,
 * the second is turned by /Rotate 90.
 */
export function nestedTwoPages(): Uint8Array {
  return pdfOf([
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, '<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 /MediaBox [0 0 595 842] >>'],
    [3, '<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 4 0 R /Resources << >> >>'],
    [4, content],
    [5, '<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>'],
    [6, '<< /Type /Page /Parent 5 0 R /Contents 4 0 R >>'],
  ]);
}

const secondPage = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>';
const twoKids = '<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>';

/**
 * Files whose cross-reference chain lists a one-page tree while reading the file front to
 * back finds a page tree 2 0 R of two pages (the second page, 5 0 R, listed nowhere or
 * only where the front-to-back reading does not look).
 */
export const twoReadings = {
  /** The two-page tree and its page appended after %%EOF, listed in no section. */
  afterEof(): Uint8Array {
    const base = bytesToText(pdfOf(onePage()));
    return Uint8Array.from(`${base}5 0 obj\n${secondPage}\nendobj\n2 0 obj\n${twoKids}\nendobj\n`, (c) =>
      c.charCodeAt(0),
    );
  },
  /** One table listing 2 twice: first at the one-page tree, then at the two-page tree after it. */
  listedTwice(): Uint8Array {
    const b = new PdfBuilder();
    for (const [number, body] of onePage()) b.object(number, body);
    const first = b.offsets.get(2)!;
    b.object(5, secondPage);
    const second = b.object(2, twoKids);
    const entries: FixtureEntry[] = [
      FREE_HEAD,
      ...b.inUse(1),
      { number: 2, type: 'offset', offset: first },
      ...b.inUse(3, 4, 5),
    ];
    entries.push({ number: 2, type: 'offset', offset: second });
    b.startxref(b.table(entries, '/Size 6 /Root 1 0 R'));
    return b.bytes();
  },
  /** /Prev into a table hidden in a stream's data, which lists 2 0 R at a copy also inside it. */
  prevIntoStream(): Uint8Array {
    const b = new PdfBuilder();
    for (const [number, body] of onePage()) b.object(number, body);
    b.object(5, secondPage);
    const streamAt = b.size;
    const opening = `6 0 obj\n<< /Length 0000 >>\nstream\n`;
    const hidden = `2 0 obj\n${twoKids}\nendobj\n`;
    const fakeAt = streamAt + opening.length + hidden.length;
    const fake = `xref\n2 1\n${String(streamAt + opening.length).padStart(10, '0')} 00000 n\r\ntrailer\n<< /Size 7 >>\n`;
    const data = hidden + fake;
    b.raw(opening.replace('0000', String(data.length).padStart(4, '0')) + data + '\nendstream\nendobj\n');
    const entries: FixtureEntry[] = [
      FREE_HEAD,
      ...b.inUse(1),
      ...b.inUse(3, 4, 5),
      { number: 6, type: 'offset', offset: streamAt },
    ];
    b.startxref(b.table(entries, `/Size 7 /Root 1 0 R /Prev ${fakeAt}`));
    return b.bytes();
  },
  /** A hybrid file: the table lists the one-page tree, its /XRefStm the two-page tree in an object stream read later. */
  hybrid(): Uint8Array {
    const b = new PdfBuilder();
    for (const [number, body] of onePage()) b.object(number, body);
    b.objectStream(6, [
      [2, twoKids],
      [5, secondPage],
    ]);
    const stream = b.xrefStream(7, [
      { number: 2, type: 'stream', stream: 6, index: 0 },
      { number: 5, type: 'stream', stream: 6, index: 1 },
      ...b.inUse(6),
      { number: 7, type: 'offset', offset: b.size },
    ]);
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], `/Size 8 /Root 1 0 R /XRefStm ${stream}`));
    return b.bytes();
  },
};

/** `onePage` with a form whose /Fields lists 5 0 R, and `fields` (number and body) beside it. */
export function withForm(fields: [number, string][], trailer?: string): Uint8Array {
  const [catalog, ...rest] = onePage();
  return pdfOf(
    [[catalog![0], '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>'], ...rest, ...fields],
    trailer,
  );
}

/** A form whose field 5 0 R heads a chain of `depth` fields, each the only kid of the one before. */
export function deepFields(depth: number): Uint8Array {
  const fields: [number, string][] = [];
  for (let i = 0; i < depth; i++) {
    const number = 5 + i;
    const parent = i === 0 ? '' : `/Parent ${number - 1} 0 R `;
    const kids = i === depth - 1 ? '/FT /Tx' : `/Kids [${number + 1} 0 R]`;
    fields.push([number, `<< /T (f) ${parent}${kids} >>`]);
  }
  return withForm(fields);
}

/**
 * A document of `pages` A4 pages, the page objects (3 to `pages` + 2) first and their
 * content streams after them, each page's own.
 */
export function pagesThenContents(pages: number): Uint8Array {
  const kids = Array.from({ length: pages }, (_, i) => `${3 + i} 0 R`).join(' ');
  const objects: [number, string][] = [
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`],
  ];
  for (let i = 0; i < pages; i++) {
    objects.push([
      3 + i,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents ${3 + pages + i} 0 R /Resources << >> >>`,
    ]);
  }
  for (let i = 0; i < pages; i++) {
    const text = `BT /F1 12 Tf 72 700 Td (Page ${i + 1} of a contract, with its terms written out) Tj ET`;
    objects.push([3 + pages + i, `<< /Length ${text.length} >>\nstream\n${text}\nendstream`]);
  }
  return pdfOf(objects);
}

/** `pdf` without its `count` bytes from `at` on, as a damaged copy or download leaves it. */
export function cutOut(pdf: Uint8Array, at: number, count: number): Uint8Array {
  const out = new Uint8Array(pdf.length - count);
  out.set(pdf.subarray(0, at));
  out.set(pdf.subarray(at + count), at);
  return out;
}
