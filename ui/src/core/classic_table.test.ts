import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFContext } from 'pdf-lib';
import { textToBytes } from './bytes.ts';
import { readClassicTable } from './classic_table.ts';
import { XrefEntries, type XrefEntry } from './xref_types.ts';
import { ObjectCursor } from './object_cursor.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

// The table reader must read what pdf-lib's own reader reads, row for row, or give way to it.
describe('readClassicTable', () => {
  const tables: [string, string][] = [
    [
      'rows in two subsections',
      'xref\n0 2\n0000000000 65535 f\r\n0000000015 00000 n\r\n7 1\n0000000099 00002 n \ntrailer',
    ],
    [
      'comments and white space anywhere',
      '  %c\nxref %x\n0 %y\n2\n0000000000 %z\n65535 f\n0000000015\t00000\fn\ntrailer',
    ],
    ['a row before any subsection, numbered -1', 'xref\n0000000015 00000 n\n3 1\n0000000020 00000 n\ntrailer'],
    ['a table cut short by another keyword', 'xref\n0 1\n0000000000 65535 f\nstartxref'],
    ['short rows', 'xref\n1 2\n5 0 n 6 1 f\ntrailer'],
  ];
  for (const [name, text] of tables) {
    test(`reads ${name} as pdf-lib does`, () => {
      const bytes = textToBytes(text);
      const theirs = ObjectCursor.over(bytes, PDFContext.create());
      const rows = theirs.maybeReadClassicTable()!;
      const expected = new Map(
        rows.map((r) => [
          r.objectNumber,
          r.inUse ? { type: 'offset', offset: r.offset, generation: r.generation } : { type: 'free' },
        ]),
      );
      const ours = readClassicTable(bytes, 0);
      assert.deepEqual(ours, { kind: 'table', entries: expected, end: theirs.offset() });
    });
  }

  // An older table read into the newer sections' entries: the same map as reading it
  // alone and adding the numbers the newer ones lack, in its order, its last row for a
  // number it lists twice; the given map as it was when the reading gives way.
  test('merges an older table into the newer entries as a map of its own would merge', () => {
    const older = [
      ...tables.map(([, text]) => text),
      'xref\n0 4\n0000000000 65535 f\n0000000010 00000 n\n0000000020 00000 n\n0000000030 00000 n\n2 2\n0000000040 00001 n\n0000000050 00000 f\ntrailer',
      'xref\n0 1\n0000000000 f\ntrailer',
      'xref\n5 2\n0000000015 00000 n\n1234567890123456 00000 n\ntrailer',
    ];
    for (const text of older) {
      const newer = (): Map<number, XrefEntry> =>
        new Map<number, XrefEntry>([
          [3, { type: 'offset', offset: 300, generation: 0 }],
          [0, { type: 'free' }],
          [6, { type: 'free' }],
        ]);
      const alone = readClassicTable(textToBytes(text), 0);
      const expected = newer();
      if (alone.kind === 'table')
        for (const [number, entry] of alone.entries) if (!expected.has(number)) expected.set(number, entry);
      const into = newer();
      const merged = readClassicTable(textToBytes(text), 0, into);
      assert.equal(merged.kind, alone.kind, text);
      assert.deepEqual([...into], [...expected], text);
      if (merged.kind === 'table') assert.equal(merged.entries, into);
      // Typed entries, as a chain's reading passes, take the rows alike, empty or not.
      const empty = new XrefEntries();
      const typed = new XrefEntries();
      for (const [number, entry] of newer()) typed.set(number, entry);
      for (const [given, wanted] of [
        [typed, expected],
        [empty, alone.kind === 'table' ? alone.entries : new Map()],
      ] as const) {
        const result = readClassicTable(textToBytes(text), 0, given);
        assert.equal(result.kind, alone.kind, text);
        assert.deepEqual([...given], [...wanted], text);
      }
    }
  });

  const others: [string, string, string][] = [
    ['no table', '1 0 obj', 'none'],
    ['a pair without its second number', 'xref\n0 1\n0000000000 f\ntrailer', 'unsure'],
    ['a number of 16 digits', 'xref\n0 1\n1234567890123456 00000 n\ntrailer', 'unsure'],
  ];
  for (const [name, text, kind] of others) {
    test(`answers ${kind} for ${name}`, () => assert.equal(readClassicTable(textToBytes(text), 0).kind, kind));
  }
});
