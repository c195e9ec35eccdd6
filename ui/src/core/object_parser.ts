// The core's object parser: reads PDF objects straight from the bytes and builds the very
// pdf-lib objects that pdf-lib's own object parser builds for the same bytes, stopping at
// the same offsets and failing with pdf-lib's own errors at the same offsets. pdf-lib's
// parser builds a string for every character of every number, name and keyword it reads
// and looks each name and reference up by that string; on a large file that, with the
// garbage it leaves, was most of the time a reading took. Here names are found by their
// bytes in a small table, numbers are computed from their digits, and references are
// taken from pdf-lib's pool by number (pdf_lib_fence/replacements.ts), so the common objects cost no text at all.
//
// pdf-lib's quirks are kept on purpose, since the model, the saved bytes and every check
// depend on reading exactly what pdf-lib reads: a dictionary ends where either of the next
// two bytes is ">", a number runs over every sign, point and digit up to its first point,
// and "true", "false" and "null" match as prefixes. One departure: a stream is read by its
// /Length, direct or indirect (through `lengths`), whenever that length leads to the end
// keyword, and only otherwise scanned for it. pdf-lib scans whenever /Length is a
// reference, and takes a CR or LF just before the keyword for an end-of-line marker: a
// stream whose data ends in 0x0D or 0x0A (one in about a hundred of Ghostscript's, which
// writes "endstream" right after the data, and of Apache FOP's whose data ends in 0x0D
// before its LF) would lose its last byte, and a full save would write it truncated.

import {
  MissingKeywordError,
  NextByteAssertionError,
  NumberParsingError,
  PDFArray,
  PDFBool,
  PDFCatalog,
  PDFContext,
  PDFDict,
  PDFHexString,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFObject,
  PDFObjectParsingError,
  PDFPageLeaf,
  PDFPageTree,
  PDFRawStream,
  PDFRef,
  PDFStreamParsingError,
  PDFString,
  UnbalancedParenthesisError,
} from 'pdf-lib';
import { bytesToText, QUOTED_LENGTH, shortQuote } from './bytes.ts';
import { PdfStructureError } from './errors.ts';
import { arrayHolding, keywordCodes } from './pdf_lib_fence/pdf_internals.ts';
import {
  badHexAt,
  CAPITAL_R,
  CR,
  DIGIT,
  ENDSTREAM,
  FALSE,
  GREATER_THAN,
  LEFT_BRACKET,
  LEFT_PAREN,
  LESS_THAN,
  LF,
  MINUS,
  NAME_END,
  NULL,
  NUMERIC,
  PERIOD,
  PLUS,
  RIGHT_BRACKET,
  SLASH,
  SMALL_F,
  SMALL_N,
  SMALL_T,
  SPACE,
  STREAM,
  TRUE,
  ZERO,
  afterWhitespaceAndComments,
  keywordAt,
  literalStringEnd,
  numberTokenEnd,
} from './pdf_syntax.ts';
import { isBadReference } from './references.ts';

/**
 * The value of an indirect /Length: the number the referenced object holds,
 * or undefined when it cannot be known before the stream is read.
 */
export type StreamLengths = (length: PDFRef) => number | undefined;

/** No indirect length is known: every such stream is read up to its end keyword. */
export const NO_LENGTHS: StreamLengths = () => undefined;

/** A stream whose /Length is a reference that was not known, so its end was scanned for. */
export interface ScannedStream {
  stream: PDFRawStream;
  /** Where its data starts. */
  start: number;
  /** Where the scan left the parser: just after the end keyword. */
  after: number;
  length: PDFRef;
}

const OBJ = keywordCodes('obj');
const END_OF_DATA = [
  keywordCodes('\r\nendstream'),
  keywordCodes('\rendstream'),
  keywordCodes('\nendstream'),
  ENDSTREAM,
];

const TYPE = PDFName.of('Type');
const CATALOG = PDFName.of('Catalog');
const PAGES = PDFName.of('Pages');
const PAGE = PDFName.of('Page');
const LENGTH = PDFName.of('Length');

/**
 * Arrays and dictionaries nested deeper than this are refused: other readers (qpdf among
 * them) give up at 500 levels, so a deeper value written into a signed file could not be
 * read back, and pdf-lib's recursive parser and writer run out of call stack not far
 * beyond. The error is a RangeError about the call stack, so every reader of the core
 * words it as before.
 */
export const NESTING_LIMIT = 500;

class NestingTooDeepError extends RangeError {
  constructor(offset: number) {
    super(
      `Maximum call stack size exceeded: arrays and dictionaries nest more than ${NESTING_LIMIT} deep at byte ${offset}`,
    );
  }
}

/** A stream met while passing over a value: only a full reading knows where it ends. */
class StreamMet extends Error {}

// ---- names and references, found without building text ------------------

// A direct-mapped table from a name's bytes (as written, before #xx escapes are undone)
// to pdf-lib's one object for that name: a name is looked up by a hash of its bytes, and
// the text pdf-lib needs is only built for a name the table does not hold.
const NAME_SLOTS = 4096;
const NAME_LONGEST = 64;
const nameBytes: (Uint8Array | undefined)[] = new Array(NAME_SLOTS).fill(undefined);
const nameObjects: (PDFName | undefined)[] = new Array(NAME_SLOTS).fill(undefined);

function nameAt(bytes: Uint8Array, start: number, end: number): PDFName {
  const length = end - start;
  if (length > NAME_LONGEST) return PDFName.of(bytesToText(bytes, start, end));
  let hash = length;
  for (let i = start; i < end; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193);
  const slot = (hash ^ (hash >>> 15)) & (NAME_SLOTS - 1);
  const known = nameBytes[slot];
  if (known !== undefined && known.length === length) {
    let same = true;
    for (let i = 0; i < length; i++) {
      if (known[i] !== bytes[start + i]) {
        same = false;
        break;
      }
    }
    if (same) return nameObjects[slot] as PDFName;
  }
  let text = '';
  for (let i = start; i < end; i++) text += String.fromCharCode(bytes[i]);
  const name = PDFName.of(text);
  nameBytes[slot] = bytes.slice(start, end);
  nameObjects[slot] = name;
  return name;
}

// How many references whose numbers are not an object number and a generation any parser
// has read: a reading that added none needs no search of its objects for one.
let badReferences = 0;

/** The number of bad references (see references.ts) read so far by every parser. */
export function badReferencesRead(): number {
  return badReferences;
}

function countBadReference(objectNumber: number, generation: number): void {
  if (isBadReference(objectNumber, generation)) badReferences++;
}

function referenceTo(objectNumber: number, generation: number): PDFRef {
  countBadReference(objectNumber, generation);
  return PDFRef.of(objectNumber, generation);
}

// Decimal digits that a double holds exactly: a number of at most this many digits is
// computed from them, exactly as Number() reads its text (see `numberIn`).
const EXACT_DIGITS = 15;
const POWERS_OF_TEN = Array.from({ length: EXACT_DIGITS + 1 }, (_, k) => 10 ** k);

/**
 * A parser over `bytes` from `pos`. Objects it parses belong to `context`, which nothing is
 * registered into; a stream's /Length that is a reference is looked up through `lengths`,
 * and each stream scanned for its end because that length was not known goes to `scanned`.
 */
export class ObjectParser {
  readonly bytes: Uint8Array;
  readonly context: PDFContext;
  pos = 0;
  private readonly lengths: StreamLengths;
  private readonly scanned: ((stream: ScannedStream) => void) | undefined;
  private depth = 0;
  // The number a look-ahead for a reference read after another number: the same bytes at
  // the same place read the same, so a long array of numbers is not read twice.
  private readAheadAt = -1;
  private readAheadValue = 0;
  private readAheadEnd = 0;
  // The generation of the reference `readNumberOrRef` read last; NaN when it read a number.
  private generationRead = NaN;

  constructor(
    bytes: Uint8Array,
    context: PDFContext,
    lengths: StreamLengths = NO_LENGTHS,
    scanned?: (stream: ScannedStream) => void,
  ) {
    this.bytes = bytes;
    this.context = context;
    this.lengths = lengths;
    this.scanned = scanned;
  }

  done(): boolean {
    return this.pos >= this.bytes.length;
  }

  skipWhitespaceAndComments(): void {
    this.pos = afterWhitespaceAndComments(this.bytes, this.pos);
  }

  /** Consumes `keyword` when it comes next; otherwise leaves the position. */
  matchKeyword(keyword: readonly number[]): boolean {
    if (!keywordAt(this.bytes, this.pos, keyword)) return false;
    this.pos += keyword.length;
    return true;
  }

  /** An unsigned integer: one or more digits. */
  parseRawInt(): number {
    const start = this.pos;
    const value = this.digits();
    if (Number.isFinite(value)) return value;
    throw new NumberParsingError(this.position(), bytesToText(this.bytes, start, this.pos));
  }

  // The digits that come next as a number, consumed; NaN for none and Infinity for too
  // many, where pdf-lib's reading fails.
  private digits(): number {
    const { bytes } = this;
    const start = this.pos;
    let at = start;
    let value = 0;
    while (at < bytes.length && DIGIT[bytes[at]]) value = value * 10 + (bytes[at++] - ZERO);
    this.pos = at;
    if (at === start) return NaN;
    return at - start > EXACT_DIGITS ? Number(bytesToText(bytes, start, at)) : value;
  }

  /** The header of an indirect object ("12 0 obj"), after whitespace and comments. */
  parseIndirectObjectHeader(): PDFRef {
    this.skipWhitespaceAndComments();
    const objectNumber = this.parseRawInt();
    this.skipWhitespaceAndComments();
    const generation = this.parseRawInt();
    this.skipWhitespaceAndComments();
    if (!this.matchKeyword(OBJ)) throw new MissingKeywordError(this.position(), OBJ);
    return referenceTo(objectNumber, generation);
  }

  /**
   * The header of an indirect object when one comes next; otherwise undefined, with the
   * position where the reading stopped (so a caller can charge what it read).
   */
  maybeIndirectObjectHeader(): PDFRef | undefined {
    this.skipWhitespaceAndComments();
    const objectNumber = this.digits();
    if (!Number.isFinite(objectNumber)) return undefined;
    this.skipWhitespaceAndComments();
    const generation = this.digits();
    if (!Number.isFinite(generation)) return undefined;
    this.skipWhitespaceAndComments();
    return this.matchKeyword(OBJ) ? referenceTo(objectNumber, generation) : undefined;
  }

  parseObject(): PDFObject {
    this.depth = 0;
    return this.value();
  }

  parseDict(): PDFDict {
    this.depth = 0;
    return this.dictionary();
  }

  /**
   * The dictionary that comes next, read as `parseObject` reads it but building only the
   * values of the keys in `wanted` (the last one written of each, as a full reading keeps):
   * every other value is checked by the same grammar and passed over. Undefined, with the
   * position left anywhere, where a full reading could tell more or otherwise: the object
   * is not a dictionary, or a stream is met in it or after it, or the grammar fails
   * (a full reading then gives the error).
   */
  skimDict(wanted: ReadonlySet<PDFName>): Map<PDFName, PDFObject> | undefined {
    this.depth = 0;
    try {
      this.skipWhitespaceAndComments();
      if (this.bytes[this.pos] !== LESS_THAN || this.bytes[this.pos + 1] !== LESS_THAN) return undefined;
      const kept = new Map<PDFName, PDFObject>();
      this.passDictionary(kept, wanted);
      this.skipWhitespaceAndComments();
      return this.matchKeyword(STREAM) ? undefined : kept;
    } catch {
      return undefined;
    }
  }

  private value(): PDFObject {
    this.skipWhitespaceAndComments();
    const { bytes, pos } = this;
    const byte = bytes[pos];
    if (byte === SMALL_T && this.matchKeyword(TRUE)) return PDFBool.True;
    if (byte === SMALL_F && this.matchKeyword(FALSE)) return PDFBool.False;
    if (byte === SMALL_N && this.matchKeyword(NULL)) return PDFNull;
    if (byte === LESS_THAN) return bytes[pos + 1] === LESS_THAN ? this.parseDictOrStream() : this.parseHexString();
    if (byte === LEFT_PAREN) return this.parseString();
    if (byte === SLASH) return this.parseName();
    if (byte === LEFT_BRACKET) return this.parseArray();
    if (NUMERIC[byte]) return this.parseNumberOrRef();
    throw new PDFObjectParsingError(this.position(), byte);
  }

  private dictionary(): PDFDict {
    this.expect(LESS_THAN);
    this.expect(LESS_THAN);
    this.enter();
    this.skipWhitespaceAndComments();
    const { bytes } = this;
    const map = new Map<PDFName, PDFObject>();
    while (this.pos < bytes.length && bytes[this.pos] !== GREATER_THAN && bytes[this.pos + 1] !== GREATER_THAN) {
      const key = this.parseName();
      map.set(key, this.value());
      this.skipWhitespaceAndComments();
    }
    this.skipWhitespaceAndComments();
    this.expect(GREATER_THAN);
    this.expect(GREATER_THAN);
    this.depth--;
    const type = map.get(TYPE);
    if (type === CATALOG) return PDFCatalog.fromMapWithContext(map, this.context);
    if (type === PAGES) return PDFPageTree.fromMapWithContext(map, this.context);
    if (type === PAGE) return PDFPageLeaf.fromMapWithContext(map, this.context);
    return PDFDict.fromMapWithContext(map, this.context);
  }

  /**
   * True, with the position just after the end keyword, when `length` bytes of data from
   * `start` are followed by "endstream" (whitespace and comments between them allowed, as
   * pdf-lib allows after a direct /Length).
   */
  lengthLeadsToEnd(start: number, length: number): boolean {
    if (!Number.isInteger(length) || length < 0 || start + length > this.bytes.length) return false;
    this.pos = start + length;
    this.skipWhitespaceAndComments();
    return this.matchKeyword(ENDSTREAM);
  }

  /** The number or reference that comes next, or undefined for anything else. */
  readNumber(): number | undefined {
    this.skipWhitespaceAndComments();
    if (!NUMERIC[this.bytes[this.pos]]) return undefined;
    const value = this.parseNumberOrRef();
    return value instanceof PDFNumber ? value.asNumber() : undefined;
  }

  /** Where the parser stands, as pdf-lib's errors give it: line and column of `offset`. */
  position(offset = this.pos): { line: number; column: number; offset: number } {
    const { bytes } = this;
    let line = 0;
    let lineStart = 0;
    for (let at = bytes.indexOf(LF); at >= 0 && at < offset; at = bytes.indexOf(LF, at + 1)) {
      line++;
      lineStart = at + 1;
    }
    return { line, column: offset - lineStart, offset };
  }

  // ---- passing over a value -------------------------------------------------
  // The grammar of `value` without the objects: the same bytes are consumed and the same
  // faults thrown; a stream ends the pass (its extent needs what a full reading knows).

  private pass(): void {
    this.skipWhitespaceAndComments();
    const { bytes, pos } = this;
    const byte = bytes[pos];
    if (byte === SMALL_T && this.matchKeyword(TRUE)) return;
    if (byte === SMALL_F && this.matchKeyword(FALSE)) return;
    if (byte === SMALL_N && this.matchKeyword(NULL)) return;
    if (byte === LESS_THAN) {
      if (bytes[pos + 1] !== LESS_THAN) {
        this.parseHexString();
        return;
      }
      this.passDictionary();
      this.skipWhitespaceAndComments();
      if (this.matchKeyword(STREAM)) throw new StreamMet();
      return;
    }
    if (byte === LEFT_PAREN) this.parseString();
    else if (byte === SLASH) this.passName();
    else if (byte === LEFT_BRACKET) this.passArray();
    else if (NUMERIC[byte]) this.passNumberOrRef();
    else throw new PDFObjectParsingError(this.position(), byte);
  }

  // The keys in `wanted` go into `kept` with their values; nothing else is built.
  private passDictionary(kept?: Map<PDFName, PDFObject>, wanted?: ReadonlySet<PDFName>): void {
    this.expect(LESS_THAN);
    this.expect(LESS_THAN);
    this.enter();
    this.skipWhitespaceAndComments();
    const { bytes } = this;
    while (this.pos < bytes.length && bytes[this.pos] !== GREATER_THAN && bytes[this.pos + 1] !== GREATER_THAN) {
      if (kept === undefined) {
        this.passName();
        this.pass();
      } else {
        const key = this.parseName();
        if (wanted!.has(key)) kept.set(key, this.value());
        else this.pass();
      }
      this.skipWhitespaceAndComments();
    }
    this.skipWhitespaceAndComments();
    this.expect(GREATER_THAN);
    this.expect(GREATER_THAN);
    this.depth--;
  }

  // No object is made, but a bad reference is counted as when one is.
  private passNumberOrRef(): void {
    const first = this.readNumberOrRef();
    if (!Number.isNaN(this.generationRead)) countBadReference(first, this.generationRead);
  }

  private passName(): void {
    this.expect(SLASH);
    const { bytes } = this;
    let at = this.pos;
    while (at < bytes.length && !NAME_END[bytes[at]]) at++;
    this.pos = at;
  }

  private passArray(): void {
    this.expect(LEFT_BRACKET);
    this.enter();
    this.skipWhitespaceAndComments();
    while (this.bytes[this.pos] !== RIGHT_BRACKET) {
      this.pass();
      this.skipWhitespaceAndComments();
    }
    this.pos++;
    this.depth--;
  }

  // ---- the kinds of object ------------------------------------------------

  private parseDictOrStream(): PDFDict | PDFRawStream {
    const dictStart = this.pos;
    const dict = this.dictionary();
    this.skipWhitespaceAndComments();
    if (!this.matchKeyword(STREAM)) return dict;
    // pdf-lib's order: the longest end of line first.
    const { bytes } = this;
    let start = this.pos;
    if (bytes[start] === SPACE && bytes[start + 1] === CR && bytes[start + 2] === LF) start += 3;
    else if (bytes[start] === CR) start += bytes[start + 1] === LF ? 2 : 1;
    else if (bytes[start] === LF) start += 1;
    this.pos = start;
    const length = dict.get(LENGTH);
    const declared =
      length instanceof PDFNumber ? length.asNumber() : length instanceof PDFRef ? this.lengths(length) : undefined;
    let end: number;
    if (declared !== undefined && this.lengthLeadsToEnd(start, declared)) {
      end = start + declared;
    } else {
      this.pos = start;
      end = this.findEndOfStream(dictStart);
    }
    const stream = PDFRawStream.of(dict, bytes.subarray(start, end));
    if (declared === undefined && length instanceof PDFRef) {
      this.scanned?.({ stream, start, after: this.pos, length });
    }
    return stream;
  }

  // pdf-lib's scan for the end keyword, which counts "stream" keywords inside as nested
  // streams; the position ends after the keyword, the data before the end of line.
  private findEndOfStream(dictStart: number): number {
    const { bytes } = this;
    let nesting = 1;
    let end = this.pos;
    while (this.pos < bytes.length) {
      end = this.pos;
      if (this.matchKeyword(STREAM)) nesting++;
      else if (END_OF_DATA.some((keyword) => this.matchKeyword(keyword))) nesting--;
      else this.pos++;
      if (nesting === 0) return end;
    }
    throw new PDFStreamParsingError(this.position(dictStart));
  }

  private parseHexString(): PDFHexString {
    this.expect(LESS_THAN);
    const end = this.bytes.indexOf(GREATER_THAN, this.pos);
    if (end < 0) {
      this.pos = this.bytes.length;
      this.expect(GREATER_THAN);
    }
    // Readers differ on such characters (skipped, taken as 0, the file refused), and a
    // string written with them is refused by some: no reading of it is sure.
    const bad = badHexAt(this.bytes, this.pos, end);
    if (bad >= 0) {
      throw new PdfStructureError(
        `the PDF holds the hexadecimal string ${shortQuote(bytesToText(this.bytes, this.pos - 1, Math.min(end + 1, this.pos + QUOTED_LENGTH)))}, ` +
          `whose "${String.fromCharCode(this.bytes[bad]!)}" is not a hexadecimal digit`,
        {},
      );
    }
    const value = bytesToText(this.bytes, this.pos, end);
    this.pos = end + 1;
    return PDFHexString.of(value);
  }

  // From "(" to the parenthesis that balances it, escapes kept as written.
  private parseString(): PDFString {
    const { bytes } = this;
    const start = this.pos;
    const end = literalStringEnd(bytes, start);
    if (end >= 0) {
      this.pos = end;
      return PDFString.of(bytesToText(bytes, start + 1, end - 1));
    }
    this.pos = bytes.length;
    throw new UnbalancedParenthesisError(this.position());
  }

  private parseName(): PDFName {
    this.expect(SLASH);
    const { bytes } = this;
    const start = this.pos;
    let at = start;
    while (at < bytes.length && !NAME_END[bytes[at]]) at++;
    this.pos = at;
    return nameAt(bytes, start, at);
  }

  private parseArray(): PDFArray {
    this.expect(LEFT_BRACKET);
    this.enter();
    this.skipWhitespaceAndComments();
    const elements: PDFObject[] = [];
    while (this.bytes[this.pos] !== RIGHT_BRACKET) {
      elements.push(this.value());
      this.skipWhitespaceAndComments();
    }
    this.pos++;
    this.depth--;
    return arrayHolding(this.context, elements);
  }

  private parseNumberOrRef(): PDFNumber | PDFRef {
    const first = this.readNumberOrRef();
    return Number.isNaN(this.generationRead) ? PDFNumber.of(first) : referenceTo(first, this.generationRead);
  }

  // A number, or a reference's object number with its generation in `generationRead`
  // (NaN after a plain number), consumed.
  private readNumberOrRef(): number {
    const first = this.parseRawNumber();
    this.generationRead = NaN;
    this.skipWhitespaceAndComments();
    const lookahead = this.pos;
    if (DIGIT[this.bytes[this.pos]]) {
      const second = this.parseRawNumber();
      const secondEnd = this.pos;
      this.skipWhitespaceAndComments();
      if (this.bytes[this.pos] === CAPITAL_R) {
        this.pos++;
        this.generationRead = second;
        return first;
      }
      // Not a reference: that number is the next object, read already.
      this.readAheadAt = lookahead;
      this.readAheadValue = second;
      this.readAheadEnd = secondEnd;
    }
    this.pos = lookahead;
    return first;
  }

  // Signs, points and digits up to the first point, then digits.
  private parseRawNumber(): number {
    if (this.readAheadAt === this.pos) {
      this.pos = this.readAheadEnd;
      return this.readAheadValue;
    }
    const start = this.pos;
    this.pos = numberTokenEnd(this.bytes, start);
    return this.numberIn(start, this.pos);
  }

  /**
   * The value Number() gives the text from `start` to `end`. A plain decimal of at most
   * 15 digits is computed from its digits: they form an integer m below 2^53 and the
   * value is m / 10^k, whose division rounds the exact quotient to the nearest double
   * just as Number() rounds the decimal text, so both give the same double.
   */
  private numberIn(start: number, end: number): number {
    const { bytes } = this;
    let at = start;
    const negative = bytes[at] === MINUS;
    if (negative || bytes[at] === PLUS) at++;
    let mantissa = 0;
    let digits = 0;
    let decimals = -1;
    for (; at < end; at++) {
      const byte = bytes[at];
      if (byte === PERIOD) {
        decimals = 0;
        continue;
      }
      if (!DIGIT[byte]) break;
      mantissa = mantissa * 10 + (byte - ZERO);
      digits++;
      if (decimals >= 0) decimals++;
    }
    if (at !== end || digits === 0 || digits > EXACT_DIGITS) return this.numberOfText(start, end);
    const magnitude = decimals > 0 ? mantissa / POWERS_OF_TEN[decimals] : mantissa;
    return negative ? -magnitude : magnitude;
  }

  // Anything else, as pdf-lib reads it: Number() of the text, which must be finite.
  private numberOfText(start: number, end: number): number {
    const text = bytesToText(this.bytes, start, end);
    const value = Number(text);
    if (!text || !Number.isFinite(value)) throw new NumberParsingError(this.position(end), text);
    return value;
  }

  private expect(byte: number): void {
    const found = this.bytes[this.pos];
    if (found !== byte) throw new NextByteAssertionError(this.position(), byte, found);
    this.pos++;
  }

  private enter(): void {
    if (++this.depth > NESTING_LIMIT) throw new NestingTooDeepError(this.pos);
  }
}
