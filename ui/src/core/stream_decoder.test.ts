import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { inflateSync } from 'node:zlib';
import pako from 'pako';
import { PDFContext, PDFDict, PDFRawStream, decodePDFRawStream } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { ReadBudget } from './read_budget.ts';
import { decodeStreamPrefix } from './pdf_lib_fence/pdf_internals.ts';
import { decodeStreamData } from './stream_decoder.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

const context = PDFContext.create();
const streamOf = (data: Uint8Array, dict: Record<string, unknown> = { Filter: 'FlateDecode' }) =>
  PDFRawStream.of(context.obj(dict as never) as unknown as PDFDict, data);

/** Deflate data written bit by bit, least significant first, as deflate packs them. */
class DeflateBits {
  private readonly bytes: number[] = [0x78, 0x01];
  private bit = 8;

  bits(value: number, count: number): this {
    for (let i = 0; i < count; i++) {
      if (this.bit === 8) {
        this.bytes.push(0);
        this.bit = 0;
      }
      this.bytes[this.bytes.length - 1]! |= ((value >> i) & 1) << this.bit++;
    }
    return this;
  }

  /** A Huffman code: written from its most significant bit. */
  code(value: number, length: number): this {
    for (let i = length - 1; i >= 0; i--) this.bits((value >> i) & 1, 1);
    return this;
  }

  /** The header of the last block, with the fixed codes. */
  fixedBlock(): this {
    return this.bits(1, 1).bits(1, 2);
  }

  literal(byte: number): this {
    return byte < 144 ? this.code(0x30 + byte, 8) : this.code(0x190 + byte - 144, 9);
  }

  /** A copy of 3 or 258 bytes from `distance` (1 to 4) back. */
  copy(length: 3 | 258, distance: 1 | 2 | 3 | 4): this {
    return (length === 3 ? this.code(1, 7) : this.code(0xc5, 8)).code(distance - 1, 5);
  }

  end(): Uint8Array {
    this.code(0, 7);
    return Uint8Array.from(this.bytes);
  }

  /** Whole bytes after the bits so far, which end at a byte boundary. */
  bytesAfter(bytes: Iterable<number>): this {
    this.bit = 8;
    this.bytes.push(...bytes);
    return this;
  }

  done(): Uint8Array {
    return Uint8Array.from(this.bytes);
  }
}

/** The canonical Huffman codes of code `lengths` (0: unused), as deflate assigns them. */
function canonicalCodes(lengths: number[]): number[] {
  const next: number[] = [];
  for (let bits = 1, code = 0; bits <= 15; bits++) {
    next[bits] = code;
    code = (code + lengths.filter((length) => length === bits).length) << 1;
  }
  return lengths.map((length) => (length ? next[length]!++ : 0));
}

/**
 * A block with its own codes whose end code is 1 bit long and whose longest code is 15
 * (`text` of the letters a to o), then a last, stored block of `stored`: valid zlib data.
 */
function storedAfterShortEndCode(text: string, stored: string): Uint8Array {
  const literals: number[] = Array(257).fill(0);
  literals[256] = 1;
  for (let i = 0; i < 14; i++) literals[0x61 + i] = i + 2;
  literals[0x61 + 14] = 15;
  const distances = [1];
  // The lengths are sent in a code of their own: 13 of 4 bits and 6 of 5, a complete code.
  const lengthLengths = Array.from({ length: 19 }, (_, symbol) => (symbol < 13 ? 4 : 5));
  const lengthCodes = canonicalCodes(lengthLengths);
  const literalCodes = canonicalCodes(literals);
  const bits = new DeflateBits()
    .bits(0, 1)
    .bits(2, 2)
    .bits(0, 5)
    .bits(0, 5)
    .bits(19 - 4, 4);
  for (const symbol of [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15])
    bits.bits(lengthLengths[symbol]!, 3);
  for (const length of [...literals, ...distances]) bits.code(lengthCodes[length]!, lengthLengths[length]!);
  for (const byte of Buffer.from(text, 'latin1')) bits.code(literalCodes[byte]!, literals[byte]!);
  bits.code(literalCodes[256]!, 1);
  const data = Buffer.from(stored, 'latin1');
  bits
    .bits(1, 1)
    .bits(0, 2)
    .bytesAfter([data.length & 0xff, data.length >> 8, ~data.length & 0xff, (~data.length >> 8) & 0xff, ...data]);
  let a = 1;
  let b = 0;
  for (const byte of Buffer.from(text + stored, 'latin1')) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return bits.bytesAfter([b >> 8, b & 0xff, a >> 8, a & 0xff]).done();
}

/** One fixed-code block that repeats a letter `copies` times 258 bytes, from a few bytes per 2 KB. */
function oneBlockBomb(copies: number, prefix: (bits: DeflateBits) => DeflateBits = (bits) => bits): Uint8Array {
  const bits = prefix(new DeflateBits().fixedBlock()).literal(0x41);
  for (let i = 0; i < copies; i++) bits.copy(258, 1);
  return bits.end();
}

/**
 * Deflate data in pieces, each but the last ended by `flush` (a sync flush ends a piece
 * with an empty stored block), the last by `last`.
 */
function flushedPieces(
  pieces: (string | Uint8Array)[],
  flush: number,
  { level = 6, strategy = 0, last = Z_FINISH } = {},
): Uint8Array {
  const deflater = new pako.Deflate({ level: level as pako.DeflateFunctionOptions['level'], strategy });
  const out: Uint8Array[] = [];
  deflater.onData = (chunk: Uint8Array) => out.push(chunk);
  pieces.forEach((piece, i) => deflater.push(piece, (i === pieces.length - 1 ? last : flush) as never));
  return Uint8Array.from(Buffer.concat(out));
}

const Z_SYNC_FLUSH = 2;
const Z_FULL_FLUSH = 3;
const Z_FINISH = 4;
const text = 'BT /F1 12 Tf 72 712 Td (A line of text) Tj ET\n'.repeat(200);
const valid = pako.deflate(text);
const storedOnly = pako.deflate(text, { level: 0 });
const withEnd = (bytes: Uint8Array, end: number[]) => Uint8Array.from([...bytes, ...end]);

/** What pdf-lib's own decoder answers: the data, or its error's text. */
function pdfLibAnswer(stream: PDFRawStream): Uint8Array | string {
  try {
    return decodePDFRawStream(stream).decode().slice();
  } catch (error) {
    return String(error);
  }
}

function ourAnswer(stream: PDFRawStream, maxBytes = 1 << 26): Uint8Array | string | undefined {
  try {
    return decodeStreamData(stream, maxBytes)?.slice();
  } catch (error) {
    return String(error);
  }
}

describe('decodeStreamData', () => {
  // Blocks read by pdf-lib's inflater, counted to tell which inflater answered.
  const inflaterProto = Object.getPrototypeOf(decodePDFRawStream(streamOf(valid))) as { readBlock(): void };
  const readBlock = inflaterProto.readBlock;
  let pdfLibBlocks = 0;
  before(() => {
    inflaterProto.readBlock = function counted(this: unknown) {
      pdfLibBlocks++;
      readBlock.call(this);
    };
  });
  after(() => {
    inflaterProto.readBlock = readBlock;
  });

  // Each case: its data and dictionary, and whether pdf-lib's inflater reads its blocks
  // because pako cannot read it to the end of its last block (a header pako does not take
  // is answered by pdf-lib's error before any block is read).
  const cases: { name: string; data: Uint8Array; dict?: Record<string, unknown>; byPdfLib: boolean }[] = [
    { name: 'zlib data', data: valid, byPdfLib: false },
    { name: 'stored blocks', data: storedOnly, byPdfLib: false },
    { name: 'pieces ended by sync flushes', data: flushedPieces([text, 'x', text], Z_SYNC_FLUSH), byPdfLib: false },
    {
      name: 'pieces ended by full flushes',
      data: flushedPieces([text, text.slice(9)], Z_FULL_FLUSH, { level: 1 }),
      byPdfLib: false,
    },
    {
      name: 'stored pieces between compressed ones',
      data: flushedPieces([text, 'stored?'], Z_SYNC_FLUSH, { level: 0 }),
      byPdfLib: false,
    },
    { name: 'data of no bytes', data: pako.deflate(new Uint8Array(0)), byPdfLib: false },
    { name: 'data without its checksum', data: valid.subarray(0, valid.length - 4), byPdfLib: false },
    {
      name: 'data with a wrong checksum',
      data: withEnd(valid.subarray(0, valid.length - 1), [valid.at(-1)! ^ 1]),
      byPdfLib: false,
    },
    { name: 'data followed by other bytes', data: withEnd(valid, [0x0d, 0x0a, 0x65, 0x6e, 0x64]), byPdfLib: false },
    {
      name: 'a predictor, which is not undone',
      data: valid,
      dict: { Filter: 'FlateDecode', DecodeParms: { Predictor: 12, Columns: 4 } },
      byPdfLib: false,
    },
    { name: 'data cut in a compressed block', data: valid.subarray(0, valid.length >> 1), byPdfLib: true },
    {
      name: 'data that stops after a flush, with no last block',
      data: flushedPieces([text], Z_SYNC_FLUSH, { last: Z_SYNC_FLUSH }),
      byPdfLib: true,
    },
    { name: 'data cut in a stored block', data: storedOnly.subarray(0, 900), byPdfLib: true },
    {
      name: 'a copy from before the start',
      data: new DeflateBits().fixedBlock().literal(0x41).copy(3, 4).literal(0x42).end(),
      byPdfLib: true,
    },
    { name: 'a block of type 3', data: Uint8Array.of(0x78, 0x9c, 0x07, 0x00), byPdfLib: true },
    { name: 'no bytes at all', data: new Uint8Array(0), byPdfLib: false },
    {
      name: 'a header naming a preset dictionary',
      data: withEnd(Uint8Array.of(0x78, 0xbb), [...valid.subarray(2)]),
      byPdfLib: false,
    },
    { name: 'a header of another method', data: Uint8Array.of(0x77, 0x9c, 0x03, 0x00), byPdfLib: false },
    { name: 'a filter array', data: valid, dict: { Filter: ['FlateDecode'] }, byPdfLib: true },
    { name: 'hex data', data: Buffer.from('48656c6c6f>'), dict: { Filter: 'ASCIIHexDecode' }, byPdfLib: false },
    { name: 'data without a filter', data: Buffer.from('plain'), dict: {}, byPdfLib: false },
    { name: 'a filter pdf-lib lacks', data: Buffer.from('plain'), dict: { Filter: 'DCTDecode' }, byPdfLib: false },
  ];
  for (const { name, data, dict, byPdfLib } of cases) {
    test(`answers ${name} as pdf-lib's decoder does${byPdfLib ? ', which reads it' : ''}`, () => {
      const expected = pdfLibAnswer(streamOf(data, dict));
      pdfLibBlocks = 0;
      assert.deepEqual(ourAnswer(streamOf(data, dict)), expected);
      if (dict === undefined) assert.equal(pdfLibBlocks > 0, byPdfLib);
    });
  }

  test('answers streams of every compression level, strategy and flush as pdf-lib does, without it', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
    pdfLibBlocks = 0;
    for (let round = 0; round < 300; round++) {
      const pieces = Array.from({ length: 1 + Math.floor(random() * 5) }, () => {
        const kind = random();
        return Array.from({ length: Math.floor(random() * 3000) }, (_, i) =>
          String.fromCharCode(
            kind < 0.3 ? Math.floor(random() * 256) : kind < 0.6 ? 97 + Math.floor(random() * 4) : 48 + (i % 7),
          ),
        ).join('');
      });
      const data = flushedPieces(
        pieces.map((piece) => Buffer.from(piece, 'latin1')),
        random() < 0.5 ? Z_SYNC_FLUSH : Z_FULL_FLUSH,
        // Every level and every strategy: default, filtered, Huffman only, run lengths, fixed codes.
        { level: Math.floor(random() * 10), strategy: Math.floor(random() * 5) },
      );
      const expected = pdfLibAnswer(streamOf(data));
      assert.deepEqual(expected, Uint8Array.from(Buffer.from(pieces.join(''), 'latin1')));
      const blocksBefore = pdfLibBlocks;
      assert.deepEqual(ourAnswer(streamOf(data)), expected, `round ${round}`);
      assert.equal(pdfLibBlocks, blocksBefore, `round ${round} went to pdf-lib's decoder`);
    }
  });

  // Data longer than the inflater's first buffer is inflated in several calls, which copy
  // from the window of what was written before; each stream has a window of its own.
  test('inflates long streams that copy from far back, one after another, without pdf-lib', () => {
    let seed = 11;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) % 256;
    pdfLibBlocks = 0;
    for (let round = 0; round < 3; round++) {
      const piece = Uint8Array.from({ length: 20_000 + round * 5000 }, random);
      const source = new Uint8Array(piece.length * 10);
      for (let i = 0; i < 10; i++) source.set(piece, i * piece.length);
      assert.deepEqual(ourAnswer(streamOf(pako.deflate(source))), source, `round ${round}`);
    }
    assert.equal(pdfLibBlocks, 0);
  });

  test('reads a stored block after a block whose end code is short, as zlib does', () => {
    // pdf-lib's inflater drops the whole byte it read ahead past such an end code and
    // refuses this valid data.
    const data = storedAfterShortEndCode('abcdoooo', 'STORED DATA');
    assert.equal(inflateSync(data).toString('latin1'), 'abcdooooSTORED DATA');
    assert.deepEqual(ourAnswer(streamOf(data)), Uint8Array.from(inflateSync(data)));
  });

  test('stops at the limit, inside one block too, with either inflater', () => {
    const bomb = oneBlockBomb(20_000);
    // pako refuses a copy from before the start; pdf-lib's decoder then reads the bomb.
    const farBack = oneBlockBomb(20_000, (bits) => bits.literal(0x41).copy(3, 4));
    for (const data of [bomb, farBack]) {
      const size = (pdfLibAnswer(streamOf(data)) as Uint8Array).length;
      assert.ok(size > 5_000_000 && data.length < 40_000);
      assert.equal(ourAnswer(streamOf(data), size)!.length, size);
      assert.equal(ourAnswer(streamOf(data), size - 1), undefined);
      assert.equal(ourAnswer(streamOf(data), 100_000), undefined);
    }
  });

  /** The largest buffer pdf-lib's inflater asks for while `run` runs. */
  function largestBufferAskedIn(run: () => void): number {
    const proto = inflaterProto as unknown as { ensureBuffer(requested: number): Uint8Array };
    const grow = proto.ensureBuffer;
    let largest = 0;
    proto.ensureBuffer = function spied(this: unknown, requested: number) {
      largest = Math.max(largest, requested);
      return grow.call(this, requested);
    };
    try {
      run();
      return largest;
    } finally {
      proto.ensureBuffer = grow;
    }
  }

  test("pdf-lib's inflater never grows its buffer past the limit", () => {
    const largest = largestBufferAskedIn(() => {
      assert.equal(
        ourAnswer(streamOf(oneBlockBomb(20_000, (bits) => bits.literal(0x41).copy(3, 4))), 100_000),
        undefined,
      );
    });
    assert.ok(largest > 50_000 && largest <= 100_000, `asked for ${largest} bytes`);
  });

  test("reads a header's prefix and no more, and refuses one that would grow past the limit", () => {
    const prefix = decodeStreamPrefix(streamOf(flushedPieces([text, text], Z_SYNC_FLUSH)), 100, 100_000);
    assert.ok(prefix.length >= 100 && prefix.length <= text.length);
    assert.equal(Buffer.from(prefix).toString('latin1'), text.slice(0, prefix.length));
    const largest = largestBufferAskedIn(() => {
      assert.throws(
        () => decodeStreamPrefix(streamOf(oneBlockBomb(20_000)), 100, 100_000),
        /decodes past 100000 bytes/,
      );
    });
    assert.ok(largest <= 100_000, `asked for ${largest} bytes`);
  });

  test('a budget words each refusal of a stream', () => {
    const refusals: [string, PDFRawStream, RegExp][] = [
      [
        'a bomb',
        streamOf(oneBlockBomb(20_000)),
        /^the stream at byte 9 decodes past the 4194368 bytes allowed for a 1-byte PDF$/,
      ],
      [
        'a corrupt stream',
        streamOf(Uint8Array.of(0x78, 0x9c, 0x07, 0x00)),
        /^the stream at byte 9 cannot be decoded: its data is corrupt$/,
      ],
      [
        'an unknown filter',
        streamOf(valid, { Filter: 'NoSuchDecode' }),
        /^the stream at byte 9 cannot be decoded: its filter is not supported$/,
      ],
    ];
    for (const [name, stream, message] of refusals) {
      assert.throws(
        () => new ReadBudget(1).decode(stream, 9),
        (error: unknown) => {
          assert.ok(error instanceof PdfStructureError, name);
          assert.equal(error.offset, 9);
          assert.match(error.message, message, name);
          return true;
        },
      );
    }
  });
});
