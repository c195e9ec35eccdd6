// The loader's parser: pdf-lib's own loader expands every cross-reference stream by its
// declared counts (a 400-byte file declaring ten million entries costs seconds and
// gigabytes), decodes object streams without limit, and can take quadratic time over
// crafted bytes between objects. `parsePdfDocument` reads the same objects with the same
// parser, but skips those expansions (their result was never used) and bounds the rest by
// the file's own size. Streams are read by their /Length as the object cursor reads them.

import { PDFDict, PDFDocument, PDFName, PDFNumber, PDFObject, PDFParser, PDFRawStream, PDFRef } from 'pdf-lib';
import { CoreError, PdfStructureError } from './errors.ts';
import {
  ObjectCursor,
  lengthLeadsToEnd,
  parseDictOrStream,
  parseIndirectObjectBody,
  streamDataAsViews,
  unreadableObject,
  type ScannedStream,
  type StreamLengths,
} from './object_cursor.ts';
import { parseFaultOf } from './own_words.ts';
import { documentParser, keywordCodes, type DocumentConstructor, type LoaderConstructor } from './pdf_internals.ts';
import { ReadBudget } from './read_budget.ts';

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
