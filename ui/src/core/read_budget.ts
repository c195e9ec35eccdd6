// The work one file may cost, in proportion to its size: what every reader of the core
// (the bounded loader, the structure check, the reading along the chain) charges its
// decoding and parsing to, so that a crafted file is refused early instead of read for
// minutes.

import { PDFRawStream } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { decodeFaultOf, decodeStreamData } from './stream_decoder.ts';

// Object streams and cross-reference streams compress PDF syntax, which
// deflate shrinks by a factor of ten or so; 64 times the whole file plus a
// fixed allowance for small files is far beyond any real file and still
// bounds a crafted one by its own size.
const DECODE_FACTOR = 64;
const DECODE_ALLOWANCE = 4 * 1024 * 1024;
// Objects of a real file do not overlap, so parsing them all reads each byte
// of the file and of its decoded streams about once. Overlapping objects (a
// string that holds the next object's header, object-stream offsets that all
// point at one large array) would make the work grow with the square of the
// size; twice the bytes there are, plus an allowance, ends that early.
const READ_FACTOR = 2;
const READ_ALLOWANCE = 1024 * 1024;
// pdf-lib looks for the next object at every byte of unreadable stretches
// between objects; a long run of digits or of comment marks makes each look
// read to the end of the run.
const SKIP_FACTOR = 8;

/**
 * The work one file may cost, all in proportion to its size: decoded bytes of
 * object and cross-reference streams, bytes read while parsing objects, and
 * bytes read while skipping what lies between objects.
 */
export class ReadBudget {
  readonly fileLength: number;
  readonly decodeLimit: number;
  private decoded = 0;
  private read = 0;
  private skipped = 0;

  constructor(fileLength: number) {
    this.fileLength = fileLength;
    this.decodeLimit = DECODE_ALLOWANCE + DECODE_FACTOR * fileLength;
  }

  /** Decodes the stream at byte `offset`, charging its decoded length; refuses past the limit. */
  decode(stream: PDFRawStream, offset: number): Uint8Array {
    let data: Uint8Array | undefined;
    try {
      data = decodeStreamData(stream, this.decodeLimit - this.decoded);
    } catch (error) {
      throw new PdfStructureError(
        `the stream at byte ${offset} cannot be decoded: ${decodeFaultOf(error)}`,
        { offset },
        {
          cause: error,
        },
      );
    }
    if (data === undefined) throw this.pastLimit(offset);
    this.decoded += data.length;
    return data;
  }

  /** Charges `length` bytes that were decoded for another reading of the same file. */
  charge(length: number, offset: number): void {
    if (this.decoded + length > this.decodeLimit) throw this.pastLimit(offset);
    this.decoded += length;
  }

  private pastLimit(offset: number): PdfStructureError {
    return new PdfStructureError(
      `the stream at byte ${offset} decodes past the ${this.decodeLimit} bytes allowed for a ${this.fileLength}-byte PDF`,
      { offset },
    );
  }

  /** Charges `bytes` read while parsing the object at (or in the object stream at) byte `offset`. */
  parsed(bytes: number, offset: number): void {
    this.read += bytes;
    const limit = READ_ALLOWANCE + READ_FACTOR * (this.fileLength + this.decoded);
    if (this.read > limit) {
      throw new PdfStructureError(
        `the PDF's objects overlap near byte ${offset}: reading them takes more than ${limit} bytes`,
        { offset },
      );
    }
  }

  /** Charges `bytes` read while looking for the next object in unreadable bytes at `offset`. */
  skipping(bytes: number, offset: number): void {
    this.skipped += bytes;
    if (this.skipped > READ_ALLOWANCE + SKIP_FACTOR * this.fileLength) {
      throw new PdfStructureError(`the PDF holds too many unreadable bytes between its objects, near byte ${offset}`, {
        offset,
      });
    }
  }
}
