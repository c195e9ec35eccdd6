// Files made by other producers, and PDFs signed by poppler's pdfsig: the
// check accepts them, and an update written on a signed one keeps the earlier
// signature valid for pdfsig, passes qpdf --check and passes the check again.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFArray, PDFDocument, PDFName, PDFRef, PDFString } from 'pdf-lib';
import { takeSnapshot, writeIncrementalUpdate } from './incremental_update.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { checkLoadedObjects } from './structure_check.ts';
import { ghostscriptPdf, pdfsigReport, pdfsigSign, qpdfCheck, transform } from './testdata/pdf_tools.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

const ghostscript = ghostscriptPdf(3);
const objectStreams = transform(ghostscript, 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf']);

const producers: [string, () => Uint8Array | Promise<Uint8Array>][] = [
  ['ghostscript (ps2pdf)', () => ghostscript],
  ['qpdf with object streams', () => objectStreams],
  ['qpdf, linearized', () => transform(ghostscript, 'qpdf', ['--linearize', 'in.pdf', 'out.pdf'])],
  ['cairo (pdftocairo)', () => transform(ghostscript, 'pdftocairo', ['-pdf', 'in.pdf', 'out.pdf'])],
  ['mupdf (mutool clean)', () => transform(ghostscript, 'mutool', ['clean', '-gg', 'in.pdf', 'out.pdf'])],
  ['pdf-lib with object streams', async () => (await PDFDocument.load(ghostscript)).save({ useObjectStreams: true })],
  ['poppler pdfsig over a classic table', () => pdfsigSign(ghostscript)],
  ['poppler pdfsig over a cross-reference stream', () => pdfsigSign(objectStreams)],
];

describe('checkLoadedObjects on real producers', () => {
  for (const [name, make] of producers) {
    test(`accepts a PDF made by ${name}`, async () => {
      const bytes = await make();
      const doc = await loadPdfDocument(bytes);
      checkLoadedObjects(bytes, doc);
      assert.equal(doc.getPageCount(), 3);
    });
  }
});

/** What a new signature does to the model: a new widget-like annotation on page 1. */
function addAnnotation(doc: PDFDocument): void {
  const page = doc.getPage(0).node;
  const annot = doc.context.register(
    doc.context.obj({ Type: 'Annot', Subtype: 'Text', Rect: [10, 10, 30, 30], Contents: PDFString.of('added') }),
  );
  const annots = page.lookup(PDFName.of('Annots'));
  if (annots instanceof PDFArray) annots.push(annot);
  else page.set(PDFName.of('Annots'), doc.context.obj([annot]));
}

describe('an update on a PDF signed by pdfsig', () => {
  const inputs: [string, Uint8Array][] = [
    ['a classic table', ghostscript],
    ['a cross-reference stream', objectStreams],
  ];
  for (const [kind, unsigned] of inputs) {
    test(`keeps the earlier signature valid on ${kind}`, async () => {
      const signed = pdfsigSign(unsigned);
      const doc = await loadPdfDocument(signed);
      const info = checkLoadedObjects(signed, doc);
      const snapshot = takeSnapshot(doc, info);
      addAnnotation(doc);
      await doc.flush();
      const updated = writeIncrementalUpdate(signed, doc, snapshot);

      assert.deepEqual(updated.subarray(0, signed.length), signed);
      assert.match(qpdfCheck(updated), /No syntax or stream encoding errors/);
      const report = pdfsigReport(updated);
      assert.match(report, /Signature #1:/);
      assert.match(report, /Signature Validation: Signature is Valid\./);
      assert.doesNotMatch(report, /Total document signed/, 'the update lies outside the signed range');

      const again = await loadPdfDocument(updated);
      const second = checkLoadedObjects(updated, again);
      assert.equal(second.usesXrefStream, info.usesXrefStream);
      assert.equal(second.entries.size >= info.entries.size, true);
      const annots = again.getPage(0).node.lookup(PDFName.of('Annots'), PDFArray);
      assert.ok(annots.asArray().some((a) => a instanceof PDFRef && again.context.lookup(a) !== undefined));
    });
  }
});
