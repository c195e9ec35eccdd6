// Real files of producers whose streams end in a byte that looks like an end
// of line: Ghostscript writes "endstream" right after the data, Apache FOP
// writes LF and "endstream". pdf-lib's own loader drops such a last byte;
// the program's loader keeps it, so the full save of an unsigned PDF holds
// every stream whole, and the saved copy signs and verifies.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFDocument, PDFRawStream } from 'pdf-lib';
import { loadPdfDocument } from './pdf_loader.ts';
import { checkLoadedObjects } from './structure_check.ts';
import {
  fopPdf,
  ghostscriptPdfOf,
  pdfsigReport,
  pdfsigSign,
  postScriptOf,
  qpdfCheck,
  qpdfStreams,
} from './testdata/pdf_tools.ts';

// Texts chosen so that some pages' compressed content ends in 0x0A or 0x0D
// with Ghostscript 10.0 and FOP 2.8; the first assertion of each test says
// when another version no longer makes such a file.
const producers: [string, () => Uint8Array][] = [
  [
    'Ghostscript (ps2pdf)',
    () => ghostscriptPdfOf(postScriptOf(Array.from({ length: 60 }, (_, i) => `Clause ${i + 1} of a test contract`))),
  ],
  ['Apache FOP', () => fopPdf(['Title page', `Clause 232 of a test contract${'.'.repeat(31)}`])],
];

/** References of the streams whose data in `doc` differs from qpdf's reading of the same file. */
function streamsCutShort(doc: PDFDocument, raw: Map<string, Buffer>): string[] {
  const differing: string[] = [];
  for (const [ref, object] of doc.context.enumerateIndirectObjects()) {
    const data = raw.get(ref.toString());
    if (object instanceof PDFRawStream && data && !data.equals(object.contents)) differing.push(ref.toString());
  }
  return differing;
}

describe('the full save of real producers', () => {
  for (const [name, make] of producers) {
    test(`keeps every stream of a PDF made by ${name}, and the saved copy signs`, async () => {
      const original = make();
      const raw = qpdfStreams(original, false);
      const theirs = await PDFDocument.load(original, { updateMetadata: false });
      assert.notDeepEqual(streamsCutShort(theirs, raw), [], "the file has streams pdf-lib's own loader cuts short");

      const checked = await loadPdfDocument(original);
      assert.deepEqual(streamsCutShort(checked, raw), []);
      checkLoadedObjects(original, checked);

      const saved = await (await loadPdfDocument(original)).save({ useObjectStreams: false, updateFieldAppearances: false });
      assert.match(qpdfCheck(saved), /No syntax or stream encoding errors/);
      const savedRaw = qpdfStreams(saved, false);
      for (const [ref, data] of raw) assert.ok(savedRaw.get(ref)?.equals(data), `stream ${ref} is saved whole`);

      const signed = pdfsigSign(saved);
      assert.match(qpdfCheck(signed), /No syntax or stream encoding errors/);
      assert.match(pdfsigReport(signed), /Signature Validation: Signature is Valid\./);
      checkLoadedObjects(signed, await loadPdfDocument(signed));
    });
  }
});
