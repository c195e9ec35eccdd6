import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { PDFRawStream } from 'pdf-lib';
import { rememberedDocument } from './document_cache.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { pdfWithRevisions, stream } from './testdata/full_save_fixtures.ts';
import { countSignatures, loadForViewing, signPdf, type SignOptions } from './sign_pdf.ts';
import { ghostscriptPdf, pdfsigSign, pdfsigVerdicts, transform } from './testdata/pdf_tools.ts';
import { type TestPki, makeTestPki } from './testdata/pki.ts';
import { softwareSigner } from './testdata/signing.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

let pki: TestPki;
before(() => {
  pki = makeTestPki();
});
after(() => pki.remove());

const signingTime = new Date(Date.UTC(new Date().getUTCFullYear() + 1, 2, 5, 8, 30, 5));
const signer = () => softwareSigner(pki.signer, [pki.intermediate.der]);

// The page opens a file, counts its signatures and signs what it was given back, so those
// calls reuse the document the first one loaded. Signing is deterministic here (a fixed
// time, RSA PKCS#1 v1.5), so reusing must give the very bytes a fresh load gives: a copy of
// the array is never recognised and is loaded anew.
describe('the document kept between calls', () => {
  const cases: { name: string; pdf: () => Uint8Array; options: SignOptions }[] = [
    { name: 'an unsigned PDF with a default stamp', pdf: () => ghostscriptPdf(3), options: {} },
    {
      name: 'an unsigned PDF with stamps painted into two pages',
      pdf: () => ghostscriptPdf(3),
      options: { stamps: [2, 0, 1].map((pageIndex) => ({ pageIndex, rect: [300, 40, 520, 106] })) },
    },
    {
      name: 'an unsigned PDF whose page tree gives no count of its pages',
      pdf: () =>
        pdfWithRevisions([
          [
            { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
            { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] >>' },
            { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>' },
          ],
        ]),
      options: {},
    },
    {
      // Stamps painted into pages copy the inherited resources into each page as the same
      // dictionary, so adding to them changes the parent node too.
      name: 'an unsigned PDF whose pages inherit their resources, with stamps painted into both',
      pdf: () =>
        pdfWithRevisions([
          [
            { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
            {
              number: 2,
              generation: 0,
              body: '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842] /Resources << /ProcSet [/PDF] >> >>',
            },
            { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>' },
            { number: 4, generation: 0, body: '<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>' },
            { number: 5, generation: 0, body: stream('0 0 m 99 99 l S') },
          ],
        ]),
      options: { stamps: [0, 1].map((pageIndex) => ({ pageIndex, rect: [300, 40, 520, 106] })) },
    },
    {
      name: 'an unsigned PDF whose catalog holds its form and whose page lists its annotations in an array of its own',
      pdf: () =>
        pdfWithRevisions([
          [
            {
              number: 1,
              generation: 0,
              body: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) >> >>',
            },
            { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' },
            { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots 5 0 R >>' },
            { number: 5, generation: 0, body: '[6 0 R]' },
            {
              number: 6,
              generation: 0,
              body: '<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [20 20 200 40] /P 3 0 R >>',
            },
          ],
        ]),
      options: {},
    },
    {
      name: 'an unsigned PDF with object streams, with stamps painted into two pages',
      pdf: () => transform(ghostscriptPdf(3), 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf']),
      options: { stamps: [2, 0].map((pageIndex) => ({ pageIndex, rect: [300, 40, 520, 106] })) },
    },
    { name: 'a PDF signed by pdfsig', pdf: () => pdfsigSign(ghostscriptPdf(2)), options: {} },
    {
      name: 'a PDF with object streams signed by pdfsig, with two stamps',
      pdf: () => pdfsigSign(transform(ghostscriptPdf(2), 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf'])),
      options: { stamps: [1, 0].map((pageIndex) => ({ pageIndex, rect: [300, 40, 520, 106] })) },
    },
  ];
  for (const c of cases) {
    it(`signs ${c.name} as a fresh load does, also when signed again`, async () => {
      const view = await loadForViewing(c.pdf());
      const count = await countSignatures(view);
      const options = { ...c.options, signingTime };
      const reused = await signPdf(view, await signer(), options);
      const again = await signPdf(view, await signer(), options);

      const copy = view.slice();
      assert.equal(await countSignatures(copy), count);
      const fresh = await signPdf(copy, await signer(), options);
      assert.deepEqual(reused.pdf, fresh.pdf);
      assert.deepEqual(again.pdf, fresh.pdf);
      assert.ok(pdfsigVerdicts(reused.pdf).every(([valid]) => valid));
    });
  }

  it('refuses at opening a page tree naming an older generation than the chain lists', async () => {
    // The tree names 3 0 R; a later revision defines 3 1, so the save keeps only that one.
    const pdf = pdfWithRevisions([
      [
        { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
        { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' },
        { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>' },
      ],
      [{ number: 3, generation: 1, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>' }],
    ]);
    // The chain lists 3 1 alone: the tree names what viewers do not find, and opening says so.
    await assert.rejects(loadForViewing(pdf), {
      message: 'the page tree node 2 0 R lists 3 0 R, which is no object, not a page or a page-tree node',
    });
  });

  it('keeps the streams of an unsigned PDF as views into the bytes it returned, with their data', async () => {
    const view = await loadForViewing(ghostscriptPdf(2));
    const kept = rememberedDocument(view)!.pdf;
    const fresh = await loadPdfDocument(view.slice());
    let streams = 0;
    for (const [ref, object] of kept.context.enumerateIndirectObjects()) {
      if (!(object instanceof PDFRawStream)) continue;
      streams++;
      assert.equal(object.contents.buffer, view.buffer, `${ref}`);
      assert.deepEqual(object.contents, (fresh.context.lookup(ref) as PDFRawStream).contents, `${ref}`);
    }
    assert.ok(streams >= 2);
  });

  it('is replaced by the next document loaded', async () => {
    const signed = pdfsigSign(ghostscriptPdf(1));
    const view = await loadForViewing(ghostscriptPdf(2));
    assert.equal(await loadForViewing(signed), signed);
    assert.equal(await countSignatures(view), 0);
    assert.equal(await countSignatures(signed), 1);
  });
});
