// The one place that reaches pdf-lib's non-public parser pieces. pdf-lib is
// pinned to 1.17.1; a version change that moves any of these breaks here and
// in this module's tests, nowhere else.
//
// It also holds the loader: pdf-lib's own loader expands every
// cross-reference stream by its declared counts (a 400-byte file declaring
// ten million entries costs seconds and gigabytes) and decodes object streams
// without limit. `loadPdfDocument` reads the same objects with the same
// parser, but skips those expansions (their result was never used) and
// bounds decoding by the file's own size.

import {
  PDFContext,
  PDFCrossRefSection,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFObject,
  PDFObjectParser,
  PDFObjectStreamParser,
  PDFParser,
  PDFRawStream,
  PDFRef,
  decodePDFRawStream,
} from 'pdf-lib';
import { PdfStructureError } from './errors.ts';

// ---- the parser's cursor -------------------------------------------------

interface ByteStreamInternals {
  moveTo(offset: number): void;
  offset(): number;
}

interface ParserInternals {
  readonly bytes: ByteStreamInternals;
  skipWhitespaceAndComments(): void;
  matchKeyword(keyword: number[]): boolean;
  parseRawInt(): number;
  parseDict(): PDFDict;
  parseObject(): PDFObject;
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

/**
 * pdf-lib's object parser over a byte array, with the pieces of its document
 * parser that read tables and indirect-object headers. Objects it parses
 * belong to `context`, which nothing is registered into by the cursor.
 */
export class ObjectCursor {
  private readonly parser: ParserInternals;

  private constructor(parser: ParserInternals) {
    this.parser = parser;
  }

  static over(bytes: Uint8Array, context: PDFContext): ObjectCursor {
    return new ObjectCursor(PDFObjectParser.forBytes(bytes, context) as unknown as ParserInternals);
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

// Object streams and cross-reference streams compress PDF syntax, which
// deflate shrinks by a factor of ten or so; 64 times the whole file plus a
// fixed allowance for small files is far beyond any real file and still
// bounds a crafted one by its own size.
const DECODE_FACTOR = 64;
const DECODE_ALLOWANCE = 4 * 1024 * 1024;

/** How many decoded bytes of object and cross-reference streams a file may yield in all. */
export class DecodeBudget {
  private remaining: number;
  readonly limit: number;
  readonly fileLength: number;

  constructor(fileLength: number) {
    this.fileLength = fileLength;
    this.limit = DECODE_ALLOWANCE + DECODE_FACTOR * fileLength;
    this.remaining = this.limit;
  }

  /** Decodes the stream at byte `offset`, charging its decoded length; refuses past the budget. */
  decode(stream: PDFRawStream, offset: number): Uint8Array {
    const data = decodeStreamData(stream, this.remaining);
    if (data === undefined) {
      throw new PdfStructureError(
        `the stream at byte ${offset} decodes past the ${this.limit} bytes allowed ` +
          `for a ${this.fileLength}-byte PDF`,
        { offset },
      );
    }
    this.remaining -= data.length;
    return data;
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

// pdf-lib's document parser with two of its private steps replaced. Their
// names are pdf-lib's (parseIndirectObject, tryToParseInvalidIndirectObject);
// the test of this module proves they are still called.
class BoundedParser extends (PDFParser as unknown as LoaderConstructor) {
  private readonly budget: DecodeBudget;
  private fatal: Error | undefined;

  constructor(bytes: Uint8Array) {
    // Every object at once (no yielding), and an object that does not parse
    // is an error rather than a placeholder.
    super(bytes, Infinity, true, false);
    this.budget = new DecodeBudget(bytes.length);
  }

  async parseIndirectObject(): Promise<PDFRef> {
    const start = this.bytes.offset();
    const ref = documentParser.parseIndirectObjectHeader.call(this);
    this.skipWhitespaceAndComments();
    const object = this.parseObject();
    this.skipWhitespaceAndComments();
    this.matchKeyword(keywordCodes('endobj'));

    if (object instanceof PDFRawStream && object.dict.lookup(TYPE) === OBJ_STM) {
      await this.parseObjectStream(object, start);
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

  // pdf-lib answers a failed object with a generic "invalid object" error;
  // a refusal of ours must reach the caller in its own words.
  tryToParseInvalidIndirectObject(): PDFRef {
    if (this.fatal) throw this.fatal;
    const original = (PDFParser.prototype as unknown as { tryToParseInvalidIndirectObject(): PDFRef })
      .tryToParseInvalidIndirectObject;
    return original.call(this);
  }

  private async parseObjectStream(stream: PDFRawStream, start: number): Promise<void> {
    let data: Uint8Array;
    try {
      data = this.budget.decode(stream, start);
    } catch (error) {
      if (error instanceof PdfStructureError) this.fatal = error;
      throw error;
    }
    // pdf-lib's object-stream parser over the already decoded data: a stream
    // without /Filter whose /N and /First are the original's.
    const dict = PDFDict.fromMapWithContext(new Map(), this.context);
    const n = stream.dict.get(N);
    const first = stream.dict.get(FIRST);
    if (n) dict.set(N, n);
    if (first) dict.set(FIRST, first);
    await PDFObjectStreamParser.forStream(PDFRawStream.of(dict, data)).parseIntoContext();
  }
}

type DocumentConstructor = new (context: PDFContext, ignoreEncryption: boolean, updateMetadata: boolean) => PDFDocument;

/**
 * Loads a PDF into pdf-lib's model as `PDFDocument.load` does with
 * `updateMetadata` false and `throwOnInvalidObject` true (encryption is
 * refused with pdf-lib's own error), reading front to back with pdf-lib's
 * parser, but with work bounded by the file's size: cross-reference stream
 * entries are not expanded and decoding stops at the budget of `DecodeBudget`.
 */
export async function loadPdfDocument(bytes: Uint8Array): Promise<PDFDocument> {
  const context = await new BoundedParser(bytes).parseDocument();
  return new (PDFDocument as unknown as DocumentConstructor)(context, false, false);
}
