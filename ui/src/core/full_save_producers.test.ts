// Real files of producers whose streams end in a byte that looks like an end
// of line: Ghostscript writes "endstream" right after the data, Apache FOP
// writes LF and "endstream". pdf-lib's own loader drops such a last byte;
// the program's loader keeps it, so the copy the user views and signs (the
// full save of an unsigned PDF) holds every stream whole, and a file another
// program signed takes our signature as an update that leaves its own valid.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PDFDocument, PDFRawStream } from 'pdf-lib';
import { loadForViewing, signPdf } from './sign_pdf.ts';
import {
  fopPdf,
  ghostscriptPdfOf,
  pdfsigSign,
  pdfsigVerdicts,
  postScriptOf,
  qpdfCheck,
  qpdfStreams,
} from './testdata/pdf_tools.ts';
import { type TestPki, makeTestPki } from './testdata/pki.ts';
import { softwareSigner } from './testdata/signing.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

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

let pki: TestPki;
before(() => {
  pki = makeTestPki();
});
after(() => pki.remove());

const signer = () => softwareSigner(pki.signer, [pki.intermediate.der]);
const clean = /No syntax or stream encoding errors/;

/** References of the streams whose data in `doc` differs from qpdf's reading of the same file. */
function streamsCutShort(doc: PDFDocument, raw: Map<string, Buffer>): string[] {
  const differing: string[] = [];
  for (const [ref, object] of doc.context.enumerateIndirectObjects()) {
    const data = raw.get(ref.toString());
    if (object instanceof PDFRawStream && data && !data.equals(object.contents)) differing.push(ref.toString());
  }
  return differing;
}

describe('real producers opened and signed as a user would', () => {
  for (const [name, make] of producers) {
    let made: Uint8Array | undefined;
    const file = () => (made ??= make());

    test(`a PDF made by ${name} is viewed with every stream whole and signed over all of it`, async () => {
      const original = file();
      const raw = qpdfStreams(original, false);
      const theirs = await PDFDocument.load(original, { updateMetadata: false });
      assert.notDeepEqual(streamsCutShort(theirs, raw), [], "the file has streams pdf-lib's own loader cuts short");

      const signed = (await signPdf(await loadForViewing(original), await signer())).pdf;
      assert.match(qpdfCheck(signed), clean);
      assert.deepEqual(pdfsigVerdicts(signed), [[true, true]]);
      const signedRaw = qpdfStreams(signed, false);
      for (const [ref, data] of raw) assert.ok(signedRaw.get(ref)?.equals(data), `stream ${ref} is kept whole`);
    });

    test(`a PDF made by ${name} and signed by pdfsig takes our signature as an update`, async () => {
      const signedBefore = pdfsigSign(file());
      const signed = (
        await signPdf(signedBefore, await signer(), { stamps: [{ pageIndex: 0, rect: [300, 40, 520, 106] }] })
      ).pdf;
      assert.deepEqual(signed.subarray(0, signedBefore.length), signedBefore, 'the signed file is a prefix');
      assert.match(qpdfCheck(signed), clean);
      assert.deepEqual(pdfsigVerdicts(signed), [
        [true, false],
        [true, true],
      ]);
    });
  }
});
