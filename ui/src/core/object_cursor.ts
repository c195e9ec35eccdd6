// The core's object parser as a cursor over a byte array, with the pieces of pdf-lib's
// document parser that read tables and indirect-object headers. A stream is read by its
// /Length, direct or indirect, whenever that length leads to the end keyword (see
// object_parser.ts).

import { PDFContext, PDFDict, PDFName, PDFNull, PDFObject, PDFRef } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { NO_LENGTHS, ObjectParser, type StreamLengths } from './object_parser.ts';
import { parseFaultOf } from './own_words.ts';
import { documentParser, keywordCodes, objectParserOver, subsectionsOf } from './pdf_lib_fence/pdf_internals.ts';

export { NO_LENGTHS, type ScannedStream, type StreamLengths } from './object_parser.ts';

/** One row of a classic cross-reference table, in the order read. */
export interface TableRow {
  objectNumber: number;
  generation: number;
  offset: number;
  inUse: boolean;
}

// Keywords as byte codes, made once: one is matched after every object read.
const KEYWORDS = new Map<string, number[]>();
const ENDOBJ = keywordCodes('endobj');

/**
 * The object parser over a byte array, with the pieces of pdf-lib's document parser that
 * read tables and indirect-object headers. Objects it parses belong to `context`, which
 * nothing is registered into by the cursor. A stream is read by its /Length, an indirect
 * one through `lengths`.
 */
export class ObjectCursor {
  private readonly parser: ObjectParser;

  private constructor(parser: ObjectParser) {
    this.parser = parser;
  }

  static over(bytes: Uint8Array, context: PDFContext, lengths: StreamLengths = NO_LENGTHS): ObjectCursor {
    return new ObjectCursor(new ObjectParser(bytes, context, lengths));
  }

  moveTo(offset: number): void {
    this.parser.pos = offset;
  }

  offset(): number {
    return this.parser.pos;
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

  /** See `ObjectParser.skimDict`. */
  skimDict(wanted: ReadonlySet<PDFName>): Map<PDFName, PDFObject> | undefined {
    return this.parser.skimDict(wanted);
  }

  /**
   * After whitespace and comments, the number that comes next, or undefined
   * when anything else does; nothing but a number (or a reference) is parsed.
   */
  readNumber(): number | undefined {
    return this.parser.readNumber();
  }

  /** Whitespace and comments, two unsigned integers and "obj". */
  parseIndirectObjectHeader(): PDFRef {
    return this.parser.parseIndirectObjectHeader();
  }

  /**
   * A classic table ("xref" and its rows) when one starts here, else undefined: read by
   * pdf-lib's own table reader, which the core's quicker one gives way to when unsure.
   */
  maybeReadClassicTable(): TableRow[] | undefined {
    const theirs = objectParserOver(this.parser.bytes, this.parser.context);
    theirs.bytes.moveTo(this.parser.pos);
    const section = documentParser.maybeParseCrossRefSection.call(theirs);
    this.parser.pos = theirs.bytes.offset();
    if (!section) return undefined;
    const subsections = subsectionsOf(section);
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

// ---- indirect objects -------------------------------------------------------

/**
 * The object after an indirect object's header, and the "endobj" after it when present.
 * An empty object ("13 0 obj endobj", written by some producers) is null, as readers take it.
 */
export function parseIndirectObjectBody(parser: ObjectParser | ObjectCursor): PDFObject {
  parser.skipWhitespaceAndComments();
  if (matchEndobj(parser)) return PDFNull;
  const object = parser.parseObject();
  parser.skipWhitespaceAndComments();
  matchEndobj(parser);
  return object;
}

function matchEndobj(parser: ObjectParser | ObjectCursor): boolean {
  return parser instanceof ObjectCursor ? parser.matchKeyword('endobj') : parser.matchKeyword(ENDOBJ);
}

/** The refusal for an object whose header (or body, once `ref` is known) does not parse. */
export function unreadableObject(error: unknown, start: number, ref: PDFRef | undefined): PdfStructureError {
  const where = { offset: start, object: ref?.toString() };
  if (ref === undefined) {
    return new PdfStructureError(
      `the PDF has bytes at ${start} that start neither an object nor a cross-reference section`,
      where,
      {
        cause: error,
      },
    );
  }
  return new PdfStructureError(`object ${ref} at byte ${start} cannot be read: ${parseFaultOf(error)}`, where, {
    cause: error,
  });
}
