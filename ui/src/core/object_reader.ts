// Reading one object where the cross-reference sections say it stands: at a
// byte offset of the file, or at an index of an object stream.

import { PDFContext, PDFObject, PDFRawStream, PDFRef } from 'pdf-lib';
import { CoreError, PdfStructureError } from './errors.ts';
import { parseFaultOf } from './own_words.ts';
import { NO_LENGTHS, ObjectCursor, parseIndirectObjectBody, type StreamLengths } from './object_cursor.ts';
import { ReadBudget } from './read_budget.ts';
import { isStreamOfType, requiredNumber } from './pdf_values.ts';
import type { XrefEntry } from './xref_types.ts';

/**
 * One file being read: its bytes, a cursor over them, the context the parsed
 * objects belong to (an empty one unless given: nothing is registered, so
 * references are never resolved) and the budget for the work of reading it. The cursor reads an
 * indirect /Length through `lengths`, which knows none until the
 * cross-reference sections have been read.
 */
export interface PdfFile {
  readonly bytes: Uint8Array;
  readonly context: PDFContext;
  readonly cursor: ObjectCursor;
  readonly budget: ReadBudget;
  lengths: StreamLengths;
  /** The object streams decoded so far, by the offset of their object. */
  readonly decoded: DecodedStreams;
}

/** Decoded object streams by the offset of their object, each with the data it was decoded from. */
export type DecodedStreams = Map<number, { raw: Uint8Array; data: Uint8Array }>;

/**
 * The data of the object stream whose object starts at `offset`, decoded once per file:
 * the /ByteRange count, the reading along the chain and the complete reading all need it.
 * A stream is taken from `decoded` only when it is the very same data of the file.
 */
export function decodedObjectStream(
  decoded: DecodedStreams,
  budget: ReadBudget,
  stream: PDFRawStream,
  offset: number,
): Uint8Array {
  const known = decoded.get(offset);
  const raw = stream.contents;
  if (
    known !== undefined &&
    known.raw.buffer === raw.buffer &&
    known.raw.byteOffset === raw.byteOffset &&
    known.raw.length === raw.length
  ) {
    budget.charge(known.data.length, offset);
    return known.data;
  }
  const data = budget.decode(stream, offset);
  decoded.set(offset, { raw, data });
  return data;
}

export function openPdfFile(bytes: Uint8Array, context: PDFContext = PDFContext.create()): PdfFile {
  let lengths = NO_LENGTHS;
  return {
    bytes,
    context,
    cursor: ObjectCursor.over(bytes, context, (ref) => lengths(ref)),
    budget: new ReadBudget(bytes.length),
    decoded: new Map(),
    get lengths() {
      return lengths;
    },
    set lengths(known: StreamLengths) {
      lengths = known;
    },
  };
}

interface ObjectStreamRecord {
  /** Where the object stream stands in the file. */
  offset: number;
  cursor: ObjectCursor;
  header: { objectNumber: number; offset: number }[];
}

/** Object streams already decoded in one check, by object number. */
export type ObjectStreamCache = Map<number, ObjectStreamRecord>;

function isInside(offset: number, length: number): boolean {
  return Number.isInteger(offset) && offset >= 0 && offset < length;
}

/**
 * The object whose header ("12 0 obj") stands at `offset`, after any
 * whitespace and comments; `expected`, when given, is the reference that
 * must stand there. What follows the object is not looked at.
 */
export function readObjectAt(file: PdfFile, offset: number, expected?: PDFRef): PDFObject {
  if (!isInside(offset, file.bytes.length)) {
    if (!Number.isInteger(offset)) {
      throw new PdfStructureError(
        `the cross-reference table puts object ${expected ?? 'a section'} at ${offset}, which is no byte offset`,
        {
          object: expected?.toString(),
        },
      );
    }
    throw placeFault(offset, expected, `outside the PDF's ${file.bytes.length} bytes`);
  }
  const { cursor } = file;
  cursor.moveTo(offset);
  let found: PDFRef;
  try {
    found = cursor.parseIndirectObjectHeader();
  } catch (error) {
    throw placeFault(offset, expected, 'where no object starts', { cause: error });
  }
  if (expected && found !== expected) {
    throw placeFault(offset, expected, `where object ${found} starts`);
  }
  let object: PDFObject;
  try {
    object = parseIndirectObjectBody(cursor);
  } catch (error) {
    if (error instanceof CoreError) throw error;
    throw new PdfStructureError(
      `object ${found} at byte ${offset} cannot be read: ${parseFaultOf(error)}`,
      {
        offset,
        object: found.toString(),
      },
      { cause: error },
    );
  }
  file.budget.parsed(cursor.offset() - offset, offset);
  return object;
}

/**
 * `readObjectAt`'s fault when the object it reads at `offset` is not there: where it was
 * looked for, then what `found` says. A function of its own, so that reading each object
 * of a long document makes no closures for a fault that rarely comes.
 */
function placeFault(
  offset: number,
  expected: PDFRef | undefined,
  found: string,
  options?: { cause: unknown },
): PdfStructureError {
  const lead = expected
    ? `the cross-reference table puts object ${expected} at byte ${offset}`
    : `the PDF points to a cross-reference section at byte ${offset}`;
  const where = { offset, object: expected?.toString() };
  return new PdfStructureError(`${lead}, ${found}`, where, options);
}

/** Number `objectNumber` out of the object stream that its "stream" entry names. */
export function readCompressedObject(
  file: PdfFile,
  entries: ReadonlyMap<number, XrefEntry>,
  entry: Extract<XrefEntry, { type: 'stream' }>,
  objectNumber: number,
  cache: ObjectStreamCache,
): PDFObject {
  const record = seekCompressedObject(file, entries, entry, objectNumber, cache);
  const start = record.cursor.offset();
  let parsed: PDFObject;
  try {
    parsed = record.cursor.parseObject();
  } catch (error) {
    if (error instanceof CoreError) throw error;
    throw new PdfStructureError(
      `object ${objectNumber} 0 R in object stream ${entry.stream} cannot be read: ${parseFaultOf(error)}`,
      { offset: record.offset, object: `${objectNumber} 0 R` },
      { cause: error },
    );
  }
  file.budget.parsed(record.cursor.offset() - start, record.offset);
  return parsed;
}

/** The record of the object stream that holds `objectNumber`, its cursor moved to where the object starts. */
function seekCompressedObject(
  file: PdfFile,
  entries: ReadonlyMap<number, XrefEntry>,
  entry: Extract<XrefEntry, { type: 'stream' }>,
  objectNumber: number,
  cache: ObjectStreamCache,
): ObjectStreamRecord {
  const object = `${objectNumber} 0 R`;
  let record = cache.get(entry.stream);
  if (!record) {
    const own = entries.get(entry.stream);
    if (own?.type !== 'offset') {
      throw new PdfStructureError(
        `object stream ${entry.stream}, which holds object ${objectNumber}, is not in the PDF`,
        { object },
      );
    }
    const stream = readObjectAt(file, own.offset, PDFRef.of(entry.stream, own.generation));
    if (!isStreamOfType(stream, 'ObjStm')) {
      throw new PdfStructureError(
        `object ${entry.stream}, which should hold object ${objectNumber}, is not an object stream`,
        { offset: own.offset, object },
      );
    }
    const data = decodedObjectStream(file.decoded, file.budget, stream, own.offset);
    const cursor = ObjectCursor.over(data, file.context);
    const owner = { name: `object stream ${entry.stream} at byte ${own.offset}`, offset: own.offset, object };
    const count = requiredNumber(stream.dict, 'N', owner);
    const first = requiredNumber(stream.dict, 'First', owner);
    const header: ObjectStreamRecord['header'] = [];
    try {
      for (let i = 0; i < count; i++) {
        cursor.skipWhitespaceAndComments();
        const number = cursor.parseRawInt();
        cursor.skipWhitespaceAndComments();
        header.push({ objectNumber: number, offset: first + cursor.parseRawInt() });
      }
    } catch (error) {
      throw new PdfStructureError(
        `object stream ${entry.stream} at byte ${own.offset} has a header that does not list its ${count} objects`,
        { offset: own.offset, object },
        { cause: error },
      );
    }
    record = { offset: own.offset, cursor, header };
    cache.set(entry.stream, record);
  }
  const pair = record.header[entry.index];
  if (!pair) {
    throw new PdfStructureError(
      `object stream ${entry.stream} holds no object at index ${entry.index}, where object ${objectNumber} should be`,
      { object },
    );
  }
  if (pair.objectNumber !== objectNumber) {
    throw new PdfStructureError(
      `object stream ${entry.stream} holds object ${pair.objectNumber} at index ${entry.index}, ` +
        `not object ${objectNumber}`,
      { object },
    );
  }
  record.cursor.moveTo(pair.offset);
  return record;
}

/**
 * The indirect /Length values of `file`, read where `entries` put the
 * objects they name: a number object at its offset or in its object stream.
 * A length that cannot be read so (another object there, not a number, a
 * length asked for while one is being read) is unknown, and its stream is
 * scanned as pdf-lib does. Reading a length parses an object header and a
 * number and is charged to the file's budget; after a failure no further
 * length is read.
 */
export function indirectLengths(
  file: PdfFile,
  entries: ReadonlyMap<number, XrefEntry>,
  cache: ObjectStreamCache,
): StreamLengths {
  // Its own cursor: a length is looked up in the middle of parsing a stream.
  const cursor = ObjectCursor.over(file.bytes, file.context);
  let reading = false;
  let failed = false;
  const read = (ref: PDFRef): number | undefined => {
    const entry = entries.get(ref.objectNumber);
    if (entry?.type === 'offset' && entry.generation === ref.generationNumber) {
      if (!isInside(entry.offset, file.bytes.length)) return undefined;
      cursor.moveTo(entry.offset);
      const found = cursor.parseIndirectObjectHeader();
      const value = found === ref ? cursor.readNumber() : undefined;
      file.budget.parsed(cursor.offset() - entry.offset, entry.offset);
      return value;
    }
    if (entry?.type === 'stream' && ref.generationNumber === 0) {
      return seekCompressedObject(file, entries, entry, ref.objectNumber, cache).cursor.readNumber();
    }
    return undefined;
  };
  return (ref) => {
    // An object stream read for a length may itself hold a stream.
    if (reading || failed) return undefined;
    reading = true;
    try {
      return read(ref);
    } catch {
      // A listed object that cannot be read fails the check by itself;
      // reading no further lengths after one keeps crafted entries from
      // making the same work (a refused decode, a spent budget) repeat.
      failed = true;
      return undefined;
    } finally {
      reading = false;
    }
  };
}
