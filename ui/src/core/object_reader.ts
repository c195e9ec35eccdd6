// Reading one object where the cross-reference sections say it stands: at a
// byte offset of the file, or at an index of an object stream.

import { PDFContext, PDFObject, PDFRef } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { ReadBudget, ObjectCursor } from './pdf_internals.ts';
import { isStreamOfType, requiredNumber } from './pdf_values.ts';
import type { XrefEntry } from './xref_reader.ts';

/**
 * One file being read: its bytes, a cursor over them, the empty context the
 * parsed objects belong to (nothing is registered, so references are never
 * resolved) and the budget for the work of reading it.
 */
export interface PdfFile {
  readonly bytes: Uint8Array;
  readonly context: PDFContext;
  readonly cursor: ObjectCursor;
  readonly budget: ReadBudget;
}

export function openPdfFile(bytes: Uint8Array): PdfFile {
  const context = PDFContext.create();
  return { bytes, context, cursor: ObjectCursor.over(bytes, context), budget: new ReadBudget(bytes.length) };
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
  const named = expected ? expected.toString() : 'null';
  const where = { offset, object: expected?.toString() };
  const lead = `the cross-reference table puts object ${named} at byte ${offset}`;
  if (!isInside(offset, file.bytes.length)) {
    throw new PdfStructureError(`${lead}, outside the PDF's ${file.bytes.length} bytes`, where);
  }
  const { cursor } = file;
  cursor.moveTo(offset);
  let found: PDFRef;
  try {
    found = cursor.parseIndirectObjectHeader();
  } catch (error) {
    throw new PdfStructureError(`${lead}, where no object starts: ${(error as Error).message}`, where);
  }
  if (expected && found !== expected) {
    throw new PdfStructureError(`${lead}, where object ${found} starts`, where);
  }
  cursor.skipWhitespaceAndComments();
  const object = cursor.parseObject();
  file.budget.parsed(cursor.offset() - offset, offset);
  return object;
}

/** Number `objectNumber` out of the object stream that its "stream" entry names. */
export function readCompressedObject(
  file: PdfFile,
  entries: Map<number, XrefEntry>,
  entry: Extract<XrefEntry, { type: 'stream' }>,
  objectNumber: number,
  cache: ObjectStreamCache,
): PDFObject {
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
    const data = file.budget.decode(stream, own.offset);
    const cursor = ObjectCursor.over(data, file.context);
    const count = requiredNumber(stream.dict, 'N');
    const first = requiredNumber(stream.dict, 'First');
    const header: ObjectStreamRecord['header'] = [];
    for (let i = 0; i < count; i++) {
      cursor.skipWhitespaceAndComments();
      const number = cursor.parseRawInt();
      cursor.skipWhitespaceAndComments();
      header.push({ objectNumber: number, offset: first + cursor.parseRawInt() });
    }
    record = { offset: own.offset, cursor, header };
    cache.set(entry.stream, record);
  }
  const pair = record.header[entry.index];
  if (!pair || pair.objectNumber !== objectNumber) {
    throw new PdfStructureError(
      `object stream ${entry.stream} holds object ${pair?.objectNumber} at index ${entry.index}, ` +
        `not object ${objectNumber}`,
      { object },
    );
  }
  record.cursor.moveTo(pair.offset);
  const parsed = record.cursor.parseObject();
  file.budget.parsed(record.cursor.offset() - pair.offset, record.offset);
  return parsed;
}
