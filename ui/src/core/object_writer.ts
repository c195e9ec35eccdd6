// Objects serialised as pdf-lib's writer serialises them, into one growing buffer. pdf-lib
// measures every object first (each dictionary copying its entries into a new array to do
// so), then writes each again the same way, byte by byte through its text; on a large file
// that was a large part of the time a full save took, and of the garbage left behind. Here
// every object is walked once: the text of dictionaries, arrays and values goes into one
// buffer, and each stream's data is only noted, to be copied once into the finished file.
// Any object this does not know (pdf-lib's content streams, invalid objects) writes itself.

import {
  PDFArray,
  PDFBool,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFRef,
  PDFStream,
  PDFString,
} from 'pdf-lib';
import { elementsOf, entriesOf } from './pdf_lib_fence/pdf_internals.ts';
import { copyStreamWhole } from './pdf_lib_fence/replacements.ts';

const LF = 0x0a;
const SPACE = 0x20;
const LEFT_PAREN = 0x28;
const RIGHT_PAREN = 0x29;
const LESS_THAN = 0x3c;
const GREATER_THAN = 0x3e;
const LEFT_BRACKET = 0x5b;
const RIGHT_BRACKET = 0x5d;

// Pieces up to this size are copied into the text as they come: the content streams of a
// text document are mostly a few hundred bytes, and copying each twice into place (the text
// before it, then it) cost more than copying it once into the text.
export const SMALL_PIECE = 4096;

/** A classic table's row, "0000001234 00000 n \n", and the keyword that opens the table. */
export const TABLE_ROW = 20;
export const TABLE_KEYWORD = 'xref\n';
const LETTER_N = 0x6e;

// The ways of writing themselves that the walk below reproduces; an object of a class
// that writes itself otherwise is asked to.
const DICT_WRITES = PDFDict.prototype.copyBytesInto;
const ARRAY_WRITES = PDFArray.prototype.copyBytesInto;
// pdf-lib's own stream copy is replaced when pdf-lib is fenced, before any writing.
const STREAM_WRITES = copyStreamWhole;

const MOST_INT = 0x7fffffff;

/** How many bytes `FileOutput.decimal(value, width)` writes. */
export function decimalLength(value: number, width = 0): number {
  if (!(Number.isSafeInteger(value) && value >= 0)) return String(value).padStart(width, '0').length;
  let digits = 1;
  for (let rest = value; rest >= 10; rest = Math.floor(rest / 10)) digits++;
  return Math.max(digits, width);
}

// A row whose offset and generation fill their ten and five digits exactly.
function plainRow(offset: number, generation: number): boolean {
  return (
    Number.isSafeInteger(offset) &&
    Number.isSafeInteger(generation) &&
    offset >= 0 &&
    offset < 1e10 &&
    generation >= 0 &&
    generation < 1e5
  );
}

/** How many bytes `FileOutput.tableRow(offset, generation)` writes. */
export function tableRowLength(offset: number, generation: number): number {
  return plainRow(offset, generation)
    ? TABLE_ROW
    : decimalLength(offset, 10) + 1 + decimalLength(generation, 5) + IN_USE.length;
}
const IN_USE = ' n \n';

/**
 * A file being written: text in a buffer that grows as needed, with pieces of data (stream
 * contents, spans of an earlier file) noted at their places and copied in by `finish`.
 */
export class FileOutput {
  private buffer: Uint8Array;
  private used = 0;
  private readonly pieces: { at: number; data: Uint8Array }[] = [];
  private pieceBytes = 0;

  /**
   * `capacity`: the text expected, so that the buffer is made once. Growing it by doubling
   * copied the text again at every step, and each fresh page of memory costs a fault.
   */
  constructor(capacity = 1 << 16, target?: Uint8Array) {
    this.buffer = target ?? new Uint8Array(Math.max(capacity, 1 << 16));
    this.fixed = target !== undefined;
  }

  // Writing into the finished file itself (`into`): pieces are copied as they come.
  private readonly fixed: boolean;

  /**
   * An output writing straight into `target`, which the file must fill exactly (`finish`
   * returns it): when the size is known before, the text is not written into a buffer of its
   * own and copied again, which touches twice as much fresh memory.
   */
  static into(target: Uint8Array): FileOutput {
    return new FileOutput(0, target);
  }

  /** What `other` wrote from one place to another (as `copyInto` takes them), written here. */
  copiedFrom(other: FileOutput, startText: number, startPieces: number, endText: number, endPieces: number): void {
    const size = other.sizeBetween(startText, startPieces, endText, endPieces);
    this.room(size);
    this.used = other.copyInto(this.buffer, this.used, startText, startPieces, endText, endPieces);
  }

  /** The offset in the finished file that the next byte will have. */
  get offset(): number {
    return this.used + this.pieceBytes;
  }

  /** Room for `count` more bytes of text. */
  private room(count: number): void {
    if (this.used + count <= this.buffer.length) return;
    if (this.fixed) throw new Error(`the file written is longer than the ${this.buffer.length} bytes expected`);
    const grown = new Uint8Array(Math.max(this.buffer.length * 2, this.used + count));
    grown.set(this.buffer.subarray(0, this.used));
    this.buffer = grown;
  }

  byte(value: number): void {
    this.room(1);
    this.buffer[this.used++] = value;
  }

  /** Characters as bytes, each its code's low byte, as pdf-lib writes text. */
  text(value: string): void {
    const length = value.length;
    this.room(length);
    const { buffer } = this;
    let at = this.used;
    for (let i = 0; i < length; i++) buffer[at++] = value.charCodeAt(i);
    this.used = at;
  }

  /**
   * A number as pdf-lib writes it (String()), a whole one of fewer than `width` digits
   * with zeros in front.
   */
  decimal(value: number, width = 0): void {
    if (!(Number.isSafeInteger(value) && value >= 0)) {
      this.text(String(value).padStart(width, '0'));
      return;
    }
    const length = decimalLength(value, width);
    this.room(length);
    this.digitsAt(this.used, value, length);
    this.used += length;
  }

  /** The last `length` decimal digits of `value` (a whole number), zeros in front, at `at`. */
  private digitsAt(at: number, value: number, length: number): void {
    const { buffer } = this;
    let rest = value;
    let i = at + length - 1;
    for (; i >= at && rest > MOST_INT; i--) {
      buffer[i] = 0x30 + (rest % 10);
      rest = Math.floor(rest / 10);
    }
    // The rest in integer arithmetic: a table writes a few hundred thousand digits.
    for (; i >= at; i--) {
      const tenth = (rest / 10) | 0;
      buffer[i] = 0x30 + rest - tenth * 10;
      rest = tenth;
    }
  }

  /**
   * A row of a classic cross-reference table for an object in use: its offset in ten
   * digits and its generation in five, as `decimal` with those widths writes them.
   */
  tableRow(offset: number, generation: number): void {
    if (!plainRow(offset, generation)) {
      this.decimal(offset, 10);
      this.byte(SPACE);
      this.decimal(generation, 5);
      this.text(IN_USE);
      return;
    }
    this.room(TABLE_ROW);
    const { buffer } = this;
    const at = this.used;
    this.digitsAt(at, offset, 10);
    buffer[at + 10] = SPACE;
    this.digitsAt(at + 11, generation, 5);
    buffer[at + 16] = SPACE;
    buffer[at + 17] = LETTER_N;
    buffer[at + 18] = SPACE;
    buffer[at + 19] = LF;
    this.used = at + TABLE_ROW;
  }

  /**
   * Moves the offsets of the `count` table rows written from `at` (a `textWritten`) by
   * `delta`, in their digits, as `tableRow` would have written them at the moved offsets:
   * for an output writing into the finished file (`into`), where the rows lie as written.
   */
  shiftTableRows(at: number, count: number, delta: number): void {
    if (!this.fixed) throw new Error('table rows are moved only in the finished file');
    if (delta === 0) return;
    const { buffer } = this;
    for (let last = at + 9, end = at + count * TABLE_ROW; last < end; last += TABLE_ROW) {
      // Decimal addition from the last digit: a few bytes of growth change two or three.
      let carry = delta;
      for (let digit = last; carry !== 0; digit--) {
        if (digit < last - 9) throw new Error(`a table row's offset moved by ${delta} leaves its ten digits`);
        const sum = buffer[digit]! - 0x30 + carry;
        const low = ((sum % 10) + 10) % 10;
        buffer[digit] = 0x30 + low;
        carry = (sum - low) / 10;
      }
    }
  }

  /**
   * `data` at this place of the file, not copied until `finish` (a small one is copied at
   * once: noting it would cost more); it must not change before.
   */
  piece(data: Uint8Array): void {
    if (data.length === 0) return;
    if (data.length <= SMALL_PIECE || this.fixed) {
      this.room(data.length);
      this.buffer.set(data, this.used);
      this.used += data.length;
      return;
    }
    this.pieces.push({ at: this.used, data });
    this.pieceBytes += data.length;
  }

  /** How much text is written: with `piecesWritten`, a place for `sizeBetween` and `copyInto`. */
  get textWritten(): number {
    return this.used;
  }

  /** How many pieces are noted. */
  get piecesWritten(): number {
    return this.pieces.length;
  }

  /** Bytes `start` to `end` of `data` as text. */
  span(data: Uint8Array, start: number, end: number): void {
    const length = end - start;
    this.room(length);
    const target = this.buffer;
    const to = this.used;
    // Most spans are a few bytes, where a loop costs less than a view and a copy.
    if (length <= 64) for (let i = 0; i < length; i++) target[to + i] = data[start + i]!;
    else target.set(data.subarray(start, end), to);
    this.used = to + length;
  }

  /** Drops the text written since `textWritten` was `at`; no piece may have been noted since. */
  cutText(at: number): void {
    this.used = at;
  }

  /** The text from `start` to `end` (no piece noted since `start`) replaced by `value`. */
  replaceText(start: number, end: number, value: string): void {
    const growth = value.length - (end - start);
    if (growth > 0) this.room(growth);
    const { buffer } = this;
    buffer.copyWithin(start + value.length, end, this.used);
    for (let i = 0; i < value.length; i++) buffer[start + i] = value.charCodeAt(i);
    this.used += growth;
  }

  /**
   * The bytes written from one place to another (each a `textWritten` and `piecesWritten`),
   * pieces included; the pieces noted between them all lie before the second place's text.
   */
  sizeBetween(startText: number, startPieces: number, endText: number, endPieces: number): number {
    let size = endText - startText;
    for (let i = startPieces; i < endPieces; i++) size += this.pieces[i]!.data.length;
    return size;
  }

  /**
   * What was written from one place to another (each a `textWritten` and `piecesWritten`)
   * copied into `target` at `at`, pieces included; returns where the copy ends.
   */
  copyInto(
    target: Uint8Array,
    at: number,
    startText: number,
    startPieces: number,
    endText: number,
    endPieces: number,
  ): number {
    let from = startText;
    let to = at;
    const { buffer } = this;
    for (let i = startPieces; i < endPieces; i++) {
      const { at: pieceAt, data } = this.pieces[i]!;
      target.set(buffer.subarray(from, pieceAt), to);
      to += pieceAt - from;
      target.set(data, to);
      to += data.length;
      from = pieceAt;
    }
    const length = endText - from;
    // Most objects are a few dozen bytes, where a loop costs less than a view and a copy.
    if (length <= 64) for (let i = 0; i < length; i++) target[to + i] = buffer[from + i]!;
    else target.set(buffer.subarray(from, endText), to);
    return to + length;
  }

  /** Bytes `start` to `end` of `data` as `piece` writes them, without a view of them when small. */
  pieceOf(data: Uint8Array, start: number, end: number): void {
    if (end - start <= SMALL_PIECE) this.span(data, start, end);
    else this.piece(data.subarray(start, end));
  }

  /** An object as pdf-lib's writer writes it. */
  object(object: PDFObject): void {
    if (object instanceof PDFName) this.text(object.asString());
    else if (object instanceof PDFRef) this.text(object.tag);
    else if (object instanceof PDFNumber) this.text(object.toString());
    else if (object instanceof PDFDict && object.copyBytesInto === DICT_WRITES) this.dict(object);
    else if (object instanceof PDFArray && object.copyBytesInto === ARRAY_WRITES) this.array(object);
    else if (object instanceof PDFString) this.enclosed(LEFT_PAREN, object.asString(), RIGHT_PAREN);
    else if (object instanceof PDFHexString) this.enclosed(LESS_THAN, object.asString(), GREATER_THAN);
    else if (object instanceof PDFBool) this.text(object.toString());
    else if (object instanceof PDFStream && object.copyBytesInto === STREAM_WRITES) this.stream(object);
    else this.written(object);
  }

  /**
   * The finished file in this output's own buffer, when no piece was noted (undefined
   * otherwise): copying it out, as `finish` does, would fill a second buffer of its size.
   * The buffer may run on past the file. Nothing may be written here afterwards.
   */
  handOver(): Uint8Array | undefined {
    return this.pieces.length === 0 && !this.fixed ? this.buffer.subarray(0, this.used) : undefined;
  }

  /** The finished file: the text with every piece in its place. */
  finish(): Uint8Array {
    if (this.fixed) {
      if (this.used !== this.buffer.length)
        throw new Error(`the file written is ${this.used} bytes, not the ${this.buffer.length} expected`);
      return this.buffer;
    }
    const out = new Uint8Array(this.offset);
    let from = 0;
    let to = 0;
    for (const { at, data } of this.pieces) {
      out.set(this.buffer.subarray(from, at), to);
      to += at - from;
      out.set(data, to);
      to += data.length;
      from = at;
    }
    out.set(this.buffer.subarray(from, this.used), to);
    return out;
  }

  private dict(dict: PDFDict): void {
    this.byte(LESS_THAN);
    this.byte(LESS_THAN);
    this.byte(LF);
    entriesOf(dict).forEach((value, key) => {
      this.text(key.asString());
      this.byte(SPACE);
      this.object(value);
      this.byte(LF);
    });
    this.byte(GREATER_THAN);
    this.byte(GREATER_THAN);
  }

  private array(array: PDFArray): void {
    this.byte(LEFT_BRACKET);
    this.byte(SPACE);
    // Indexed, not iterated: one array can hold millions of numbers.
    const elements = elementsOf(array);
    for (let i = 0; i < elements.length; i++) {
      this.object(elements[i]!);
      this.byte(SPACE);
    }
    this.byte(RIGHT_BRACKET);
  }

  private enclosed(open: number, value: string, close: number): void {
    this.byte(open);
    this.text(value);
    this.byte(close);
  }

  // The stream writes its /Length first, as pdf-lib's writer has it do.
  private stream(stream: PDFStream): void {
    stream.updateDict();
    this.dict(stream.dict);
    this.text('\nstream\n');
    this.piece(stream.getContents());
    this.text('\nendstream');
  }

  /** Anything that writes itself as pdf-lib's pieces do: its size, then its bytes. */
  written(object: { sizeInBytes(): number; copyBytesInto(buffer: Uint8Array, offset: number): number }): void {
    const size = object.sizeInBytes();
    this.room(size);
    this.used += object.copyBytesInto(this.buffer, this.used);
  }
}
