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
  const entries: FixtureEntry[] = [FREE_HEAD, ...b.inUse(...[...new Set(objects.map(([n]) => n))].sort((x, y) => x - y))];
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
 * the objects and listed nowhere.
 */
export function appendUpdate(base: Uint8Array, objects: [number, string][], trailer: string, unlisted = ''): Uint8Array {
  let text = `\n${unlisted}`;
  let table = 'xref\n';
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
