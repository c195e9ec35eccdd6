// Small PDFs written byte by byte for the full-save tests.

/** Writes a classic PDF from its revisions: each a list of objects, with its own xref section. */
export function pdfWithRevisions(revisions: { number: number; generation: number; body: string }[][]): Uint8Array {
  let out = '%PDF-1.7\n';
  let previous: number | undefined;
  let size = 1;
  for (const objects of revisions) {
    const rows: string[] = [];
    for (const o of objects) {
      rows.push(`${o.number} 1\n${String(out.length).padStart(10, '0')} ${String(o.generation).padStart(5, '0')} n \n`);
      out += `${o.number} ${o.generation} obj\n${o.body}\nendobj\n`;
      size = Math.max(size, o.number + 1);
    }
    const xref = out.length;
    out += `xref\n0 1\n0000000000 65535 f \n${rows.join('')}`;
    out += `trailer\n<< /Size ${size} /Root 1 0 R${previous === undefined ? '' : ` /Prev ${previous}`} >>\n`;
    out += `startxref\n${xref}\n%%EOF\n`;
    previous = xref;
  }
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}

export const stream = (content: string) => `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;

/**
 * A one-page file whose update frees the page's content stream 4 0 and reuses the number as
 * 4 1 for the new content.
 */
export function reusedObjectNumberPdf(): Uint8Array {
  const page = (contents: string) =>
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents ${contents} >>`;
  return pdfWithRevisions([
    [
      { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
      { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' },
      { number: 3, generation: 0, body: page('4 0 R') },
      { number: 4, generation: 0, body: stream('0 0 m 9 9 l S') },
    ],
    [
      { number: 4, generation: 1, body: stream('0 0 m 99 99 l S') },
      { number: 3, generation: 0, body: page('4 1 R') },
    ],
  ]);
}
