import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFDocument, PDFRawStream, PDFRef } from 'pdf-lib';
import { textToBytes } from './bytes.ts';
import { PdfStructureError } from './errors.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { checkLoadedObjects } from './structure_check.ts';
import { FREE_HEAD, PdfBuilder, contentEndingIn, type FixtureEntry } from './testdata/pdf_fixtures.ts';
import { qpdfCheck, qpdfStreams } from './testdata/pdf_tools.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

const CR = 0x0d;
const LF = 0x0a;

/** Catalog 1, pages 2, page 3, Flate content 4 whose /Length is object 5; the layout is the case's. */
interface Layout {
  name: string;
  /** The last byte of the compressed content. */
  last: number;
  build: (b: PdfBuilder, data: Uint8Array) => void;
}

function writePage(b: PdfBuilder): void {
  b.object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  b.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  b.object(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>');
}

function classicTable(b: PdfBuilder): void {
  b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 5)], '/Size 6 /Root 1 0 R'));
}

const layouts: Layout[] = [
  {
    name: 'data ending in CR, then LF and the end keyword, its length object after it',
    last: CR,
    build: (b, data) => {
      writePage(b);
      b.streamWithLengthObject(4, 5, '/Filter /FlateDecode', data);
      classicTable(b);
    },
  },
  {
    name: 'data ending in CR, its length object before it',
    last: CR,
    build: (b, data) => {
      writePage(b);
      b.streamWithLengthObject(4, 5, '/Filter /FlateDecode', data, { lengthFirst: true });
      classicTable(b);
    },
  },
  {
    name: 'data ending in LF right before the end keyword',
    last: LF,
    build: (b, data) => {
      writePage(b);
      b.streamWithLengthObject(4, 5, '/Filter /FlateDecode', data, { eol: '' });
      classicTable(b);
    },
  },
  {
    name: 'its length object in an object stream',
    last: CR,
    build: (b, data) => {
      writePage(b);
      const at = b.raw(`4 0 obj\n<< /Filter /FlateDecode /Length 5 0 R >>\nstream\n`);
      b.offsets.set(4, at);
      b.raw(data);
      b.raw('\nendstream\nendobj\n');
      b.objectStream(6, [[5, String(data.length)]]);
      const xrefAt = b.size;
      const entries: FixtureEntry[] = [
        FREE_HEAD,
        ...b.inUse(1, 2, 3, 4),
        { number: 5, type: 'stream', stream: 6, index: 0 },
        ...b.inUse(6),
        { number: 7, type: 'offset', offset: xrefAt },
      ];
      b.startxref(b.xrefStream(7, entries, { extra: '/Root 1 0 R' }));
    },
  },
  {
    name: 'data ending in CR in a file whose cross-reference chain cannot be read',
    last: CR,
    build: (b, data) => {
      writePage(b);
      b.streamWithLengthObject(4, 5, '/Filter /FlateDecode', data);
      b.startxref(12);
    },
  },
];

function fullSave(doc: PDFDocument): Promise<Uint8Array> {
  return doc.save({ useObjectStreams: false, updateFieldAppearances: false });
}

function contentsOf(doc: PDFDocument): Uint8Array {
  const stream = doc.context.lookup(PDFRef.of(4));
  assert.ok(stream instanceof PDFRawStream);
  return stream.contents;
}

describe('loadPdfDocument reads each stream by its /Length', () => {
  for (const layout of layouts) {
    test(`keeps every byte of a Flate stream with an indirect /Length: ${layout.name}`, async () => {
      const { content, compressed } = contentEndingIn(layout.last);
      const b = new PdfBuilder();
      layout.build(b, compressed);
      const bytes = b.bytes();

      const theirs = await PDFDocument.load(bytes, { updateMetadata: false });
      assert.equal(contentsOf(theirs).length, compressed.length - 1, "pdf-lib's own loader drops the last byte");

      const doc = await loadPdfDocument(bytes);
      assert.deepEqual(contentsOf(doc), compressed);
      const saved = await fullSave(doc);
      assert.match(qpdfCheck(saved), /No syntax or stream encoding errors/);
      assert.equal(qpdfStreams(saved, true).get('4 0 R')?.toString('latin1'), content);
    });
  }

  test('reads a stream holding the end keyword by its indirect length, known before the stream is read', async () => {
    const data = textToBytes('% a comment naming endstream\nendstream endobj 9 0 obj\r');
    for (const lengthFirst of [false, true]) {
      const b = new PdfBuilder();
      writePage(b);
      b.streamWithLengthObject(4, 5, '', data, { lengthFirst });
      classicTable(b);
      const bytes = b.bytes();
      const doc = await loadPdfDocument(bytes);
      assert.deepEqual(contentsOf(doc), data);
      checkLoadedObjects(bytes, doc);
      assert.deepEqual(qpdfStreams(await fullSave(doc), false).get('4 0 R'), Buffer.from(data));
    }
  });

  test('reads a stream whose indirect length leads elsewhere as pdf-lib does', async () => {
    const { compressed } = contentEndingIn(CR);
    const b = new PdfBuilder();
    writePage(b);
    const at = b.raw(`4 0 obj\n<< /Filter /FlateDecode /Length 5 0 R >>\nstream\n`);
    b.offsets.set(4, at);
    b.raw(compressed);
    b.raw('\nendstream\nendobj\n');
    b.object(5, String(compressed.length - 3));
    classicTable(b);
    const bytes = b.bytes();
    const theirs = await PDFDocument.load(bytes, { updateMetadata: false });
    assert.deepEqual(contentsOf(await loadPdfDocument(bytes)), contentsOf(theirs));
  });
});

describe('the structure check and stream lengths', () => {
  const { compressed } = contentEndingIn(CR);
  const b = new PdfBuilder();
  layouts[0].build(b, compressed);
  const bytes = b.bytes();

  test("refuses a document whose loader cut a stream short (pdf-lib's own)", async () => {
    const theirs = await PDFDocument.load(bytes, { updateMetadata: false, throwOnInvalidObject: true });
    const at = Buffer.from(bytes).indexOf('4 0 obj');
    assert.throws(
      () => checkLoadedObjects(bytes, theirs),
      (error: unknown) => {
        assert.ok(error instanceof PdfStructureError);
        assert.equal(
          error.message,
          'the PDF holds two versions of object 4 0 R: viewers show one and the signature would cover the other',
        );
        assert.equal(error.offset, at);
        return true;
      },
    );
  });

  test('accepts the same document read by its lengths', async () => {
    const doc = await loadPdfDocument(bytes);
    checkLoadedObjects(bytes, doc);
    assert.deepEqual(contentsOf(doc), compressed);
  });
});
