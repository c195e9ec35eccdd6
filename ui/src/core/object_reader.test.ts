import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFContext, PDFRawStream, PDFRef } from 'pdf-lib';
import { decodedObjectStream, indirectLengths, openPdfFile, type DecodedStreams } from './object_reader.ts';
import { ReadBudget } from './read_budget.ts';
import { FREE_HEAD, PdfBuilder, type FixtureEntry } from './testdata/pdf_fixtures.ts';
import type { XrefEntry } from './xref_reader.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

/** Objects 5 to 9 that a /Length may name, an object stream 10 holding 11 and 12, and their entries. */
function lengthObjects() {
  const b = new PdfBuilder();
  b.object(5, '42');
  b.object(6, '<< /Not 1 >>');
  b.object(7, '17', 2);
  b.object(8, '8 0 R');
  b.object(9, '9');
  b.objectStream(10, [
    [11, '1234'],
    [12, '(text)'],
  ]);
  const rows: FixtureEntry[] = [
    FREE_HEAD,
    ...b.inUse(5, 6),
    { number: 7, type: 'offset', offset: b.offsets.get(7)!, generation: 2 },
    ...b.inUse(8),
    // Object 9 listed where object 5 stands.
    { number: 9, type: 'offset', offset: b.offsets.get(5)! },
    ...b.inUse(10),
    { number: 11, type: 'stream', stream: 10, index: 0 },
    { number: 12, type: 'stream', stream: 10, index: 1 },
    // Object 13 listed in object stream 10 at an index it does not have.
    { number: 13, type: 'stream', stream: 10, index: 5 },
  ];
  const entries = new Map<number, XrefEntry>();
  for (const row of rows) {
    if (row.type === 'offset')
      entries.set(row.number, { type: 'offset', offset: row.offset, generation: row.generation ?? 0 });
    else if (row.type === 'stream') entries.set(row.number, { type: 'stream', stream: row.stream, index: row.index });
    else entries.set(row.number, { type: 'free' });
  }
  return { bytes: b.bytes(), entries };
}

describe('indirectLengths', () => {
  const cases: [string, PDFRef, number | undefined][] = [
    ['a number at its listed offset', PDFRef.of(5), 42],
    ['a dictionary', PDFRef.of(6), undefined],
    ['a number under the listed generation', PDFRef.of(7, 2), 17],
    ['a generation other than the listed one', PDFRef.of(7), undefined],
    ['a reference', PDFRef.of(8), undefined],
    ['an offset where another object starts', PDFRef.of(9), undefined],
    ['a number in an object stream', PDFRef.of(11), 1234],
    ['a string in an object stream', PDFRef.of(12), undefined],
    ['a free object', PDFRef.of(0, 65535), undefined],
    ['an object no section lists', PDFRef.of(40), undefined],
  ];
  for (const [name, ref, expected] of cases) {
    test(`reads ${name} as ${expected}`, () => {
      const { bytes, entries } = lengthObjects();
      const file = openPdfFile(bytes);
      assert.equal(indirectLengths(file, entries, new Map())(ref), expected);
    });
  }

  test('reads no further length after one that fails', () => {
    const { bytes, entries } = lengthObjects();
    const lengths = indirectLengths(openPdfFile(bytes), entries, new Map());
    assert.equal(lengths(PDFRef.of(5)), 42);
    assert.equal(lengths(PDFRef.of(13)), undefined, 'object stream 10 has no index 5');
    assert.equal(lengths(PDFRef.of(5)), undefined);
  });
});

describe('decodedObjectStream', () => {
  test('decodes a stream once per file, and again only for other data at the same offset', () => {
    const context = PDFContext.create();
    const file = new Uint8Array(64).fill(0x41);
    const stream = (start: number, end: number) => PDFRawStream.of(context.obj({}), file.subarray(start, end));
    const decoded: DecodedStreams = new Map();
    const budget = new ReadBudget(file.length);
    const first = decodedObjectStream(decoded, budget, stream(10, 20), 3);
    assert.equal(decodedObjectStream(decoded, budget, stream(10, 20), 3), first, 'the same data at the same offset');
    for (const other of [stream(10, 21), stream(11, 21), PDFRawStream.of(context.obj({}), file.slice(10, 20))]) {
      assert.notEqual(decodedObjectStream(decoded, new ReadBudget(file.length), other, 3), first);
    }
  });
});
