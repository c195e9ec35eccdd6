// Following a PDF's cross-reference chain as viewers do: from the last
// startxref through every /XRefStm and /Prev, classic tables and
// cross-reference streams alike. Nothing is repaired; the first fault ends
// the reading with one sentence naming its byte offset.

import { PDFArray, PDFDict, PDFName, PDFNumber, PDFObject, PDFRawStream } from 'pdf-lib';
import { bytesToText } from './bytes.ts';
import { readClassicTable } from './classic_table.ts';
import { PdfStructureError, plainDecimal } from './errors.ts';
import { readObjectAt, type PdfFile } from './object_reader.ts';
import { directNumbers, isStreamOfType, optionalValue, requiredNumber, requiredValue } from './pdf_values.ts';
import { undoPngPredictor } from './png_predictor.ts';
import { XrefEntries, type ChainTally, type XrefInfo, type XrefSection } from './xref_types.ts';

export type { ChainTally, XrefEntry, XrefInfo, XrefSection } from './xref_types.ts';

const TAIL = 1024;
/** The largest object number of PDF's documented limits (2^23 − 1). */
export const MAX_OBJECT_NUMBER = 8_388_607;
// "startxref", whitespace (0x09-0x0D, 0x20, 0xA0; not 0x00), then digits.
const STARTXREF = /startxref[\t\n\x0b\x0c\r \xa0]+([0-9]+)/g;

/** The cross-reference chain of the file. */
export function readCrossReferences(file: PdfFile): XrefInfo {
  const { bytes } = file;
  const tail = bytesToText(bytes, Math.max(0, bytes.length - TAIL));
  let newest: number | undefined;
  for (const match of tail.matchAll(STARTXREF)) newest = Number(match[1]);
  if (newest === undefined) {
    throw new PdfStructureError(`the PDF has no startxref in its last ${TAIL} bytes`);
  }

  const queue = [newest];
  const seen = new Set<number>();
  let entries = new XrefEntries();
  const tally: ChainTally = { declaredEntries: 0 };
  let trailer: PDFDict | undefined;
  let usesXrefStream = false;
  const dicts: { dict: PDFDict; isStream: boolean }[] = [];
  // Breadth first: a table, then the stream its /XRefStm names, then its /Prev.
  for (let next = 0; next < queue.length; next++) {
    const offset = queue[next];
    if (seen.has(offset)) {
      throw new PdfStructureError(`the PDF's cross-reference sections loop back to byte ${offset}`, { offset });
    }
    seen.add(offset);
    const section = readXrefSection(file, offset, tally, entries);
    dicts.push({ dict: section.dict, isStream: section.isStream });
    if (trailer === undefined) {
      trailer = section.dict;
      usesXrefStream = section.isStream;
    }
    if (section.entries !== entries) {
      // A classic table was read into the entries; a stream's own are added to them, or
      // are them when they are the first (most files have a single section).
      if (entries.size === 0) entries = section.entries;
      else entries.addMissing(section.entries);
    }
    const owner = { name: `the cross-reference section at byte ${offset}`, offset };
    const xrefStm = optionalValue(section.dict, 'XRefStm', PDFNumber, owner);
    if (xrefStm) queue.push(xrefStm.asNumber());
    const prev = optionalValue(section.dict, 'Prev', PDFNumber, owner);
    if (prev) queue.push(prev.asNumber());
  }

  const newestTrailer = trailer as PDFDict;
  const size = newestTrailer.get(PDFName.of('Size'));
  if (!(size instanceof PDFNumber)) {
    throw new PdfStructureError(`the PDF's newest trailer, at byte ${newest}, has no /Size`, { offset: newest });
  }
  // Every object number below /Size stands for an object or a free entry, and the update
  // writes /Size again: a count no file of this length can hold is not real.
  const count = size.asNumber();
  if (!Number.isInteger(count) || count < 1 || count > bytes.length) {
    throw new PdfStructureError(
      `the PDF's newest trailer, at byte ${newest}, gives /Size ${size}, which a ${bytes.length}-byte PDF cannot hold`,
      { offset: newest },
    );
  }
  // Readers refuse object numbers far beyond the documented limit (poppler from about
  // 10^8), so no section may list one, free or in use.
  let largestListed = 0;
  const numbers = entries.numbers();
  for (let i = 0; i < numbers.length; i++) {
    const number = numbers[i]!;
    if (number > largestListed) largestListed = number;
    if (number <= MAX_OBJECT_NUMBER) continue;
    const type = entries.typeOf(number);
    throw new PdfStructureError(
      `the PDF's cross-reference sections list object ${number}, beyond the largest object number ${MAX_OBJECT_NUMBER}`,
      { offset: newest, object: `${number} ${type === 'offset' ? entries.generationOrIndex(number) : 0} R` },
    );
  }
  // New objects never take a number any section lists, free ones included: an earlier
  // signature's field or value freed by a later update would otherwise be replaced by a
  // new object of generation 0, which the old references then reach. /Size, which covers
  // every listed number in a sound file, decides while it stays within the numbers readers take.
  const largestTaken = count - 1 <= MAX_OBJECT_NUMBER ? Math.max(largestListed, count - 1) : largestListed;
  return {
    offset: newest,
    usesXrefStream,
    size: size.asNumber(),
    root: newestTrailer.get(PDFName.of('Root')),
    trailer: newestTrailer,
    entries,
    largestTaken,
    info: keptEntry(dicts, 'Info'),
    id: keptEntry(dicts, 'ID'),
  };
}

/**
 * The trailer entry `key` as a reader of the file's sections from the oldest to the newest
 * keeps it: a classic trailer that lacks it keeps the older sections' value, a
 * cross-reference stream's dictionary sets it, absent or not. `dicts`: newest first.
 */
function keptEntry(dicts: readonly { dict: PDFDict; isStream: boolean }[], key: string): PDFObject | undefined {
  const name = PDFName.of(key);
  for (const { dict, isStream } of dicts) {
    const value = dict.get(name);
    if (value !== undefined || isStream) return value;
  }
  return undefined;
}

/**
 * The classic table and trailer, or the cross-reference stream, at `offset`. A classic
 * table's entries are merged into `newer` (the entries of a chain's newer sections) as
 * `readClassicTable` does, which is then the section's `entries`.
 */
export function readXrefSection(file: PdfFile, offset: number, tally: ChainTally, newer: XrefEntries): XrefSection {
  const length = file.bytes.length;
  if (!Number.isInteger(offset) || offset < 0 || offset >= length) {
    throw new PdfStructureError(
      Number.isInteger(offset)
        ? `the PDF points to a cross-reference section at byte ${offset}, outside its ${length} bytes`
        : `the PDF points to a cross-reference section at ${offset}, which is no byte offset`,
      { offset: Number.isInteger(offset) ? offset : undefined },
    );
  }
  const { cursor } = file;
  // A classic table of an older section goes straight into the newer sections' entries.
  let table = readClassicTable(file.bytes, offset, newer);
  if (table.kind === 'unsure') {
    cursor.moveTo(offset);
    cursor.skipWhitespaceAndComments();
    const rows = cursor.maybeReadClassicTable()!;
    const entries = new XrefEntries();
    for (const row of rows) {
      if (entries.has(row.objectNumber)) continue;
      if (row.inUse) entries.setOffset(row.objectNumber, row.offset, row.generation);
      else entries.setFree(row.objectNumber);
    }
    table = { kind: 'table', entries, end: cursor.offset() };
  }
  if (table.kind === 'table') {
    cursor.moveTo(table.end);
    cursor.skipWhitespaceAndComments();
    if (!cursor.matchKeyword('trailer')) {
      throw new PdfStructureError(`the cross-reference table at byte ${offset} has no trailer`, { offset });
    }
    cursor.skipWhitespaceAndComments();
    const dict = cursor.parseDict();
    // Sections can nest inside each other's trailer strings; charging each one
    // keeps the chain's reading in proportion to the file's size.
    file.budget.parsed(cursor.offset() - offset, offset);
    return { isStream: false, dict, entries: table.entries as XrefEntries };
  }

  const object = readObjectAt(file, offset);
  if (!isStreamOfType(object, 'XRef')) {
    throw new PdfStructureError(`byte ${offset} holds neither a cross-reference table nor a stream`, { offset });
  }
  return { isStream: true, dict: object.dict, entries: readXrefStreamEntries(file, object, offset, tally) };
}

/** The entries of the cross-reference stream that stands at `offset`. */
export function readXrefStreamEntries(
  file: PdfFile,
  stream: PDFRawStream,
  offset: number,
  tally: ChainTally = { declaredEntries: 0 },
): XrefEntries {
  const { dict } = stream;
  const where = { offset };
  const owner = { name: `the cross-reference stream at byte ${offset}`, offset };
  const widths = directNumbers(requiredValue(dict, 'W', PDFArray, owner), 'W', owner);
  if (widths.length !== 3) {
    throw new PdfStructureError(
      `the cross-reference stream at byte ${offset} has /W of ${widths.length} numbers, not 3`,
      where,
    );
  }
  const size = requiredNumber(dict, 'Size', owner);
  const index = optionalValue(dict, 'Index', PDFArray, owner);
  const ranges: [number, number][] = [];
  if (index) {
    const numbers = directNumbers(index, 'Index', owner);
    for (let i = 0; i + 1 < numbers.length; i += 2) ranges.push([numbers[i]!, numbers[i + 1]!]);
  } else {
    ranges.push([0, size]);
  }
  // Every listed object takes bytes of the file (an entry of width 0 takes
  // none of the stream's data), so a count beyond the file's length is not real.
  const declared = ranges.reduce((sum, [, count]) => sum + Math.max(0, count), 0);
  if (declared > file.bytes.length) {
    throw new PdfStructureError(
      `the cross-reference stream at byte ${offset} lists ${plainDecimal(declared)} objects, ` +
        `more than a ${file.bytes.length}-byte PDF can hold`,
      where,
    );
  }
  // The same holds for the chain: many small streams (entries of width 0
  // take no data; runs of zeros compress to almost nothing) could each list
  // as many entries as the file has bytes.
  tally.declaredEntries += declared;
  if (tally.declaredEntries > file.bytes.length) {
    throw new PdfStructureError(
      `the cross-reference stream at byte ${offset} brings the entries that the PDF's cross-reference ` +
        `streams list to ${tally.declaredEntries}, more than a ${file.bytes.length}-byte PDF can hold`,
      where,
    );
  }

  const entryWidth = widths[0] + widths[1] + widths[2];
  const data = undoPngPredictor(file.budget.decode(stream, offset), dict, entryWidth, offset);
  const entries = new XrefEntries();
  // The bytes each field takes (a width that is not a whole number reads whole bytes).
  const [typeBytes, secondBytes, thirdBytes] = widths.map((width) => (width > 0 ? Math.ceil(width) : 0)) as [
    number,
    number,
    number,
  ];
  let at = 0;
  for (const [first, count] of ranges) {
    entries.reserve(first + count, declared);
    // Counted from 0: past 2^53 an object number plus one is the same
    // number, and with zero-width entries nothing else would end the loop.
    for (let i = 0; i <= count - 1; i++) {
      const number = first + i;
      if (data.length - at < entryWidth) {
        throw new PdfStructureError(
          `the cross-reference stream at byte ${offset} ends before object ${number}'s entry`,
          where,
        );
      }
      const type = widths[0] === 0 ? 1 : field(data, at, typeBytes);
      at += typeBytes;
      const second = field(data, at, secondBytes);
      at += secondBytes;
      const third = field(data, at, thirdBytes);
      at += thirdBytes;
      // A number listed twice takes its first row, as readers do.
      if (entries.has(number)) continue;
      if (type === 1) entries.setOffset(number, second, third);
      else if (type === 2) entries.setStream(number, second, third);
      else entries.setFree(number);
    }
  }
  return entries;
}

/**
 * The big-endian unsigned number of `width` bytes at `at` (0 for none): multiplying keeps
 * 4-byte values at or above 0x80000000 positive, where a shift would turn them negative.
 */
function field(data: Uint8Array, at: number, width: number): number {
  let value = 0;
  for (let i = 0; i < width; i++) value = value * 256 + data[at + i]!;
  return value;
}
