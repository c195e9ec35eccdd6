import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { saveInFull } from './full_save.ts';
import { loadSignedAlongChain, walkDocument } from './prepare_signature.ts';
import { loadForViewing, readCompletely, signPdf } from './sign_pdf.ts';
import { fieldNamePrefix } from './sign_helpers.ts';
import { viewFromTranscodedObjects } from './transcoded_view.ts';
import { reusedObjectNumberPdf } from './testdata/full_save_fixtures.ts';
import { nestedTwoPages, onePage, pdfOf } from './testdata/integrity_fixtures.ts';
import { FREE_HEAD, PdfBuilder, objectStreamPdf, writeBasicObjects } from './testdata/pdf_fixtures.ts';
import { fopPdf, ghostscriptPdf, transform } from './testdata/pdf_tools.ts';
import { type TestPki, makeTestPki } from './testdata/pki.ts';
import { softwareSigner } from './testdata/signing.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

// The view of an unsigned file as the complete reading, the structure check and the full save write it.
async function completeView(bytes: Uint8Array): Promise<Uint8Array> {
  const { pdf } = await readCompletely(bytes, loadSignedAlongChain(bytes).chain);
  return saveInFull(pdf, walkDocument(pdf).tree);
}

const stream = (dict: string, data: string, eol = '\n') => `<< ${dict} >>\nstream\n${data}${eol}endstream`;

// Values whose serialisation differs from their text, one object each.
const oddValues: string[] = [
  '%c\n[1 %one\r 2%two\n%three\r\n 3 ]%after',
  '<<\x00/A\x0c1\t/B\r\n2\x00>>',
  '[/A#20B /#41 /a#2 /Lo#6eg /#2f /x#4G /]',
  '[/a(b)/c<00>/d[1]/e%g\n]',
  '[(a\\(b\\)c) (nested (paren) here) (end \\\\) (\\\\\\)) (\\\n) ()]',
  '[<48 65 6C6C6F> <> <a\nb>]',
  '[.5 -0 1. +3 -.5 00012 0.1 3.14159265358979 123456789.123456 -1234567.8 4294967296]',
  '[1234567890123456789 98765432109876543210.5 9007199254740993]',
  '[1 0 R 2 3 4 R 5 6 7 %c\n 0 %d\n R 9 2.5 10]',
  '[true false null]',
  '<< /A 1 /B 2 /A 3 >>',
  '<< /A [ << /B [1 [2 [3 <</C<</D()>>>>]]] >> ] /E <<>> >>',
  '12 /R',
  '<< /Type /Page >>',
];

async function pdfLibFile(pages = 3): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) doc.addPage([300, 200]).drawText(`Page ${i + 1}`, { x: 20, y: 100, font, size: 14 });
  doc.getForm().createTextField('name').addToPage(doc.getPage(1), { x: 20, y: 20, width: 100, height: 20 });
  return doc.save({ useObjectStreams: false });
}

describe('the view written from transcoded objects', () => {
  // `inPlace`: its objects in number order, the view is written on in the buffer they
  // were read into, rather than copied out of it.
  const same: { name: string; pdf: () => Uint8Array | Promise<Uint8Array>; inPlace?: boolean }[] = [
    {
      name: 'values written oddly',
      pdf: () => pdfOf([...onePage(), ...oddValues.map((body, i): [number, string] => [10 + i, body])]),
    },
    {
      name: 'streams with lengths given directly, by references before and after them, and every end of line',
      pdf: () =>
        pdfOf([
          ...onePage(),
          [5, '7'],
          [6, stream('/Length 5 0 R', 'abc\ndef')],
          [7, stream('/Length 8 0 R /Filter /None', 'ends in CR\r', '\r\n')],
          [8, '11'],
          [9, stream('/Length 3', 'xyz', '\r')],
          [10, stream('/Filter /X', 'no length')],
          [11, stream('/Length 2', 'wrong length')],
        ]),
    },
    {
      name: 'streams larger than a small piece among small objects, one of them written out of number order',
      pdf: () =>
        pdfOf([
          ...onePage(),
          [9, stream('/Length 6000', 'x'.repeat(6000))],
          [5, '(between)'],
          [6, stream('/Length 5000 /Filter /None', 'y'.repeat(5000))],
          [7, stream('/Length 8 0 R', 'z'.repeat(4097))],
          [8, '4097'],
        ]),
    },
    {
      name: 'a number defined twice in one generation (the later definition counts)',
      pdf: () => pdfOf([...onePage(), [5, '(first)'], [6, '[5 0 R]'], [5, '<< /Second true >>']]),
    },
    {
      name: 'objects out of number order, with gaps',
      pdf: () => pdfOf([[40, '(last)'], ...onePage().reverse(), [17, '<< /Next 40 0 R >>']]),
    },
    {
      name: 'a freed number whose object still stands in the file',
      pdf: () => {
        const b = new PdfBuilder();
        writeBasicObjects(b);
        b.object(5, '(freed)');
        b.startxref(
          b.table(
            [FREE_HEAD, ...b.inUse(1, 2, 3, 4), { number: 5, type: 'free', generation: 1 }],
            '/Size 6 /Root 1 0 R',
          ),
        );
        return b.bytes();
      },
    },
    {
      name: 'a nested page tree with a node lacking its count, pages with annotations by reference, in an array, and a direct parent',
      pdf: () =>
        pdfOf([
          [1, '<< /Type /Catalog /Pages 2 0 R >>'],
          [2, '<< /Type /Pages /Kids [5 0 R 3 0 R 8 0 R] /Count 3 /MediaBox [0 0 595 842] >>'],
          [3, '<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots 7 0 R >>'],
          [4, stream('/Length 3', '0 g')],
          [5, '<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] >>'],
          [6, '<< /Type /Page /Parent 5 0 R /Annots [9 0 R] >>'],
          [7, '[9 0 R]'],
          [8, '<< /Type /Page /Parent 2 0 R /Annots [] /Rotate 90 >>'],
          [9, '<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>'],
        ]),
    },

    { name: 'a nested page tree', pdf: nestedTwoPages },
    { name: 'an object stream and a cross-reference stream', pdf: objectStreamPdf },
    { name: 'a Ghostscript file', pdf: () => ghostscriptPdf(3) },
    {
      name: 'a Ghostscript file packed into object streams by qpdf',
      pdf: () => transform(ghostscriptPdf(3), 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf']),
    },
    { name: 'an Apache FOP file', pdf: () => fopPdf(['Title page', 'Second line']) },
    { name: 'a pdf-lib file with a font and a form', pdf: () => pdfLibFile() },
    { name: 'a long pdf-lib file', pdf: () => pdfLibFile(400), inPlace: true },
  ];
  for (const c of same) {
    it(`is the full save's view for ${c.name}`, async () => {
      const bytes = await c.pdf();
      const view = await viewFromTranscodedObjects(bytes, undefined);
      assert.ok(view !== undefined, 'written from transcoded objects');
      assert.deepEqual(view.bytes, await completeView(bytes));
      if (c.inPlace) assert.ok(view.bytes.buffer.byteLength > view.bytes.length, 'written on in place');
    });
  }

  // Files the complete reading answers differently from a reading of each object alone.
  const completely: { name: string; pdf: () => Uint8Array; asItIs?: boolean }[] = [
    { name: 'a number in two generations', pdf: reusedObjectNumberPdf },
    { name: 'a trailer whose /Root is no catalog', pdf: () => pdfOf(onePage(), '/Size 5 /Root 2 0 R') },
    { name: 'an object 0', pdf: () => pdfOf([[0, '(zero)'], ...onePage()]) },
    {
      name: 'a stream whose /Type is a reference',
      pdf: () => pdfOf([...onePage(), [5, '/XObject'], [6, stream('/Length 1 /Type 5 0 R', 'x')]]),
    },
    {
      name: 'a stream whose length is a reference no table gives',
      pdf: () => {
        const b = new PdfBuilder();
        writeBasicObjects(b);
        b.object(5, stream('/Length 6 0 R', 'data'));
        b.object(6, '4');
        b.startxref('99999');
        return b.bytes();
      },
    },
    // A signed file is viewed as it is.
    {
      name: 'a signature value no field leads to',
      pdf: () => pdfOf([...onePage(), [5, '<< /ByteRange [0 1 2 3] /Contents <00> >>']]),
      asItIs: true,
    },
    {
      name: 'a stream whose dictionary has the type of a page, among the kids of the page tree',
      pdf: () =>
        pdfOf([
          ...onePage(),
          [2, '<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>'],
          [5, stream('/Type /Page /Parent 2 0 R /Length 3', 'abc')],
        ]),
    },
    {
      name: 'no pages',
      pdf: () =>
        pdfOf([
          [1, '<< /Type /Catalog /Pages 2 0 R >>'],
          [2, '<< /Type /Pages /Kids [] /Count 0 >>'],
        ]),
    },
    {
      name: 'a page whose /Parent names a font, after a page of the root',
      pdf: () =>
        pdfOf([
          ...onePage(undefined, '/Kids [3 0 R 5 0 R] /Count 2'),
          [5, '<< /Type /Page /Parent 6 0 R /MediaBox [0 0 595 842] >>'],
          [6, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'],
        ]),
    },
  ];
  for (const c of completely) {
    it(`is left to the complete reading for ${c.name}, with the same outcome`, async () => {
      const bytes = c.pdf();
      assert.equal(await viewFromTranscodedObjects(bytes, undefined), undefined);
      const outcome = (view: Promise<Uint8Array>) =>
        view.then(
          (written) => written,
          (error: Error) => error.message,
        );
      assert.deepEqual(await outcome(loadForViewing(bytes)), c.asItIs ? bytes : await outcome(completeView(bytes)));
    });
  }

  it('leaves a bad reference to the complete reading, which refuses it in its words', async () => {
    const bytes = pdfOf([...onePage(), [5, '[0.0000001 0 R]']]);
    assert.equal(await viewFromTranscodedObjects(bytes, undefined), undefined);
    const refusal = await completeView(bytes).then(
      () => assert.fail('read'),
      (error: Error) => error.message,
    );
    await assert.rejects(loadForViewing(bytes), { message: refusal });
  });
});

describe('signing a view written from transcoded objects', () => {
  let pki: TestPki;
  before(() => {
    pki = makeTestPki();
  });
  after(() => pki.remove());
  const signingTime = new Date(Date.UTC(new Date().getUTCFullYear() + 1, 2, 5, 8, 30, 5));

  // Pages whose walk read only a glance of them (annotations by reference) and pages read
  // whole (annotations in an array of their own), each with a field only its page lists,
  // stamped: the same bytes (the new field's name included) as signing the complete
  // reading of the view.
  it('gives the bytes signing a fresh reading of the view gives', async () => {
    const pdf = pdfOf([
      [1, '<< /Type /Catalog /Pages 2 0 R >>'],
      [2, '<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 595 842] >>'],
      [3, '<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots 5 0 R >>'],
      [4, stream('/Length 3', '0 g')],
      [5, '[7 0 R]'],
      [6, '<< /Type /Page /Parent 2 0 R /Annots [9 0 R] /Resources << /Font << /F1 8 0 R >> >> >>'],
      [7, `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${fieldNamePrefix}1) /Rect [0 0 10 10] /P 3 0 R >>`],
      [8, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'],
      [9, `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${fieldNamePrefix}2) /Rect [0 0 10 10] /P 6 0 R >>`],
    ]);
    assert.ok((await viewFromTranscodedObjects(pdf, undefined)) !== undefined);
    const view = await loadForViewing(pdf);
    const options = {
      signingTime,
      stamps: [1, 0].map((pageIndex) => ({ pageIndex, rect: [300, 40, 520, 106] as [number, number, number, number] })),
    };
    const signer = () => softwareSigner(pki.signer, [pki.intermediate.der]);
    const reused = await signPdf(view, await signer(), options);
    const fresh = await signPdf(view.slice(), await signer(), options);
    assert.deepEqual(reused.pdf, fresh.pdf);
  });

  // The page keeps the view, and the document for signing it, while the document is open:
  // the file read, and what was kept while reading it, must be let go once the view is
  // written, or an open document costs its size again. Both readings: the transcoded one
  // and the complete one it falls back to.
  const files = [
    { name: 'written from transcoded objects', pdf: () => pdfLibFile(), transcoded: true },
    { name: 'read completely', pdf: reusedObjectNumberPdf, transcoded: false },
  ];
  for (const c of files) {
    it(`lets go of the file it was read from once its view is ${c.name}`, async () => {
      setFlagsFromString('--expose-gc');
      const collect = runInNewContext('gc') as () => void;
      let file: Uint8Array | undefined = await c.pdf();
      assert.equal((await viewFromTranscodedObjects(file, undefined)) !== undefined, c.transcoded);
      const read = new WeakRef(file.buffer);
      // Made first: the document loaded last is the one kept for signing.
      const expected = await loadForViewing(file.slice());
      const view = await loadForViewing(file);
      file = undefined;
      // A weak reference is cleared by the first collection after the task that made it.
      for (let i = 0; i < 3 && read.deref() !== undefined; i++) {
        await new Promise(setImmediate);
        collect();
      }
      assert.equal(read.deref(), undefined);
      const options = {
        signingTime,
        stamps: [{ pageIndex: 0, rect: [300, 40, 520, 106] as [number, number, number, number] }],
      };
      const signed = await signPdf(view, await softwareSigner(pki.signer, [pki.intermediate.der]), options);
      const fresh = await signPdf(expected, await softwareSigner(pki.signer, [pki.intermediate.der]), options);
      assert.deepEqual(signed.pdf, fresh.pdf);
    });
  }
});
