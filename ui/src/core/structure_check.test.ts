import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFDocument, PDFObject, PDFRef } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { serializeObject } from './serialization.ts';
import { checkLoadedObjects } from './structure_check.ts';
import {
  FREE_HEAD,
  basicBuilder,
  PdfBuilder,
  classicPdf,
  objectStreamPdf,
  writeBasicObjects,
  xrefStreamPdf,
  type FixtureEntry,
} from './testdata/pdf_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

async function check(bytes: Uint8Array) {
  const doc = await loadPdfDocument(bytes);
  return { doc, info: checkLoadedObjects(bytes, doc) };
}

/** A document with objects 1-4 and one classic section whose entries and trailer the case chooses. */
function classicWith(entries: (b: PdfBuilder) => FixtureEntry[], trailer = '/Size 5 /Root 1 0 R'): Uint8Array {
  const b = basicBuilder();
  b.startxref(b.table(entries(b), trailer));
  return b.bytes();
}

/** A document with objects 1-4 and a cross-reference stream 5 listing them. */
function streamWith(
  options: Parameters<PdfBuilder['xrefStream']>[2],
  entries?: (b: PdfBuilder, streamAt: number) => FixtureEntry[],
) {
  const b = basicBuilder();
  const at = b.size;
  const listed = entries
    ? entries(b, at)
    : [FREE_HEAD, ...b.inUse(1, 2, 3, 4), { number: 5, type: 'offset', offset: at } as const];
  b.startxref(b.xrefStream(5, listed, { extra: '/Root 1 0 R', ...options }));
  return b.bytes();
}

/** Objects 1-4, object stream 6 holding `objects`, and object 7 listed at `index` of it. */
function objectStreamIndexed(objects: [number, string][], index: number): Uint8Array {
  const b = basicBuilder();
  b.objectStream(6, objects);
  const at = b.size;
  const entries: FixtureEntry[] = [
    FREE_HEAD,
    ...b.inUse(1, 2, 3, 4, 6),
    { number: 7, type: 'stream', stream: 6, index },
    { number: 8, type: 'offset', offset: at },
  ];
  b.startxref(b.xrefStream(8, entries, { extra: '/Root 1 0 R' }));
  return b.bytes();
}

/**
 * `levels` classic sections, each but the last inside a string of the one
 * before's trailer and named by its /Prev; the last lists objects 1-4.
 */
function nestedSections(levels: number): Uint8Array {
  const b = basicBuilder();
  const rows = [FREE_HEAD, ...b.inUse(1, 2, 3, 4)]
    .map(
      (e) =>
        `${String(e.type === 'offset' ? e.offset : 0).padStart(10, '0')} ${e.type === 'free' ? '65535 f' : '00000 n'}\r\n`,
    )
    .join('');
  const head = (next: number) => `xref\ntrailer\n<< /Size 5 /Root 1 0 R /Prev ${String(next).padStart(10, '0')} /S (`;
  const start = b.size;
  let text = '';
  for (let i = 0; i < levels; i++) text += head(start + (i + 1) * head(0).length);
  text += `xref\n0 5\n${rows}trailer\n<< /Size 5 /Root 1 0 R >>${') >>'.repeat(levels)}\n`;
  b.startxref(b.raw(text));
  return b.bytes();
}

/**
 * A classic table, then `sections` small cross-reference streams with /W
 * `widths`, each listing `listed` entries (free ones, when they take data).
 */
function manySmallStreams(sections: number, listed: number, widths: [number, number, number]): Uint8Array {
  const b = basicBuilder();
  let prev = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
  const data = new Uint8Array(listed * Math.max(0, widths[0] + widths[1] + widths[2]));
  for (let i = 0; i < sections; i++) {
    const extra = `/Root 1 0 R /Prev ${prev}`;
    prev = b.xrefStream(5, [], { widths, index: `[0 ${listed}]`, size: listed, trailingData: data, extra });
  }
  b.startxref(prev);
  return b.bytes();
}

interface RefusalCase {
  name: string;
  bytes: () => Uint8Array;
  message: string | RegExp;
  offset?: number | ((bytes: Uint8Array) => number);
  object?: string;
}

const refusals: RefusalCase[] = [
  {
    name: 'a startxref further than 1024 bytes from the end',
    bytes: () => {
      const b = basicBuilder();
      b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R'));
      b.raw(`%${'x'.repeat(1100)}\n`);
      return b.bytes();
    },
    message: 'the PDF has no startxref in its last 1024 bytes',
  },
  {
    name: 'a /Prev that points back to its own section',
    bytes: () => {
      const b = basicBuilder();
      const at = b.size;
      b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], `/Size 5 /Root 1 0 R /Prev ${at}`);
      b.startxref(at);
      return b.bytes();
    },
    message: /^the PDF's cross-reference sections loop back to byte \d+$/,
  },
  {
    name: 'two sections whose /XRefStm and /Prev name the same older section',
    bytes: () => {
      const b = basicBuilder();
      const old = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
      const newest = b.table(b.inUse(3), `/Size 5 /Root 1 0 R /XRefStm ${old} /Prev ${old}`);
      b.startxref(newest);
      return b.bytes();
    },
    message: /^the PDF's cross-reference sections loop back to byte \d+$/,
  },
  {
    name: 'a startxref beyond the end of the file',
    bytes: () => {
      const b = basicBuilder();
      b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
      b.startxref(999999);
      return b.bytes();
    },
    message: /^the PDF points to a cross-reference section at byte 999999, outside its \d+ bytes$/,
    offset: 999999,
  },
  {
    name: 'a classic table without a trailer',
    bytes: () => {
      const b = basicBuilder();
      const at = b.raw('xref\n0 1\n0000000000 65535 f\r\n<< /Size 5 /Root 1 0 R >>\n');
      b.startxref(at);
      return b.bytes();
    },
    message: /^the cross-reference table at byte \d+ has no trailer$/,
  },
  {
    name: 'a startxref that points at an ordinary object',
    bytes: () => {
      const b = basicBuilder();
      b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
      b.startxref(b.offsets.get(2)!);
      return b.bytes();
    },
    message: /^byte \d+ holds neither a cross-reference table nor a stream$/,
  },
  {
    name: 'a startxref that points into the middle of an object',
    bytes: () => {
      const b = basicBuilder();
      b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
      b.startxref(b.offsets.get(1)! + 10);
      return b.bytes();
    },
    message: /^the PDF points to a cross-reference section at byte \d+, where no object starts$/,
  },
  {
    name: 'a cross-reference stream with /W of two numbers',
    bytes: () => streamWith({ rawW: '[1 4]' }),
    message: /^the cross-reference stream at byte \d+ has \/W of 2 numbers, not 3$/,
  },
  {
    name: 'a TIFF predictor',
    bytes: () => streamWith({ decodeParms: '/DecodeParms << /Predictor 2 /Columns 7 >>' }),
    message: /^the cross-reference stream at byte \d+ uses \/Predictor 2, which is not supported$/,
  },
  {
    name: '/Columns other than the entry width',
    bytes: () => streamWith({ pngFilters: [2], decodeParms: '/DecodeParms << /Predictor 12 /Columns 6 >>' }),
    message: /^the cross-reference stream at byte \d+ has \/Columns 6 for 7-byte entries$/,
  },
  {
    name: 'predicted data one byte longer than whole rows',
    bytes: () => streamWith({ pngFilters: [2], trailingData: Uint8Array.of(0) }),
    message: /^the cross-reference stream at byte \d+ is not a whole number of rows$/,
  },
  {
    name: 'a PNG filter type above 4',
    bytes: () => streamWith({ pngFilters: [2, 2, 5] }),
    message: /^the cross-reference stream at byte \d+ uses PNG filter 5 in row 2$/,
  },
  {
    name: 'an /Index that lists more entries than the data holds',
    bytes: () => streamWith({ index: '[0 6 9 2]' }),
    message: /^the cross-reference stream at byte \d+ ends before object 9's entry$/,
  },
  {
    name: 'a newest trailer without /Size',
    bytes: () => classicWith((b) => [FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Root 1 0 R'),
    message: /^the PDF's newest trailer, at byte \d+, has no \/Size$/,
  },
  {
    name: 'a newest trailer that names another catalog than the last one in the file',
    bytes: () => {
      const b = basicBuilder();
      b.object(6, '<< /Type /Catalog /Pages 2 0 R >>');
      const newest = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 6)], '/Size 7 /Root 1 0 R');
      // A trailer outside the chain, later in the file, that pdf-lib reads last.
      b.table(b.inUse(6), '/Size 7 /Root 6 0 R');
      b.startxref(newest);
      return b.bytes();
    },
    message: "the PDF's newest trailer names 1 0 R as its catalog, but 6 0 R comes last in the file",
  },
  {
    name: 'a newest trailer whose /Encrypt a later section outside the chain hides from pdf-lib',
    bytes: () => {
      const b = basicBuilder();
      b.object(6, '<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <00> /U <00> >>');
      const newest = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 6)], '/Size 7 /Root 1 0 R /Encrypt 6 0 R');
      b.xrefStream(7, b.inUse(1), { extra: '/Root 1 0 R', size: 8 });
      b.startxref(newest);
      return b.bytes();
    },
    message: "the PDF's newest trailer names 6 0 R as its encryption dictionary, but none comes last in the file",
  },
  {
    name: 'a newest trailer without /Root',
    bytes: () => classicWith((b) => [FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5'),
    message: /^the PDF's newest trailer, at byte \d+, names no catalog$/,
  },
  {
    name: 'an entry beyond the end of the file',
    bytes: () =>
      classicWith((b) => [FREE_HEAD, ...b.inUse(1, 2), { number: 3, type: 'offset', offset: 88888 }, ...b.inUse(4)]),
    message: /^the cross-reference table puts object 3 0 R at byte 88888, outside the PDF's \d+ bytes$/,
    offset: 88888,
    object: '3 0 R',
  },
  {
    name: 'a 4-byte offset at or above 0x80000000, read as a positive number',
    bytes: () =>
      streamWith({}, (b) => [
        FREE_HEAD,
        ...b.inUse(1, 2),
        { number: 3, type: 'offset', offset: 0x80000000 },
        ...b.inUse(4),
      ]),
    message: /^the cross-reference table puts object 3 0 R at byte 2147483648, outside the PDF's \d+ bytes$/,
    offset: 0x80000000,
  },
  {
    name: 'an entry that points where no object starts',
    bytes: () =>
      classicWith((b) => [
        FREE_HEAD,
        ...b.inUse(1, 2),
        { number: 3, type: 'offset', offset: b.offsets.get(3)! + 4 },
        ...b.inUse(4),
      ]),
    message: /^the cross-reference table puts object 3 0 R at byte \d+, where no object starts$/,
    object: '3 0 R',
  },
  {
    name: "an entry that points at another object's header",
    bytes: () =>
      classicWith((b) => [
        FREE_HEAD,
        ...b.inUse(1, 2),
        { number: 3, type: 'offset', offset: b.offsets.get(2)! },
        ...b.inUse(4),
      ]),
    message: /^the cross-reference table puts object 3 0 R at byte \d+, where object 2 0 R starts$/,
  },
  {
    name: 'an entry whose header names another generation',
    bytes: () =>
      classicWith((b) => [
        FREE_HEAD,
        ...b.inUse(1, 2),
        { number: 3, type: 'offset', offset: b.offsets.get(3)!, generation: 1 },
        ...b.inUse(4),
      ]),
    message: /^the cross-reference table puts object 3 1 R at byte \d+, where object 3 0 R starts$/,
  },
  {
    name: 'an object in an object stream that no entry lists',
    bytes: () =>
      streamWith({}, (b) => [
        FREE_HEAD,
        ...b.inUse(1, 2),
        { number: 3, type: 'stream', stream: 9, index: 0 },
        ...b.inUse(4),
      ]),
    message: 'object stream 9, which holds object 3, is not in the PDF',
  },
  {
    name: 'an object in an object that is not an object stream',
    bytes: () =>
      streamWith({}, (b) => [
        FREE_HEAD,
        ...b.inUse(1, 2),
        { number: 3, type: 'stream', stream: 4, index: 0 },
        ...b.inUse(4),
      ]),
    message: 'object 4, which should hold object 3, is not an object stream',
  },
  {
    name: 'an object-stream index past its header',
    bytes: () => objectStreamIndexed([[7, '(seven)']], 1),
    message: 'object stream 6 holds no object at index 1, where object 7 should be',
  },
  {
    name: 'an object-stream index that holds another object',
    bytes: () =>
      objectStreamIndexed(
        [
          [7, '(seven)'],
          [9, '(nine)'],
        ],
        1,
      ),
    message: 'object stream 6 holds object 9 at index 1, not object 7',
  },
  {
    name: 'a listed object that pdf-lib does not keep (object 0)',
    bytes: () => {
      const b = new PdfBuilder();
      b.object(0, '(zero)');
      writeBasicObjects(b);
      b.startxref(b.table(b.inUse(0, 1, 2, 3, 4), '/Size 5 /Root 1 0 R'));
      return b.bytes();
    },
    message: 'pdf-lib did not load object 0 0 R, which the cross-reference table lists',
    object: '0 0 R',
  },
  {
    name: 'an object defined twice where the chain lists the first definition',
    bytes: () => {
      const b = basicBuilder('Shown by viewers');
      const shown = b.offsets.get(4)!;
      b.stream(4, '', 'BT /F1 12 Tf 20 100 Td (Loaded by pdf-lib) Tj ET');
      b.startxref(
        b.table([FREE_HEAD, ...b.inUse(1, 2, 3), { number: 4, type: 'offset', offset: shown }], '/Size 5 /Root 1 0 R'),
      );
      return b.bytes();
    },
    message: 'the PDF holds two versions of object 4 0 R: viewers show one and the signature would cover the other',
    object: '4 0 R',
  },
  {
    name: 'a cross-reference stream that declares far more entries than the file has bytes',
    bytes: () => streamWith({ widths: [0, 0, 0], index: '[0 10000000]', size: 10000000 }),
    message: /^the cross-reference stream at byte \d+ lists 10000000 objects, more than a \d+-byte PDF can hold$/,
  },
  ...(
    [
      [0, 0, 0],
      [0, 0, -1],
      [1, 0, 0],
    ] as [number, number, number][]
  ).map((widths) => ({
    name: `small cross-reference streams with /W [${widths.join(' ')}] that together list more entries than the file has bytes`,
    bytes: () => manySmallStreams(4, 450, widths),
    message:
      /^the cross-reference stream at byte \d+ brings the entries that the PDF's cross-reference streams list to 1350, more than a \d+-byte PDF can hold$/,
  })),
  {
    name: 'zero-width entries numbered from 2^53, where adding one no longer changes a number',
    bytes: () => streamWith({ widths: [0, 0, 0], index: '[9007199254740992 2]', size: 5 }),
    // The reading ends (the entries are counted), and the numbers are beyond what readers take.
    message:
      "the PDF's cross-reference sections list object 9007199254740992, beyond the largest object number 8388607",
  },
  {
    name: "cross-reference tables nested in one another's trailers, whose reading grows with the square of the size",
    bytes: () => nestedSections(1000),
    message: /^the PDF's objects overlap near byte \d+: reading them takes more than \d+ bytes$/,
  },
];

describe('checkLoadedObjects', () => {
  for (const c of refusals) {
    test(`refuses ${c.name}`, async () => {
      const bytes = c.bytes();
      const doc = await loadPdfDocument(bytes);
      const before = doc.context.enumerateIndirectObjects().length;
      assert.throws(
        () => checkLoadedObjects(bytes, doc),
        (error: unknown) => {
          assert.ok(error instanceof PdfStructureError, String(error));
          if (typeof c.message === 'string') assert.equal(error.message, c.message);
          else assert.match(error.message, c.message);
          if (c.offset !== undefined)
            assert.equal(error.offset, typeof c.offset === 'number' ? c.offset : c.offset(bytes));
          if (c.object !== undefined) assert.equal(error.object, c.object);
          return true;
        },
      );
      assert.equal(doc.context.enumerateIndirectObjects().length, before, 'nothing deleted on failure');
    });
  }

  test('refuses, in its own words, a /W that is a reference or holds one', async () => {
    for (const [rawW, found] of [
      ['7 0 R', 'a reference as /W, where a direct array'],
      ['[1 7 0 R 2]', 'a reference in /W, where a direct number'],
    ]) {
      const bytes = streamWith({ rawW });
      const doc = await loadPdfDocument(bytes);
      assert.throws(
        () => checkLoadedObjects(bytes, doc),
        (error: unknown) => {
          assert.ok(error instanceof PdfStructureError);
          assert.match(error.message, new RegExp(`^the cross-reference stream at byte \\d+ has ${found} belongs$`));
          return true;
        },
      );
    }
  });

  test('accepts the basic shapes and reports their newest section', async () => {
    const shapes: [string, Uint8Array, boolean, number][] = [
      ['classic table', classicPdf(), false, 5],
      ['cross-reference stream', xrefStreamPdf(), true, 6],
      ['cross-reference stream with every PNG filter', xrefStreamPdf({ pngFilters: [0, 1, 2, 3, 4] }), true, 6],
      ['object streams', objectStreamPdf(), true, 7],
    ];
    for (const [name, bytes, usesXrefStream, size] of shapes) {
      const { doc, info } = await check(bytes);
      const text = Buffer.from(bytes).toString('latin1');
      assert.equal(info.offset, Number(/startxref\n(\d+)/.exec(text)![1]), name);
      assert.equal(info.usesXrefStream, usesXrefStream, name);
      assert.equal(info.size, size, name);
      assert.equal(String(info.root), '1 0 R', name);
      assert.equal(doc.getPageCount(), 1, name);
    }
  });

  test('uses the later of two startxref keywords in the last 1024 bytes', async () => {
    const b = basicBuilder();
    b.startxref(b.offsets.get(1)!); // would fail: not a section
    const real = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R');
    b.startxref(real);
    const { info } = await check(b.bytes());
    assert.equal(info.offset, real);
  });

  test('in a hybrid file, the table wins over its /XRefStm stream, which wins over /Prev', async () => {
    const b = basicBuilder();
    b.object(6, '(six, old)');
    b.object(7, '(seven)');
    const older = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 6, 7)], '/Size 8 /Root 1 0 R');
    b.object(6, '(six, new)');
    b.objectStream(8, [[9, '(nine)']]);
    const streamAt = b.size;
    const stream = b.xrefStream(
      10,
      [
        ...b.inUse(6),
        // The table marks 7 free: that hides this entry and the older one.
        { number: 7, type: 'offset', offset: b.offsets.get(7)! },
        ...b.inUse(8),
        { number: 9, type: 'stream', stream: 8, index: 0 },
        { number: 10, type: 'offset', offset: streamAt },
      ],
      { size: 11 },
    );
    const newest = b.table([{ number: 7, type: 'free' }], `/Size 11 /Root 1 0 R /XRefStm ${stream} /Prev ${older}`);
    b.startxref(newest);
    const { doc, info } = await check(b.bytes());
    assert.deepEqual(info.entries.get(7), { type: 'free' });
    assert.deepEqual(info.entries.get(6), { type: 'offset', offset: b.offsets.get(6), generation: 0 });
    assert.deepEqual(info.entries.get(9), { type: 'stream', stream: 8, index: 0 });
    assert.deepEqual([...info.entries.keys()], [7, 6, 8, 9, 10, 0, 1, 2, 3, 4]);
    assert.equal(doc.context.lookup(PDFRef.of(7)), undefined, 'the freed object is deleted');
    assert.equal(String(doc.context.lookup(PDFRef.of(6))), '(six, new)');
    assert.equal(info.usesXrefStream, false);
  });

  test('ends the chain at a /Prev written as a reference', async () => {
    const b = basicBuilder();
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R /Prev 12 0 R'));
    const { info } = await check(b.bytes());
    assert.equal(info.entries.size, 5);
  });

  test('reads /W [0 2 1] rows as offsets and type 3 as free', async () => {
    const bytes = streamWith({ widths: [0, 2, 1] }, (b, at) => [
      ...b.inUse(1, 2, 3, 4),
      { number: 5, type: 'offset', offset: at },
    ]);
    const { info } = await check(bytes);
    assert.ok(
      [...info.entries.values()].every((e) => e.type === 'offset'),
      'no type field: every entry is in use',
    );
    assert.equal(info.entries.size, 5);
    const withType3 = streamWith({}, (b) => [
      FREE_HEAD,
      ...b.inUse(1, 2, 3, 4),
      { number: 6, type: 'raw', fields: [3, 0, 0] },
    ]);
    const second = await check(withType3);
    assert.deepEqual(second.info.entries.get(6), { type: 'free' });
  });

  test('accepts an object defined twice with the same bytes', async () => {
    const b = basicBuilder();
    const first = b.offsets.get(2)!;
    b.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
    b.startxref(
      b.table(
        [FREE_HEAD, ...b.inUse(1), { number: 2, type: 'offset', offset: first }, ...b.inUse(3, 4)],
        '/Size 5 /Root 1 0 R',
      ),
    );
    await check(b.bytes());
  });

  test('deletes objects that only an older section lists and objects no section lists', async () => {
    const b = basicBuilder();
    b.object(6, '(listed, then freed)');
    b.object(7, '(never listed)');
    b.object(8, '(under generation 0, listed as 1)');
    b.object(8, '(generation 1)', 1);
    const older = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 6)], '/Size 9 /Root 1 0 R');
    const newest = b.table(
      [
        { number: 6, type: 'free', generation: 1 },
        { number: 8, type: 'offset', offset: b.offsets.get(8)!, generation: 1 },
      ],
      `/Size 9 /Root 1 0 R /Prev ${older}`,
    );
    b.startxref(newest);
    const { doc } = await check(b.bytes());
    const left = doc.context.enumerateIndirectObjects().map(([ref]) => ref.toString());
    assert.deepEqual(left, ['1 0 R', '2 0 R', '3 0 R', '4 0 R', '8 1 R']);
  });

  test('finds an object whose offset points at whitespace or a comment before its header', async () => {
    const b = basicBuilder();
    const at = b.raw('  % a comment\n');
    b.object(6, '(six)');
    b.startxref(
      b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4), { number: 6, type: 'offset', offset: at }], '/Size 7 /Root 1 0 R'),
    );
    await check(b.bytes());
  });
});

describe('serializeObject', () => {
  test('writes streams exactly as pdf-lib does', async () => {
    const pdf = await PDFDocument.create();
    const page = pdf.addPage();
    page.drawText('Hello');
    await pdf.flush();
    const loaded = await loadPdfDocument(classicPdf());
    const streams: PDFObject[] = [
      pdf.context.flateStream('0 0 m 10 10 l S', { Type: 'XObject' }),
      pdf.context.stream(new Uint8Array([0, 255, 10, 13]), { Length: PDFRef.of(9, 0) }),
      pdf.context.stream(''),
      ...pdf.context.enumerateIndirectObjects().map(([, object]) => object),
      ...loaded.context.enumerateIndirectObjects().map(([, object]) => object),
    ];
    for (const object of streams) {
      const expected = new Uint8Array(object.sizeInBytes());
      object.copyBytesInto(expected, 0);
      assert.deepEqual(serializeObject(object), expected);
    }
  });
});
