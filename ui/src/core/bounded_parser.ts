// The loader's parser: pdf-lib's own loader expands every cross-reference stream by its
// declared counts (a 400-byte file declaring ten million entries costs seconds and
// gigabytes), decodes object streams without limit, and can take quadratic time over
// crafted bytes between objects. `parsePdfDocument` reads the same objects (with the core's
// object parser, which builds what pdf-lib's builds), but skips those expansions (their
// result was never used) and bounds the rest by the file's own size. Streams are read by
// their /Length as the object cursor reads them.

import { PDFContext, PDFDict, PDFDocument, PDFName, PDFNumber, PDFObject, PDFRawStream, PDFRef } from 'pdf-lib';
import { CoreError, PdfStructureError } from './errors.ts';
import { ObjectCursor, parseIndirectObjectBody, unreadableObject } from './object_cursor.ts';
import { decodedObjectStream, type DecodedStreams } from './object_reader.ts';
import { ObjectParser, type ScannedStream, type StreamLengths } from './object_parser.ts';
import { parseFaultOf } from './own_words.ts';
import {
  DocumentParserBase,
  documentOver,
  entriesOf,
  keywordCodes,
  setStreamContents,
} from './pdf_lib_fence/pdf_internals.ts';
import { ReadBudget } from './read_budget.ts';

const TYPE = PDFName.of('Type');
const OBJ_STM = PDFName.of('ObjStm');
const XREF = PDFName.of('XRef');
const FIRST = PDFName.of('First');
const N = PDFName.of('N');

/**
 * Takes each object the reading finds in place of the model. `transcode` is offered the
 * body of each object of the file first (`start`: where its header starts, `body`: where
 * its body does) and answers where the body's reading ends, or -1 to have it read and given
 * to `keep`; `offset` is where the object was read: its header's offset in the file or, for
 * an object stream's object, its offset in the decoded data (`data`), `index` its place in
 * the stream's header.
 */
export interface ObjectKeeper {
  transcode(ref: PDFRef, start: number, body: number): number;
  /** As `transcode`, for the object at `offset` of an object stream's decoded `data`. */
  transcodeIn(ref: PDFRef, data: Uint8Array, offset: number, index: number): number;
  keep(ref: PDFRef, object: PDFObject, offset: number, data?: Uint8Array, index?: number): void;
}

/**
 * Thrown when a reading for an `ObjectKeeper` meets what only the loaded model answers
 * (a stream's /Type or /Length named by a reference to an object read later): the caller
 * reads the file into the model instead.
 */
export class NeedsTheModel extends Error {}

const PRINTABLE_FIRST = 0x20;
const PRINTABLE_LAST = 0x7e;
const DIGIT_FIRST = 0x30;
const DIGIT_LAST = 0x39;
const SECTION_KEYWORDS = ['xref', 'trailer', 'startxref'].map(keywordCodes);
const SECTION_STARTS = new Uint8Array(256);
for (const keyword of SECTION_KEYWORDS) SECTION_STARTS[keyword[0]!] = 1;

// pdf-lib's document parser (header, tables, trailers, the walk from object to object)
// with the reading of objects, keywords and numbers done by the core's object parser, and
// three of its private steps replaced. Their names are pdf-lib's (parseIndirectObjects,
// tryToParseInvalidIndirectObject, skipJibberish); the tests of this module prove they
// are still called. Both parsers keep one position: pdf-lib's byte cursor's, which each
// step here reads before and sets after.
class BoundedParser extends DocumentParserBase {
  private readonly budget: ReadBudget;
  private readonly reader: ObjectParser;
  private readonly scanned: ScannedStream[] = [];
  private fatal: Error | undefined;

  private readonly decoded: DecodedStreams;

  constructor(
    bytes: Uint8Array,
    lengths: StreamLengths,
    decoded: DecodedStreams,
    private readonly keeper?: ObjectKeeper,
  ) {
    // Every object at once (no yielding), and an object that does not parse
    // is an error rather than a placeholder.
    super(bytes, Infinity, true, false);
    this.budget = new ReadBudget(bytes.length);
    this.reader = new ObjectParser(bytes, this.context, lengths, (stream) => this.scanned.push(stream));
    this.decoded = decoded;
  }

  private at(): ObjectParser {
    this.reader.pos = this.bytes.offset();
    return this.reader;
  }

  private leave<T>(result: T): T {
    this.bytes.moveTo(this.reader.pos);
    return result;
  }

  skipWhitespaceAndComments(): void {
    this.at().skipWhitespaceAndComments();
    this.leave(undefined);
  }

  matchKeyword(keyword: number[]): boolean {
    return this.leave(this.at().matchKeyword(keyword));
  }

  parseRawInt(): number {
    return this.leave(this.at().parseRawInt());
  }

  parseObject(): PDFObject {
    return this.leave(this.at().parseObject());
  }

  parseDict(): PDFDict {
    return this.leave(this.at().parseDict());
  }

  parseIndirectObjectHeader(): PDFRef {
    return this.leave(this.at().parseIndirectObjectHeader());
  }

  /**
   * Gives each scanned stream whose indirect /Length was not known in
   * advance the data that length, as loaded, says, when it leads to the same
   * end keyword the scan stopped at; only the end-of-line guess can differ.
   */
  settleScannedStreams(): void {
    const { reader } = this;
    if (this.keeper !== undefined && this.scanned.length > 0) throw new NeedsTheModel();
    for (const { stream, start, after, length } of this.scanned) {
      const value = this.context.lookup(length);
      if (!(value instanceof PDFNumber)) continue;
      const declared = value.asNumber();
      if (reader.lengthLeadsToEnd(start, declared) && reader.pos === after) {
        setStreamContents(stream, reader.bytes.subarray(start, start + declared));
      }
    }
  }

  // pdf-lib's walk from object to object, without waiting on a promise per object (it
  // never yields here: every object is read at once).
  async parseIndirectObjects(): Promise<void> {
    const reader = this.at();
    const { bytes } = reader;
    reader.skipWhitespaceAndComments();
    while (!reader.done() && bytes[reader.pos] >= DIGIT_FIRST && bytes[reader.pos] <= DIGIT_LAST) {
      this.parseIndirectObject(reader);
      reader.skipWhitespaceAndComments();
      this.skipJibberishAt(reader);
    }
    this.leave(undefined);
  }

  private parseIndirectObject(reader: ObjectParser): void {
    const start = reader.pos;
    let ref: PDFRef | undefined;
    let object: PDFObject;
    try {
      ref = reader.parseIndirectObjectHeader();
      const end = this.keeper === undefined ? -1 : this.keeper.transcode(ref, start, reader.pos);
      if (end >= 0) {
        reader.pos = end;
        return;
      }
      object = parseIndirectObjectBody(reader);
    } catch (error) {
      // pdf-lib answers a failed object with a text of its own (tryToParseInvalidIndirectObject);
      // the sentence of ours is kept for it.
      this.fatal = error instanceof CoreError ? error : unreadableObject(error, start, ref);
      throw this.fatal;
    }

    const type = object instanceof PDFRawStream ? this.typeOf(object.dict) : undefined;
    if (type === OBJ_STM) {
      this.guarded(() => this.parseObjectStream(object as PDFRawStream, start), ref, start);
    } else if (type === XREF) {
      // pdf-lib keeps only the trailer entries of a cross-reference stream;
      // its entries were read and dropped, so they are not read at all.
      const { dict } = object as PDFRawStream;
      this.context.trailerInfo = {
        Root: dict.get(PDFName.of('Root')),
        Encrypt: dict.get(PDFName.of('Encrypt')),
        Info: dict.get(PDFName.of('Info')),
        ID: dict.get(PDFName.of('ID')),
      };
    } else if (this.keeper !== undefined) {
      this.keeper.keep(ref, object, start);
    } else {
      this.context.assign(ref, object);
    }
  }

  // The stream's /Type as pdf-lib's dict.lookup reads it, without the argument arrays that
  // lookup builds at every call (every content stream of a long document is asked).
  private typeOf(dict: PDFDict): PDFObject | undefined {
    const type = entriesOf(dict).get(TYPE);
    if (type instanceof PDFRef && this.keeper !== undefined) throw new NeedsTheModel();
    return type instanceof PDFRef ? this.context.lookup(type) : type;
  }

  // pdf-lib calls this after a failed object: the loader refuses the file with the
  // sentence that parseIndirectObject kept.
  tryToParseInvalidIndirectObject(): PDFRef {
    throw this.fatal ?? new PdfStructureError(`the PDF cannot be read at byte ${this.bytes.offset()}`);
  }

  skipJibberish(): void {
    this.skipJibberishAt(this.at());
    this.leave(undefined);
  }

  // pdf-lib's search for the next object, section or trailer, with the work
  // of every failed look charged to the budget.
  private skipJibberishAt(reader: ObjectParser): void {
    const { bytes } = reader;
    reader.skipWhitespaceAndComments();
    while (!reader.done()) {
      const initial = reader.pos;
      const byte = bytes[initial];
      if (byte >= PRINTABLE_FIRST && byte <= PRINTABLE_LAST) {
        // The keywords are tried only where one could start: after every object the next
        // one's header stands here.
        if (SECTION_STARTS[byte] === 1 && SECTION_KEYWORDS.some((keyword) => reader.matchKeyword(keyword))) {
          reader.pos = initial;
          return;
        }
        if (reader.maybeIndirectObjectHeader() !== undefined) {
          reader.pos = initial;
          return;
        }
        this.budget.skipping(reader.pos - initial + 1, initial);
        reader.pos = initial;
      }
      reader.pos++;
    }
  }

  private guarded<T>(step: () => T, ref: PDFRef, start: number): T {
    try {
      return step();
    } catch (error) {
      this.fatal =
        error instanceof CoreError
          ? error
          : new PdfStructureError(
              `object stream ${ref} at byte ${start} cannot be read: ${parseFaultOf(error)}`,
              {
                offset: start,
                object: ref.toString(),
              },
              { cause: error },
            );
      throw this.fatal;
    }
  }

  // As pdf-lib's object-stream parser: the /N header pairs, then each object
  // at /First plus its offset, under generation 0; the parsing is charged.
  private parseObjectStream(stream: PDFRawStream, start: number): void {
    const data = decodedObjectStream(this.decoded, this.budget, stream, start);
    const first = stream.dict.lookup(FIRST, PDFNumber).asNumber();
    const count = stream.dict.lookup(N, PDFNumber).asNumber();
    const cursor = ObjectCursor.over(data, this.context);
    // Numbers and offsets side by side: a pair each made garbage of every object.
    const pairs: number[] = [];
    for (let i = 0; i < count; i++) {
      cursor.skipWhitespaceAndComments();
      pairs.push(cursor.parseRawInt());
      cursor.skipWhitespaceAndComments();
      pairs.push(cursor.parseRawInt());
    }
    for (let i = 0; i < pairs.length; i += 2) {
      const number = pairs[i]!;
      const offset = pairs[i + 1]!;
      const end =
        this.keeper === undefined ? -1 : this.keeper.transcodeIn(PDFRef.of(number, 0), data, first + offset, i >> 1);
      if (end >= 0) {
        this.budget.parsed(end - first - offset, start);
        continue;
      }
      cursor.moveTo(first + offset);
      const object = cursor.parseObject();
      this.budget.parsed(cursor.offset() - first - offset, start);
      if (this.keeper !== undefined) this.keeper.keep(PDFRef.of(number, 0), object, first + offset, data, i >> 1);
      else this.context.assign(PDFRef.of(number, 0), object);
    }
  }
}

/**
 * Loads a PDF into pdf-lib's model as `PDFDocument.load` does with
 * `updateMetadata` false and `throwOnInvalidObject` true (encryption is
 * refused with pdf-lib's own error), reading front to back with pdf-lib's
 * document parser and the core's object parser, but with work bounded by the file's size: cross-reference stream
 * entries are not expanded, and decoding, object streams and the search
 * between objects are bounded by a `ReadBudget`. Each stream holds the data
 * its /Length says whenever that length leads to the end keyword: an
 * indirect one as `lengths` gives it or, when `lengths` does not know it, as
 * the loaded document holds it. Object streams already decoded for the same
 * bytes (`decoded`) are not decoded again.
 */
export async function parsePdfDocument(
  bytes: Uint8Array,
  lengths: StreamLengths,
  decoded: DecodedStreams = new Map(),
): Promise<PDFDocument> {
  const parser = new BoundedParser(bytes, lengths, decoded);
  const context = await parser.parseDocument();
  parser.settleScannedStreams();
  return documentOver(context);
}

/**
 * The same reading as `parsePdfDocument`, each object offered to `keeper` instead of being
 * kept in the model: resolves to the document's context, holding its trailer but no
 * object. Throws `NeedsTheModel` where the reading needs objects read before.
 */
export async function readObjectsInto(
  keeper: ObjectKeeper,
  bytes: Uint8Array,
  lengths: StreamLengths,
  decoded: DecodedStreams = new Map(),
): Promise<PDFContext> {
  const parser = new BoundedParser(bytes, lengths, decoded, keeper);
  const context = await parser.parseDocument();
  parser.settleScannedStreams();
  return context;
}
