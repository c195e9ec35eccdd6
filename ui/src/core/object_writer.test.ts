import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFInvalidObject,
  PDFName,
  PDFNumber,
  PDFRawStream,
  PDFRef,
  PDFWriter,
  StandardFonts,
} from 'pdf-lib';
import { textToBytes } from './bytes.ts';
import { recordChanges } from './change_tracking.ts';
import { saveLaidOut } from './full_save.ts';
import { writeDocument } from './layout_writer.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { walkDocument } from './prepare_signature.ts';
import { keepForSigning } from './view_objects.ts';
import { classicPdf, objectStreamPdf, xrefStreamPdf } from './testdata/pdf_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

// Documents holding every kind of object, as loaded and as pdf-lib builds them.
async function madeByPdfLib(): Promise<PDFDocument> {
  const pdf = await PDFDocument.create({ updateMetadata: false });
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const page = pdf.addPage([300, 400]);
  page.drawText('A line of text, (parentheses) and \\ too', { font, size: 12, x: 10, y: 300 });
  page.drawRectangle({ x: 5, y: 5, width: 50, height: 20 });
  const form = pdf.getForm();
  form.createTextField('name.with#odd chars').addToPage(page, { x: 10, y: 100 });
  form.createCheckBox('tick').addToPage(page, { x: 10, y: 50 });
  pdf.setTitle('Ünïcödé title');
  const context = pdf.context;
  page.node.set(
    PDFName.of('Extra'),
    context.obj({ Nested: [1, -0.5, [true, false, null], 'Name with spaces'], Big: 12345678901 }),
  );
  context.register(PDFInvalidObject.of(textToBytes('bytes kept as they were')));
  await pdf.flush();
  return pdf;
}

const documents: [string, () => Promise<PDFDocument>][] = [
  ['a classic file', () => loadPdfDocument(classicPdf())],
  ['a file with a cross-reference stream', () => loadPdfDocument(xrefStreamPdf({ pngFilters: [2] }))],
  ['a file with object streams', () => loadPdfDocument(objectStreamPdf())],
  ['a document pdf-lib built, with fonts, forms and content streams', madeByPdfLib],
  [
    'a file of tricky objects',
    () =>
      loadPdfDocument(
        textToBytes(
          '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R /A#20B (a\\(b\\)) /H <00ff> /N [.5 -0 1. +3] /E [] /D << >> >> endobj\n' +
            '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
            '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >> endobj\n' +
            '4 0 obj << /Length 5 >> stream\nq Q\r\n\nendstream endobj\n' +
            'trailer << /Root 1 0 R /ID [<01><02>] >>\n%%EOF\n',
        ),
      ),
  ],
  [
    'a file whose objects stand out of number order, with gaps and one number in two generations',
    () =>
      loadPdfDocument(
        textToBytes(
          '%PDF-1.4\n9 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> endobj\n' +
            '7 1 obj (seven, newer) endobj\n' +
            '2 0 obj << /Type /Pages /Kids [9 0 R] /Count 1 >> endobj\n' +
            '7 0 obj (seven, older) endobj\n' +
            '1 0 obj << /Type /Catalog /Pages 2 0 R /Seven 7 1 R >> endobj\n' +
            '12 0 obj 12 endobj\n' +
            'trailer << /Root 1 0 R >>\n%%EOF\n',
        ),
      ),
  ],
  [
    'a file holding one array longer than the text a save expects',
    () =>
      loadPdfDocument(
        textToBytes(
          '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R /Numbers 4 0 R >> endobj\n' +
            '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
            '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> endobj\n' +
            `4 0 obj [${'-1.25 7 '.repeat(20_000)}] endobj\n` +
            'trailer << /Root 1 0 R >>\n%%EOF\n',
        ),
      ),
  ],
];

describe('writeDocument', () => {
  for (const [name, make] of documents) {
    test(`writes ${name} byte for byte as pdf-lib's writer does`, async () => {
      const pdf = await make();
      const theirs = await PDFWriter.forContext(pdf.context, Infinity).serializeToBuffer();
      const { bytes } = await writeDocument(pdf);
      assert.deepEqual(bytes, theirs);
    });
  }
});

// A save over an earlier one copies what did not change from the earlier bytes; what it
// writes must still be what pdf-lib's writer writes for the document as it now stands.
describe('a save over an earlier one', () => {
  const big = 'x'.repeat(5000);
  const source = textToBytes(
    '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
      '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
      '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >> endobj\n' +
      `4 0 obj << /Length ${big.length} >> stream\n${big}\nendstream endobj\n` +
      '6 0 obj (six) endobj\n7 0 obj [7 0 R] endobj\n9 0 obj << /Nine 9 >> endobj\n10 2 obj (ten, generation 2) endobj\n' +
      'trailer << /Root 1 0 R >>\n%%EOF\n',
  );
  const ref = (number: number) => PDFRef.of(number);
  const changes: [string, (pdf: PDFDocument) => void][] = [
    ['nothing changed', () => {}],
    ['a dictionary changed', (pdf) => pdf.context.lookup(ref(9), PDFDict).set(PDFName.of('More'), PDFNumber.of(1))],
    [
      'a dictionary lost its entry, moving the objects after it back',
      (pdf) => pdf.context.lookup(ref(9), PDFDict).delete(PDFName.of('Nine')),
    ],
    [
      'the catalog changed and objects were added after the last',
      (pdf) => {
        pdf.catalog.set(PDFName.of('Extra'), pdf.context.register(pdf.context.obj({ Added: 1 })));
        pdf.context.register(pdf.context.obj([1, 2, 3]));
      },
    ],
    [
      'an array written inside another object changed',
      (pdf) => pdf.context.lookup(ref(7), PDFArray).push(PDFNumber.of(8)),
    ],
    [
      'the dictionary of a large stream changed',
      (pdf) => (pdf.context.lookup(ref(4)) as PDFRawStream).dict.set(PDFName.of('X'), PDFNumber.of(1)),
    ],
    ['an object deleted between others', (pdf) => pdf.context.delete(ref(6))],
    [
      'objects added in gaps and at the end',
      (pdf) => {
        pdf.context.assign(ref(5), pdf.context.obj([1, 2]));
        pdf.context.assign(ref(8), pdf.context.flateStream(big));
        pdf.context.register(pdf.context.obj({ Last: true }));
      },
    ],
  ];
  for (const [name, change] of changes) {
    test(`writes the document as pdf-lib's writer does when ${name}`, async () => {
      const pdf = await loadPdfDocument(source.slice());
      const walk = walkDocument(pdf);
      const layout = keepForSigning(pdf, await saveLaidOut(pdf, walk.tree), walk);
      const recording = recordChanges();
      change(pdf);
      recording.stop();
      const { bytes } = await saveLaidOut(pdf, walk.tree, { layout, changed: recording.changed });
      assert.deepEqual(bytes, await PDFWriter.forContext(pdf.context, Infinity).serializeToBuffer());
    });
  }
});
