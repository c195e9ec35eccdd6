// The one place that reaches pdf-lib's non-public parser pieces. pdf-lib is
// pinned to 1.17.1; a version change that moves any of these breaks here and
// in this module's tests, nowhere else.
//
// It also holds the loader's parser: pdf-lib's own loader expands every
// cross-reference stream by its declared counts (a 400-byte file declaring
// ten million entries costs seconds and gigabytes), decodes object streams
// without limit, and can take quadratic time over crafted bytes between
// objects. `parsePdfDocument` reads the same objects with the same parser, but
// skips those expansions (their result was never used) and bounds the rest
// by the file's own size.
//
// Both parsers here, the loader's and the check's cursor, read a stream by
// its /Length, direct or indirect, whenever that length leads to the end
// keyword. pdf-lib scans for "endstream" whenever /Length is a reference,
// and takes a CR or LF just before the keyword for an end-of-line marker:
// a stream whose data ends in 0x0D or 0x0A (one in about a hundred of
// Ghostscript's, which writes "endstream" right after the data, and of
// Apache FOP's whose data ends in 0x0D before its LF) loses its last byte,
// and a full save writes it truncated.

import {
  PDFContext,
  PDFCrossRefSection,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFObject,
  PDFObjectParser,
  PDFParser,
  PDFRawStream,
  PDFRef,
  decodePDFRawStream,
} from 'pdf-lib';
import { CoreError, PdfStructureError } from './errors.ts';
import { isUnsupportedFilter, parseFaultOf } from './own_words.ts';

// ---- the parser's cursor -------------------------------------------------

interface ByteStreamInternals {
  readonly length: number;
  moveTo(offset: number): void;
  offset(): number;
  done(): boolean;
  peek(): number;
  next(): number;
  slice(start: number, end: number): Uint8Array;
  position(): object;
}

interface ParserInternals {
  readonly bytes: ByteStreamInternals;
  skipWhitespaceAndComments(): void;
  matchKeyword(keyword: number[]): boolean;
  parseRawInt(): number;
  parseDict(): PDFDict;
  parseObject(): PDFObject;
  parseDictOrStream(): PDFDict | PDFRawStream;
  findEndOfStreamFallback(startPosition: object): number;
}

// Methods of the document parser that only need the object parser's state;
// they are borrowed so one cursor serves for tables, headers and objects.
interface DocumentParserMethods {
  parseIndirectObjectHeader(this: ParserInternals): PDFRef;
  maybeParseCrossRefSection(this: ParserInternals): PDFCrossRefSection | undefined;
}
const documentParser = PDFParser.prototype as unknown as DocumentParserMethods;

interface TableEntryInternals {
  ref: PDFRef;
  offset: number;
  deleted: boolean;
}

/** One row of a classic cross-reference table, in the order read. */
export interface TableRow {
  objectNumber: number;
  generation: number;
  offset: number;
  inUse: boolean;
}

function keywordCodes(keyword: string): number[] {
  return Array.from(keyword, (c) => c.charCodeAt(0));
}

const NUMBER_START = new Set(keywordCodes('0123456789+-.'));

// ---- streams read by their length ------------------------------------------

/**
 * The value of an indirect /Length: the number the referenced object holds,
 * or undefined when it cannot be known before the stream is read.
 */
export type StreamLengths = (length: PDFRef) => number | undefined;

/** No indirect length is known: every such stream is read up to its end keyword. */
export const NO_LENGTHS: StreamLengths = () => undefined;

/** A stream whose /Length is a reference that was not known, so its end was scanned for. */
interface ScannedStream {
  stream: PDFRawStream;
  /** Where its data starts. */
  start: number;
  /** Where the scan left the parser: just after the end keyword. */
  after: number;
  length: PDFRef;
}

const LENGTH = PDFName.of('Length');
// pdf-lib's order: the longest form of the keyword and its end of line first.
const STREAM_KEYWORDS = ['stream \r\n', 'stream\r\n', 'stream\r', 'stream\n', 'stream'].map(keywordCodes);
const ENDSTREAM = keywordCodes('endstream');
const ENDOBJ = keywordCodes('endobj');

/**
 * True, with the parser just after the end keyword, when `length` bytes of
 * data from `start` are followed by "endstream" (whitespace and comments
 * between them allowed, as pdf-lib allows after a direct /Length).
 */
function lengthLeadsToEnd(parser: ParserInternals, start: number, length: number): boolean {
  if (!Number.isInteger(length) || length < 0 || start + length > parser.bytes.length) return false;
  parser.bytes.moveTo(start + length);
  parser.skipWhitespaceAndComments();
  return parser.matchKeyword(ENDSTREAM);
}

/**
 * pdf-lib's parseDictOrStream, with the stream's data taken by its /Length
 * whether direct or a reference that `lengths` knows, whenever that length
 * leads to the end keyword; otherwise pdf-lib's scan for the end keyword.
 * A scanned stream whose /Length is a reference is passed to `scanned`.
 */
function parseDictOrStream(
  parser: ParserInternals,
  lengths: StreamLengths,
  scanned?: (stream: ScannedStream) => void,
): PDFDict | PDFRawStream {
  const startPosition = parser.bytes.position();
  const dict = parser.parseDict();
  parser.skipWhitespaceAndComments();
  if (!STREAM_KEYWORDS.some((keyword) => parser.matchKeyword(keyword))) return dict;
  const start = parser.bytes.offset();
  const length = dict.get(LENGTH);
  const declared =
    length instanceof PDFNumber ? length.asNumber() : length instanceof PDFRef ? lengths(length) : undefined;
  let end: number;
  if (declared !== undefined && lengthLeadsToEnd(parser, start, declared)) {
    end = start + declared;
  } else {
    parser.bytes.moveTo(start);
    end = parser.findEndOfStreamFallback(startPosition);
  }
  const stream = PDFRawStream.of(dict, parser.bytes.slice(start, end));
  if (declared === undefined && length instanceof PDFRef) {
    scanned?.({ stream, start, after: parser.bytes.offset(), length });
  }
  return stream;
}

/**
 * pdf-lib's object parser over a byte array, with the pieces of its document
 * parser that read tables and indirect-object headers. Objects it parses
 * belong to `context`, which nothing is registered into by the cursor. A
 * stream is read by its /Length, an indirect one through `lengths`.
 */
export class ObjectCursor {
  private readonly parser: ParserInternals;

  private constructor(parser: ParserInternals) {
    this.parser = parser;
  }

  static over(bytes: Uint8Array, context: PDFContext, lengths: StreamLengths = NO_LENGTHS): ObjectCursor {
    const parser = PDFObjectParser.forBytes(bytes, context) as unknown as ParserInternals;
    streamDataAsViews(parser.bytes, bytes);
    // An own property: pdf-lib's parseObject calls this.parseDictOrStream.
    parser.parseDictOrStream = () => parseDictOrStream(parser, lengths);
    return new ObjectCursor(parser);
  }

  moveTo(offset: number): void {
    this.parser.bytes.moveTo(offset);
  }

  offset(): number {
    return this.parser.bytes.offset();
  }

  skipWhitespaceAndComments(): void {
    this.parser.skipWhitespaceAndComments();
  }

  /** Consumes `keyword` when it comes next; otherwise leaves the cursor. */
  matchKeyword(keyword: string): boolean {
    return this.parser.matchKeyword(keywordCodes(keyword));
  }

  parseRawInt(): number {
    return this.parser.parseRawInt();
  }

  parseDict(): PDFDict {
    return this.parser.parseDict();
  }

  parseObject(): PDFObject {
    return this.parser.parseObject();
  }

  /**
   * After whitespace and comments, the number that comes next, or undefined
   * when anything else does; nothing but a number (or a reference) is parsed.
   */
  readNumber(): number | undefined {
    this.parser.skipWhitespaceAndComments();
    if (!NUMBER_START.has(this.parser.bytes.peek())) return undefined;
    const value = this.parser.parseObject();
    return value instanceof PDFNumber ? value.asNumber() : undefined;
  }

  /** Whitespace and comments, two unsigned integers and "obj". */
  parseIndirectObjectHeader(): PDFRef {
    return documentParser.parseIndirectObjectHeader.call(this.parser);
  }

  /** A classic table ("xref" and its rows) when one starts here, else undefined. */
  maybeReadClassicTable(): TableRow[] | undefined {
    const section = documentParser.maybeParseCrossRefSection.call(this.parser);
    if (!section) return undefined;
    const subsections = (section as unknown as { subsections: TableEntryInternals[][] }).subsections;
    const rows: TableRow[] = [];
    for (const subsection of subsections) {
      for (const entry of subsection) {
        rows.push({
          objectNumber: entry.ref.objectNumber,
          generation: entry.ref.generationNumber,
          offset: entry.offset,
          inUse: !entry.deleted,
        });
      }
    }
    return rows;
  }
}

/**
 * Makes the parser take each stream's data as a view into `bytes` instead of a copy (its
 * only use of `slice`): a loaded file's streams then cost no memory of their own, which
 * halves what a large file takes. `bytes` must not change while the objects live; the
 * signing core never writes into its input.
 */
function streamDataAsViews(stream: ByteStreamInternals, bytes: Uint8Array): void {
  Object.defineProperty(stream, 'slice', { value: (start: number, end: number) => bytes.subarray(start, end) });
}

// ---- indirect objects -------------------------------------------------------

/**
 * The object after an indirect object's header, and the "endobj" after it when present.
 * An empty object ("13 0 obj endobj", written by some producers) is null, as readers take it.
 */
export function parseIndirectObjectBody(parser: ParserInternals | ObjectCursor): PDFObject {
  parser.skipWhitespaceAndComments();
  if (matchEndobj(parser)) return PDFNull;
  const object = parser.parseObject();
  parser.skipWhitespaceAndComments();
  matchEndobj(parser);
  return object;
}

function matchEndobj(parser: ParserInternals | ObjectCursor): boolean {
  return parser instanceof ObjectCursor ? parser.matchKeyword('endobj') : parser.matchKeyword(ENDOBJ);
}

/** The refusal for an object whose header (or body, once `ref` is known) does not parse. */
function unreadableObject(error: unknown, start: number, ref: PDFRef | undefined): PdfStructureError {
  const where = { offset: start, object: ref?.toString() };
  if (ref === undefined) {
    return new PdfStructureError(`the PDF has bytes at ${start} that start neither an object nor a cross-reference section`, where, {
      cause: error,
    });
  }
  return new PdfStructureError(`object ${ref} at byte ${start} cannot be read: ${parseFaultOf(error)}`, where, { cause: error });
}

// ---- bounded stream decoding ----------------------------------------------

interface DecodeStreamInternals {
  eof: boolean;
  bufferLength: number;
  buffer: Uint8Array;
  readBlock(): void;
}

function isDecodeStream(stream: object): stream is DecodeStreamInternals {
  return 'readBlock' in stream && 'bufferLength' in stream;
}

/**
 * The stream's data with its /Filter undone (predictors are not), or
 * undefined when it decodes to more than `maxBytes`: decoding stops there,
 * so a compression bomb costs no more than the limit.
 */
export function decodeStreamData(stream: PDFRawStream, maxBytes: number): Uint8Array | undefined {
  const decoder = decodePDFRawStream(stream);
  if (!isDecodeStream(decoder)) {
    const raw = decoder.decode();
    return raw.length > maxBytes ? undefined : raw;
  }
  while (!decoder.eof && decoder.bufferLength <= maxBytes) decoder.readBlock();
  if (decoder.bufferLength > maxBytes) return undefined;
  return decoder.buffer.subarray(0, decoder.bufferLength);
}

/** Why a stream's filter failed, in words of ours. */
function decodeFaultOf(error: unknown): string {
  return isUnsupportedFilter(error) ? 'its filter is not supported' : 'its data is corrupt';
}

/**
 * At least the first `wanted` bytes of the stream's decoded data (all of it when shorter),
 * decoding no further than needed, and never past `maxBytes`.
 */
export function decodeStreamPrefix(stream: PDFRawStream, wanted: number, maxBytes = DECODE_ALLOWANCE): Uint8Array {
  const decoder = decodePDFRawStream(stream);
  if (!isDecodeStream(decoder)) return decoder.decode();
  const limit = Math.min(wanted, maxBytes);
  while (!decoder.eof && decoder.bufferLength < limit) decoder.readBlock();
  return decoder.buffer.subarray(0, decoder.bufferLength);
}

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
      throw new PdfStructureError(`the stream at byte ${offset} cannot be decoded: ${decodeFaultOf(error)}`, { offset }, {
        cause: error,
      });
    }
    if (data === undefined) {
      throw new PdfStructureError(
        `the stream at byte ${offset} decodes past the ${this.decodeLimit} bytes allowed ` +
          `for a ${this.fileLength}-byte PDF`,
        { offset },
      );
    }
    this.decoded += data.length;
    return data;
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

// ---- the bounded loader ----------------------------------------------------

interface LoaderInternals extends ParserInternals {
  readonly context: PDFContext;
  parseDocument(): Promise<PDFContext>;
}

type LoaderConstructor = new (
  bytes: Uint8Array,
  objectsPerTick: number,
  throwOnInvalidObject: boolean,
  capNumbers: boolean,
) => LoaderInternals;

const TYPE = PDFName.of('Type');
const OBJ_STM = PDFName.of('ObjStm');
const XREF = PDFName.of('XRef');
const FIRST = PDFName.of('First');
const N = PDFName.of('N');

const PRINTABLE_FIRST = 0x20;
const PRINTABLE_LAST = 0x7e;
const SECTION_KEYWORDS = ['xref', 'trailer', 'startxref'].map(keywordCodes);

// pdf-lib's document parser with three of its private steps replaced. Their
// names are pdf-lib's (parseIndirectObject, tryToParseInvalidIndirectObject,
// skipJibberish); the tests of this module prove they are still called.
class BoundedParser extends (PDFParser as unknown as LoaderConstructor) {
  private readonly budget: ReadBudget;
  private readonly lengths: StreamLengths;
  private readonly scanned: ScannedStream[] = [];
  private fatal: Error | undefined;

  constructor(bytes: Uint8Array, lengths: StreamLengths) {
    // Every object at once (no yielding), and an object that does not parse
    // is an error rather than a placeholder.
    super(bytes, Infinity, true, false);
    this.budget = new ReadBudget(bytes.length);
    streamDataAsViews(this.bytes, bytes);
    this.lengths = lengths;
  }

  parseDictOrStream(): PDFDict | PDFRawStream {
    return parseDictOrStream(this, this.lengths, (stream) => this.scanned.push(stream));
  }

  /**
   * Gives each scanned stream whose indirect /Length was not known in
   * advance the data that length, as loaded, says, when it leads to the same
   * end keyword the scan stopped at; only the end-of-line guess can differ.
   */
  settleScannedStreams(): void {
    for (const { stream, start, after, length } of this.scanned) {
      const value = this.context.lookup(length);
      if (!(value instanceof PDFNumber)) continue;
      const declared = value.asNumber();
      if (lengthLeadsToEnd(this, start, declared) && this.bytes.offset() === after) {
        (stream as unknown as { contents: Uint8Array }).contents = this.bytes.slice(start, start + declared);
      }
    }
  }

  async parseIndirectObject(): Promise<PDFRef> {
    const start = this.bytes.offset();
    let ref: PDFRef | undefined;
    let object: PDFObject;
    try {
      ref = documentParser.parseIndirectObjectHeader.call(this);
      object = parseIndirectObjectBody(this);
    } catch (error) {
      // pdf-lib answers a failed object with a text of its own (tryToParseInvalidIndirectObject);
      // the sentence of ours is kept for it.
      this.fatal = error instanceof CoreError ? error : unreadableObject(error, start, ref);
      throw this.fatal;
    }

    if (object instanceof PDFRawStream && object.dict.lookup(TYPE) === OBJ_STM) {
      this.guarded(() => this.parseObjectStream(object, start), ref, start);
    } else if (object instanceof PDFRawStream && object.dict.lookup(TYPE) === XREF) {
      // pdf-lib keeps only the trailer entries of a cross-reference stream;
      // its entries were read and dropped, so they are not read at all.
      this.context.trailerInfo = {
        Root: object.dict.get(PDFName.of('Root')),
        Encrypt: object.dict.get(PDFName.of('Encrypt')),
        Info: object.dict.get(PDFName.of('Info')),
        ID: object.dict.get(PDFName.of('ID')),
      };
    } else {
      this.context.assign(ref, object);
    }
    return ref;
  }

  // pdf-lib calls this after a failed object: the loader refuses the file with the
  // sentence that parseIndirectObject kept.
  tryToParseInvalidIndirectObject(): PDFRef {
    throw this.fatal ?? new PdfStructureError(`the PDF cannot be read at byte ${this.bytes.offset()}`);
  }

  // pdf-lib's search for the next object, section or trailer, with the work
  // of every failed look charged to the budget.
  skipJibberish(): void {
    this.skipWhitespaceAndComments();
    while (!this.bytes.done()) {
      const initial = this.bytes.offset();
      const byte = this.bytes.peek();
      if (byte >= PRINTABLE_FIRST && byte <= PRINTABLE_LAST) {
        if (SECTION_KEYWORDS.some((keyword) => this.matchKeyword(keyword))) {
          this.bytes.moveTo(initial);
          return;
        }
        try {
          documentParser.parseIndirectObjectHeader.call(this);
          this.bytes.moveTo(initial);
          return;
        } catch {
          this.budget.skipping(this.bytes.offset() - initial + 1, initial);
          this.bytes.moveTo(initial);
        }
      }
      this.bytes.next();
    }
  }

  private guarded<T>(step: () => T, ref: PDFRef, start: number): T {
    try {
      return step();
    } catch (error) {
      this.fatal =
        error instanceof CoreError
          ? error
          : new PdfStructureError(`object stream ${ref} at byte ${start} cannot be read: ${parseFaultOf(error)}`, {
              offset: start,
              object: ref.toString(),
            }, { cause: error });
      throw this.fatal;
    }
  }

  // As pdf-lib's object-stream parser: the /N header pairs, then each object
  // at /First plus its offset, under generation 0; the parsing is charged.
  private parseObjectStream(stream: PDFRawStream, start: number): void {
    const data = this.budget.decode(stream, start);
    const first = stream.dict.lookup(FIRST, PDFNumber).asNumber();
    const count = stream.dict.lookup(N, PDFNumber).asNumber();
    const cursor = ObjectCursor.over(data, this.context);
    const pairs: [number, number][] = [];
    for (let i = 0; i < count; i++) {
      cursor.skipWhitespaceAndComments();
      const number = cursor.parseRawInt();
      cursor.skipWhitespaceAndComments();
      pairs.push([number, cursor.parseRawInt()]);
    }
    for (const [number, offset] of pairs) {
      cursor.moveTo(first + offset);
      const object = cursor.parseObject();
      this.budget.parsed(cursor.offset() - first - offset, start);
      this.context.assign(PDFRef.of(number, 0), object);
    }
  }
}

type DocumentConstructor = new (context: PDFContext, ignoreEncryption: boolean, updateMetadata: boolean) => PDFDocument;

/**
 * Loads a PDF into pdf-lib's model as `PDFDocument.load` does with
 * `updateMetadata` false and `throwOnInvalidObject` true (encryption is
 * refused with pdf-lib's own error), reading front to back with pdf-lib's
 * parser, but with work bounded by the file's size: cross-reference stream
 * entries are not expanded, and decoding, object streams and the search
 * between objects are bounded by a `ReadBudget`. Each stream holds the data
 * its /Length says whenever that length leads to the end keyword: an
 * indirect one as `lengths` gives it or, when `lengths` does not know it, as
 * the loaded document holds it.
 */
export async function parsePdfDocument(bytes: Uint8Array, lengths: StreamLengths): Promise<PDFDocument> {
  const parser = new BoundedParser(bytes, lengths);
  const context = await parser.parseDocument();
  parser.settleScannedStreams();
  return new (PDFDocument as unknown as DocumentConstructor)(context, false, false);
}
