import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import pako from 'pako';
import { PDFContext, PDFDocument, PDFParser, PDFRawStream, PDFRef } from 'pdf-lib';
import { textToBytes } from './bytes.ts';
import { PdfStructureError } from './errors.ts';
import { NO_LENGTHS, ObjectCursor, type StreamLengths } from './object_cursor.ts';
import { decodeStreamData } from './stream_decoder.ts';
import { ReadBudget } from './read_budget.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { serializeObject } from './serialization.ts';
import { FREE_HEAD, basicBuilder, classicPdf, objectStreamPdf, xrefStreamPdf } from './testdata/pdf_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

function serialized(doc: PDFDocument): string[] {
  return doc.context
    .enumerateIndirectObjects()
    .map(([ref, object]) => `${ref} ${Buffer.from(serializeObject(object)).toString('latin1')}`);
}

/** A few hundred bytes whose cross-reference stream declares ten million entries. */
function hugeDeclaredCount(): Uint8Array {
  const b = basicBuilder();
  const at = b.size;
  b.startxref(
    b.xrefStream(5, [FREE_HEAD, ...b.inUse(1, 2, 3, 4), { number: 5, type: 'offset', offset: at }], {
      index: '[0 10000000]',
      size: 10000000,
      extra: '/Root 1 0 R',
    }),
  );
  return b.bytes();
}

/** A small file with an object stream that inflates to `size` zero bytes. */
function inflatingObjectStream(size: number): Uint8Array {
  const b = basicBuilder();
  const data = pako.deflate(new Uint8Array(size));
  b.stream(6, `/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode`, data);
  b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 6)], '/Size 7 /Root 1 0 R'));
  return b.bytes();
}

describe('loadPdfDocument', () => {
  test('loads the same objects as PDFDocument.load', async () => {
    for (const bytes of [classicPdf(), xrefStreamPdf({ pngFilters: [2] }), objectStreamPdf()]) {
      const ours = await loadPdfDocument(bytes);
      const theirs = await PDFDocument.load(bytes, { updateMetadata: false, throwOnInvalidObject: true });
      assert.deepEqual(serialized(ours), serialized(theirs));
      assert.equal(String(ours.context.trailerInfo.Root), String(theirs.context.trailerInfo.Root));
    }
  });

  test('loads a file declaring ten million cross-reference entries at once', async () => {
    const bytes = hugeDeclaredCount();
    assert.ok(bytes.length < 600);
    // pdf-lib alone makes ten million entries here: seconds and gigabytes.
    const before = process.memoryUsage().rss;
    const doc = await loadPdfDocument(bytes);
    assert.ok(process.memoryUsage().rss - before < 256 * 1024 * 1024, 'the declared count was trusted');
    assert.equal(String(doc.context.trailerInfo.Root), '1 0 R');
  });

  test('refuses an object stream that inflates past the budget, naming its offset', async () => {
    const bytes = inflatingObjectStream(8 * 1024 * 1024);
    const at = Buffer.from(bytes).indexOf('6 0 obj');
    await assert.rejects(loadPdfDocument(bytes), (error: unknown) => {
      assert.ok(error instanceof PdfStructureError);
      assert.equal(error.offset, at);
      assert.match(
        error.message,
        new RegExp(`^the stream at byte ${at} decodes past the \\d+ bytes allowed for a ${bytes.length}-byte PDF$`),
      );
      return true;
    });
  });

  test('refuses crafted bytes between objects that would take quadratic time, quickly', async () => {
    const stretches = ['x' + '9'.repeat(200_000), 'x' + '1%'.repeat(100_000)];
    for (const stretch of stretches) {
      const b = basicBuilder();
      const at = b.raw(`${stretch}\n`);
      b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R'));
      // The refusal itself shows the bound: pdf-lib alone skips such bytes one by one and
      // takes minutes here.
      await assert.rejects(loadPdfDocument(b.bytes()), (error: unknown) => {
        assert.ok(error instanceof PdfStructureError);
        assert.match(error.message, /^the PDF holds too many unreadable bytes between its objects, near byte \d+$/);
        assert.ok(error.offset! >= at);
        return true;
      });
    }
  });

  test('still skips a little jibberish between objects, as pdf-lib does', async () => {
    const b = basicBuilder();
    b.raw('garbage 12 here\n');
    b.object(5, '(five)');
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 5)], '/Size 6 /Root 1 0 R'));
    const doc = await loadPdfDocument(b.bytes());
    assert.equal(String(doc.context.lookup(PDFRef.of(5))), '(five)');
  });

  test('refuses an object stream whose objects overlap', async () => {
    const b = basicBuilder();
    const pairs = Array.from({ length: 2000 }, (_, i) => `${10 + i} 0`).join(' ') + ' ';
    const data = pako.deflate(textToBytes(`${pairs}[${'0 '.repeat(200_000)}]`));
    const at = b.stream(6, `/Type /ObjStm /N 2000 /First ${pairs.length} /Filter /FlateDecode`, data);
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 6)], '/Size 7 /Root 1 0 R'));
    // Processor time, not wall time: other test files run alongside and slow the clock.
    const started = process.cpuUsage();
    await assert.rejects(loadPdfDocument(b.bytes()), (error: unknown) => {
      assert.ok(error instanceof PdfStructureError);
      assert.match(
        error.message,
        new RegExp(`^the PDF's objects overlap near byte ${at}: reading them takes more than \\d+ bytes$`),
      );
      return true;
    });
    const used = process.cpuUsage(started);
    assert.ok((used.user + used.system) / 1000 < 10000, 'an unbounded reader takes minutes here');
  });

  test('refuses an encrypted document', async () => {
    const b = basicBuilder();
    b.object(5, '<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>');
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 5)], '/Size 6 /Root 1 0 R /Encrypt 5 0 R'));
    await assert.rejects(loadPdfDocument(b.bytes()), /is encrypted/);
  });

  test('refuses an object that does not parse', async () => {
    const b = basicBuilder();
    b.object(5, '<< /Broken (unbalanced >>');
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 5)], '/Size 6 /Root 1 0 R'));
    await assert.rejects(loadPdfDocument(b.bytes()), (error: unknown) => {
      assert.ok(error instanceof PdfStructureError);
      assert.match(error.message, /^object 5 0 R at byte \d+ cannot be read: /);
      return true;
    });
  });
});

describe('pdf-lib internals', () => {
  test('pdf-lib 1.17.1 still has the parser pieces this module reaches', () => {
    const proto = PDFParser.prototype as unknown as Record<string, unknown>;
    for (const name of [
      'parseDictOrStream',
      'findEndOfStreamFallback',
      'parseIndirectObjectHeader',
      'parseIndirectObject',
      'parseIndirectObjects',
      'tryToParseInvalidIndirectObject',
      'maybeParseCrossRefSection',
      'skipJibberish',
      'skipWhitespaceAndComments',
      'matchKeyword',
      'parseRawInt',
      'parseDict',
    ]) {
      assert.equal(typeof proto[name], 'function', name);
    }
  });
});

describe('ObjectCursor', () => {
  test('reads a header after whitespace and comments, then the object', () => {
    const cursor = ObjectCursor.over(
      textToBytes('  %c\n 12 3 obj\n[1 (two) /Three 4 0 R]\nendobj'),
      PDFContext.create(),
    );
    assert.equal(cursor.parseIndirectObjectHeader(), PDFRef.of(12, 3));
    assert.equal(String(cursor.parseObject()), '[ 1 (two) /Three 4 0 R ]');
    cursor.skipWhitespaceAndComments();
    assert.ok(cursor.matchKeyword('endobj'));
  });

  test('reads a classic table: subsection starts, in-use and free rows', () => {
    const table = 'xref\n0 2\n0000000000 65535 f\r\n0000000017 00000 n\r\n7 1\n0000000099 00002 n\r\ntrailer';
    const cursor = ObjectCursor.over(textToBytes(table), PDFContext.create());
    assert.deepEqual(cursor.maybeReadClassicTable(), [
      { objectNumber: 0, generation: 65535, offset: 0, inUse: false },
      { objectNumber: 1, generation: 0, offset: 17, inUse: true },
      { objectNumber: 7, generation: 2, offset: 99, inUse: true },
    ]);
    assert.ok(cursor.matchKeyword('trailer'));
    assert.equal(ObjectCursor.over(textToBytes('1 0 obj'), PDFContext.create()).maybeReadClassicTable(), undefined);
  });
});

describe('ObjectCursor streams', () => {
  const knowsSix =
    (length: number): StreamLengths =>
    (ref) =>
      ref === PDFRef.of(6) ? length : undefined;
  const cases: {
    name: string;
    length: string;
    lengths?: StreamLengths;
    data: string;
    eol: string;
    expected: string;
  }[] = [
    {
      name: 'a direct /Length, data ending in CR before LF and the end keyword',
      length: '4',
      data: 'abc\r',
      eol: '\n',
      expected: 'abc\r',
    },
    {
      name: 'a known indirect /Length, data ending in CR before LF and the end keyword',
      length: '6 0 R',
      lengths: knowsSix(4),
      data: 'abc\r',
      eol: '\n',
      expected: 'abc\r',
    },
    {
      name: 'a known indirect /Length, data ending in LF right before the end keyword',
      length: '6 0 R',
      lengths: knowsSix(4),
      data: 'abc\n',
      eol: '',
      expected: 'abc\n',
    },
    {
      name: 'a known indirect /Length, data ending in CR LF before LF and the end keyword',
      length: '6 0 R',
      lengths: knowsSix(4),
      data: 'ab\r\n',
      eol: '\n',
      expected: 'ab\r\n',
    },
    {
      name: 'data holding the end keyword, read by its length',
      length: '13',
      data: 'a endstream b',
      eol: '\r\n',
      expected: 'a endstream b',
    },
    { name: 'an empty stream', length: '6 0 R', lengths: knowsSix(0), data: '', eol: '\n', expected: '' },
    {
      name: 'an unknown indirect /Length: scanned, the CR taken for an end of line',
      length: '6 0 R',
      lengths: NO_LENGTHS,
      data: 'abc\r',
      eol: '\n',
      expected: 'abc',
    },
    {
      name: 'a known length that does not lead to the end keyword: scanned',
      length: '6 0 R',
      lengths: knowsSix(2),
      data: 'abcd',
      eol: '\n',
      expected: 'abcd',
    },
    {
      name: 'a direct length past the end of the file: scanned',
      length: '999',
      data: 'abcd',
      eol: '\n',
      expected: 'abcd',
    },
    { name: 'a negative length: scanned', length: '-1', data: 'abcd', eol: '\n', expected: 'abcd' },
    { name: 'a fractional length: scanned', length: '2.5', data: 'abcd', eol: '\n', expected: 'abcd' },
  ];
  for (const c of cases) {
    test(`reads ${c.name}`, () => {
      const text = `5 0 obj\n<< /Length ${c.length} >>\nstream\n${c.data}${c.eol}endstream\nendobj\n`;
      const cursor = ObjectCursor.over(textToBytes(text), PDFContext.create(), c.lengths);
      assert.equal(cursor.parseIndirectObjectHeader(), PDFRef.of(5));
      const stream = cursor.parseObject();
      assert.ok(stream instanceof PDFRawStream);
      assert.equal(Buffer.from(stream.contents).toString('latin1'), c.expected);
      cursor.skipWhitespaceAndComments();
      assert.ok(cursor.matchKeyword('endobj'), 'the cursor stands after the end keyword');
    });
  }

  test('reads a number, and nothing else, where a length object stands', () => {
    const read = (text: string) => {
      const cursor = ObjectCursor.over(textToBytes(text), PDFContext.create());
      cursor.parseIndirectObjectHeader();
      return cursor.readNumber();
    };
    assert.equal(read('6 0 obj\n 123\nendobj'), 123);
    assert.equal(read('6 0 obj %c\n-4 endobj'), -4);
    assert.equal(read('6 0 obj 7 0 R endobj'), undefined);
    assert.equal(read('6 0 obj [1] endobj'), undefined);
    assert.equal(read('6 0 obj (12) endobj'), undefined);
  });
});

describe('decodeStreamData', () => {
  const context = PDFContext.create();
  const flate = (size: number) =>
    PDFRawStream.of(context.obj({ Filter: 'FlateDecode' }), pako.deflate(new Uint8Array(size).fill(7)));

  test('decodes up to the limit and stops beyond it', () => {
    assert.equal(decodeStreamData(flate(1000), 1000)?.length, 1000);
    assert.equal(decodeStreamData(flate(1001), 1000), undefined);
    const plain = PDFRawStream.of(context.obj({}), new Uint8Array(10));
    assert.equal(decodeStreamData(plain, 10)?.length, 10);
    assert.equal(decodeStreamData(plain, 9), undefined);
  });

  test('a budget is shared by every stream of one file', () => {
    const budget = new ReadBudget(0);
    budget.decode(flate(budget.decodeLimit - 10), 1);
    assert.throws(() => budget.decode(flate(11), 2), /^PdfStructureError: the stream at byte 2 decodes past/);
  });

  test('parsing may read about twice the bytes of the file and its decoded streams', () => {
    const budget = new ReadBudget(1000);
    budget.decode(flate(500), 0);
    const limit = 1024 * 1024 + 2 * (1000 + 500);
    budget.parsed(limit, 7);
    assert.throws(
      () => budget.parsed(1, 9),
      (error: unknown) => {
        assert.ok(error instanceof PdfStructureError);
        assert.equal(
          error.message,
          `the PDF's objects overlap near byte 9: reading them takes more than ${limit} bytes`,
        );
        return true;
      },
    );
  });
});
