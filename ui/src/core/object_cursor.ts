// pdf-lib's object parser as a cursor over a byte array, reading a stream by its /Length,
// direct or indirect, whenever that length leads to the end keyword. pdf-lib scans for
// "endstream" whenever /Length is a reference, and takes a CR or LF just before the
// keyword for an end-of-line marker: a stream whose data ends in 0x0D or 0x0A (one in
// about a hundred of Ghostscript's, which writes "endstream" right after the data, and of
// Apache FOP's whose data ends in 0x0D before its LF) loses its last byte, and a full save
// writes it truncated. The bounded loader (bounded_parser.ts) reads streams the same way.

import { PDFContext, PDFDict, PDFName, PDFNull, PDFNumber, PDFObject, PDFObjectParser, PDFRawStream, PDFRef } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { parseFaultOf } from './own_words.ts';
import {
  documentParser,
  keywordCodes,
  type ByteStreamInternals,
  type ParserInternals,
  type TableEntryInternals,
} from './pdf_internals.ts';

/** One row of a classic cross-reference table, in the order read. */
export interface TableRow {
  objectNumber: number;
  generation: number;
  offset: number;
  inUse: boolean;
}

const NUMBER_START = new Set(keywordCodes('0123456789+-.'));
// Keywords as byte codes, made once: one is matched after every object read.
const KEYWORDS = new Map<string, number[]>();

// ---- streams read by their length ------------------------------------------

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

const LENGTH = PDFName.of('Length');
// pdf-lib's order: the longest form of the keyword and its end of line first.
const STREAM_KEYWORDS = ['stream \r\n', 'stream\r\n', 'stream\r', 'stream\n', 'stream'].map(keywordCodes);
const ENDSTREAM = keywordCodes('endstream');
export const ENDOBJ = keywordCodes('endobj');

/**
 * True, with the parser just after the end keyword, when `length` bytes of
 * data from `start` are followed by "endstream" (whitespace and comments
 * between them allowed, as pdf-lib allows after a direct /Length).
 */
export function lengthLeadsToEnd(parser: ParserInternals, start: number, length: number): boolean {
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
export function parseDictOrStream(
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
    let codes = KEYWORDS.get(keyword);
    if (codes === undefined) KEYWORDS.set(keyword, (codes = keywordCodes(keyword)));
    return this.parser.matchKeyword(codes);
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
export function streamDataAsViews(stream: ByteStreamInternals, bytes: Uint8Array): void {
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
export function unreadableObject(error: unknown, start: number, ref: PDFRef | undefined): PdfStructureError {
  const where = { offset: start, object: ref?.toString() };
  if (ref === undefined) {
    return new PdfStructureError(`the PDF has bytes at ${start} that start neither an object nor a cross-reference section`, where, {
      cause: error,
    });
  }
  return new PdfStructureError(`object ${ref} at byte ${start} cannot be read: ${parseFaultOf(error)}`, where, { cause: error });
}
