// The writer of the signing core's full saves: pdf-lib's layout (classic table, objects in
// number order) written by object_writer.ts, remembering where it put each object, and
// copying, on a later save of the same document, every object that still holds what it
// held then from the earlier save's bytes instead of serialising it again. Signing an
// unsigned file changes a handful of objects of a model that was just saved in full for
// the page to show; serialising the thousands of others again cost as much as the first
// save. Such a save looks only at the objects handed out since the first (view_objects.ts),
// writes straight into the finished array, and takes its table's rows from the first
// save's table (table_over_earlier.ts). The bytes written are the ones pdf-lib's save
// would write.

import {
  PDFArray,
  PDFBool,
  PDFContext,
  PDFDict,
  PDFDocument,
  PDFHeader,
  PDFHexString,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFObject,
  PDFRawStream,
  PDFRef,
  PDFString,
  PDFTrailer,
  PDFTrailerDict,
} from 'pdf-lib';
import { decimalLength, FileOutput, SMALL_PIECE, TABLE_KEYWORD, TABLE_ROW, tableRowLength } from './object_writer.ts';
import { readOwnTable, tableLengthOver, writeTableOver, type RowRun } from './table_over_earlier.ts';
import { holdsChange } from './change_tracking.ts';
import { listInNumberOrder, setStreamContents, trailerDictOf } from './pdf_lib_fence/pdf_internals.ts';

// What pdf-lib's writer writes before the first object: its header and a blank line.
export const HEADER = (() => {
  const header = PDFHeader.forVersion(1, 7);
  const bytes = new Uint8Array(header.sizeInBytes());
  header.copyBytesInto(bytes, 0);
  return `${String.fromCharCode(...bytes)}\n\n`;
})();
const LF = 0x0a;
const SPACE = 0x20;

/**
 * Where each object's serialisation lies in a saved file, and the object it was, by the
 * object's place in the save (number order): arrays side by side, not an object and a map
 * entry per object, since a large document holds tens of thousands.
 */
export interface Spans {
  refs: PDFRef[];
  /** Absent for an object never built: it still holds what the save wrote. */
  objects: (PDFObject | undefined)[];
  /** Where its header ("12 0 obj") starts. */
  head: number[];
  /** Where its own bytes end. */
  end: number[];
  /** Just after its end keyword and the blank line after it. */
  tail: number[];
}

/** A file written by `writeDocument` with the place of each object in it. */
export interface SavedLayout {
  bytes: Uint8Array;
  spans: Spans;
  /**
   * What changed in the document since the save (view_objects.ts); absent, every object of
   * the document is listed and compared with the save.
   */
  listing?: () => SinceSave;
  /**
   * The objects this save serialised rather than copied, each from its header to the blank
   * line after its end keyword (`spanIn`).
   */
  written?: Written;
}

interface Written {
  refs: PDFRef[];
  start: number[];
  end: number[];
}

/**
 * Where `ref` was serialised in `layout`, when it notes so; objects added last are found
 * first.
 */
export function spanIn(layout: SavedLayout, ref: PDFRef): { start: number; end: number } | undefined {
  const { written } = layout;
  if (written === undefined) return undefined;
  for (let i = written.refs.length - 1; i >= 0; i--)
    if (written.refs[i] === ref) return { start: written.start[i]!, end: written.end[i]! };
  return undefined;
}

/**
 * The objects of a document that may differ from a save of it: the others still hold what
 * the save wrote. Places are those of the save's `Spans`, ascending.
 */
export interface SinceSave {
  /** The saved objects handed out since the save (and so maybe changed). */
  places: Int32Array;
  /** The object at each of `places` now. */
  objects: (PDFObject | undefined)[];
  /** The saved objects the document no longer holds. */
  deleted: Int32Array;
  /** The objects added since, in number order, and the object of each. */
  added: PDFRef[];
  addedObjects: PDFObject[];
}

/** An earlier save of the same document and the dictionaries and arrays changed since. */
export interface EarlierSave {
  layout: SavedLayout;
  changed: ReadonlySet<PDFDict | PDFArray>;
}

const STREAM_END = '\nendstream'.length;

/**
 * Points each written stream at its data in the saved bytes, which hold the same data, so
 * that the document no longer keeps the file it was read from in memory.
 */
export function readStreamsFromSave(layout: SavedLayout): void {
  const { objects, end } = layout.spans;
  for (let i = 0; i < objects.length; i++) {
    const object = objects[i];
    if (!(object instanceof PDFRawStream)) continue;
    const dataEnd = end[i]! - STREAM_END;
    setStreamContents(object, layout.bytes.subarray(dataEnd - object.contents.length, dataEnd));
  }
}

/**
 * Writes the document's objects as pdf-lib's save does once it has flushed (which the
 * caller has done), noting each object's place: the header, each object in number order,
 * a classic table and the trailer, the same bytes pdf-lib's writer writes. With an earlier
 * save, an object that is the same object as then and holds no dictionary or array changed
 * since is copied from that save's bytes.
 */
export async function writeDocument(pdf: PDFDocument, earlier?: EarlierSave): Promise<SavedLayout> {
  const context = pdf.context;
  const since = earlier?.layout.listing?.();
  if (since !== undefined) return writeOverEarlier(context, earlier!, since);
  const { refs, objects } = listInNumberOrder(context);
  // A save over an earlier one writes the signed file, which is never saved in full again:
  // its places are not noted. A first save writes every object, in the order listed.
  const first = earlier === undefined;
  const spans: Spans = { refs: first ? refs : [], objects: first ? objects : [], head: [], end: [], tail: [] };
  const written: Written = { refs: [], start: [], end: [] };
  // Both saves list their objects in number order: the earlier save's place of an object
  // is found by walking its list alongside, not by a lookup.
  const before = earlier?.layout.spans;
  let at = 0;
  const offsets: number[] = [];
  const out = new FileOutput(textExpected(objects, earlier !== undefined));
  out.text(HEADER);
  // Objects kept from the earlier save that lie one after the other there, headers and
  // end keywords included, are copied as one piece.
  let runStart = -1;
  let runEnd = -1;
  const copyRun = () => {
    if (runStart >= 0) out.piece(earlier!.layout.bytes.subarray(runStart, runEnd));
    runStart = -1;
  };
  for (let i = 0; i < refs.length; i++) {
    const ref = refs[i]!;
    const object = objects[i]!;
    if (before !== undefined) {
      while (at < before.refs.length && before.refs[at]!.objectNumber < ref.objectNumber) at++;
      while (at < before.refs.length && before.refs[at]!.objectNumber === ref.objectNumber && before.refs[at] !== ref)
        at++;
      if (before.refs[at] === ref && stillAsSaved(object, before.objects[at], earlier!.changed)) {
        const head = before.head[at]!;
        if (runStart < 0 || runEnd !== head) {
          copyRun();
          runStart = runEnd = head;
        }
        offsets.push(out.offset + runEnd - runStart);
        runEnd = before.tail[at]!;
        continue;
      }
    }
    copyRun();
    const head = out.offset;
    offsets.push(head);
    beginObject(out, ref);
    out.object(object!);
    const end = out.offset;
    endObject(out);
    if (first) {
      spans.head.push(head);
      spans.end.push(end);
      spans.tail.push(out.offset);
    } else {
      written.refs.push(ref);
      written.start.push(head);
      written.end.push(out.offset);
    }
  }
  copyRun();
  writeTableAndTrailer(out, context, refs, offsets);
  return { bytes: out.finish(), spans, written: first ? { refs, start: spans.head, end: spans.tail } : written };
}

/** What pdf-lib's writer writes before an object: its header line. */
export function beginObject(out: FileOutput, ref: PDFRef): void {
  out.decimal(ref.objectNumber);
  out.byte(SPACE);
  out.decimal(ref.generationNumber);
  out.text(' obj\n');
}

/** What pdf-lib's writer writes after an object: its end keyword and a blank line. */
export function endObject(out: FileOutput): void {
  out.text('\nendobj\n\n');
}

/** The end of a file whose objects `refs` stand at `offsets`: the table, at `tableOffset`, and the trailer. */
export function writeTableAndTrailer(
  out: FileOutput,
  context: PDFContext,
  refs: PDFRef[],
  offsets: ArrayLike<number>,
  tableOffset = out.offset,
): void {
  writeFileEnd(out, refs, offsets, trailerOf(context, tableOffset));
}

// The trailer dictionary and the trailer naming the table, each of which knows its size.
interface Trailer {
  dict: PDFTrailerDict;
  last: PDFTrailer;
}
function trailerOf(context: PDFContext, tableOffset: number): Trailer {
  return {
    dict: PDFTrailerDict.of(trailerDictOf(context)),
    last: PDFTrailer.forLastCrossRefSectionOffset(tableOffset),
  };
}

function writeFileEnd(out: FileOutput, refs: PDFRef[], offsets: ArrayLike<number>, trailer: Trailer): void {
  writeTable(out, refs, offsets);
  writeTrailer(out, trailer);
}

// What follows the table.
function writeTrailer(out: FileOutput, trailer: Trailer): void {
  out.byte(LF);
  out.written(trailer.dict);
  out.text(TRAILER_GAP);
  out.written(trailer.last);
}
const TRAILER_GAP = '\n\n';

/** How many bytes `writeTrailer` writes. */
function trailerLength(trailer: Trailer): number {
  return 1 + trailer.dict.sizeInBytes() + TRAILER_GAP.length + trailer.last.sizeInBytes();
}

/** How many bytes `writeFileEnd` writes (`plainRows` as `tableLength` takes it). */
function fileEndLength(refs: PDFRef[], offsets: ArrayLike<number>, trailer: Trailer, plainRows: boolean): number {
  return tableLength(refs, offsets, plainRows) + trailerLength(trailer);
}

/**
 * The save over an earlier one of a document that knows what changed since (`SinceSave`):
 * only the objects handed out since are looked at, the others copied from the earlier
 * bytes in runs as they lie there. The size of the file is known before it is written, so
 * everything goes straight into the finished array: a buffer of text copied into it again
 * touched twice as much fresh memory, which costs a page fault a page.
 */
function writeOverEarlier(context: PDFContext, earlier: EarlierSave, since: SinceSave): SavedLayout {
  const sparse = writeOverEarlierTable(context, earlier, since);
  if (sparse !== undefined) return sparse;
  const before = earlier.layout.spans;
  const source = earlier.layout.bytes;
  const { places, objects, deleted, added, addedObjects } = since;
  const { changed } = earlier;
  // The objects written anew, one after the other.
  const fresh = new FileOutput(4096);
  // What the file holds after the header, in order: spans of the earlier bytes or of `fresh`.
  const parts: Part[] = [];
  const written: Written = { refs: [], start: [], end: [] };
  const rows = before.refs.length - deleted.length + added.length;
  const refs = new Array<PDFRef>(rows);
  const offsets = new Float64Array(rows);
  let row = 0;
  let at = HEADER.length;
  // Whether every row is plain (`tableLength`): offsets are whole numbers, checked at the end.
  let generationZero = true;
  let runStart = -1;
  let runEnd = -1;
  const endRun = () => {
    if (runStart >= 0) parts.push({ start: runStart, end: runEnd });
    runStart = runEnd = -1;
  };
  const writeFresh = (ref: PDFRef, object: PDFObject) => {
    endRun();
    refs[row] = ref;
    offsets[row++] = at;
    if (ref.generationNumber !== 0) generationZero = false;
    at = appendFresh(fresh, parts, written, ref, object, at);
  };
  let next = 0;
  let nextAdded = 0;
  let nextDeleted = 0;
  for (let i = 0; i < before.refs.length; i++) {
    const ref = before.refs[i]!;
    while (nextAdded < added.length && added[nextAdded]!.objectNumber < ref.objectNumber)
      writeFresh(added[nextAdded]!, addedObjects[nextAdded++]!);
    if (nextDeleted < deleted.length && deleted[nextDeleted] === i) {
      nextDeleted++;
      continue;
    }
    if (next < places.length && places[next] === i) {
      const object = objects[next++];
      if (!stillAsSaved(object, before.objects[i], changed)) {
        // Not absent, or it would still be as saved.
        writeFresh(ref, object!);
        continue;
      }
    }
    const head = before.head[i]!;
    if (head !== runEnd) {
      endRun();
      runStart = head;
    }
    runEnd = before.tail[i]!;
    refs[row] = ref;
    offsets[row++] = at;
    if (ref.generationNumber !== 0) generationZero = false;
    at += runEnd - head;
  }
  while (nextAdded < added.length) writeFresh(added[nextAdded]!, addedObjects[nextAdded++]!);
  endRun();

  const trailer = trailerOf(context, at);
  const out = FileOutput.into(
    new Uint8Array(at + fileEndLength(refs, offsets, trailer, generationZero && at <= MOST_PLAIN_OFFSET)),
  );
  out.text(HEADER);
  writeParts(out, parts, source, fresh);
  writeFileEnd(out, refs, offsets, trailer);
  return { bytes: out.finish(), spans: { refs: [], objects: [], head: [], end: [], tail: [] }, written };
}
const MOST_PLAIN_OFFSET = 0x7fffffff;

/**
 * `writeOverEarlier` when nothing was deleted and the objects added are numbered on from the
 * last one saved, as signing adds them, and the earlier save's table is one the core wrote:
 * the file is planned from the objects handed out alone, each stretch between them copied
 * as one run, and the table made from the earlier one (table_over_earlier.ts). Otherwise
 * undefined.
 */
function writeOverEarlierTable(context: PDFContext, earlier: EarlierSave, since: SinceSave): SavedLayout | undefined {
  const before = earlier.layout.spans;
  const source = earlier.layout.bytes;
  const { places, objects, deleted, added, addedObjects } = since;
  const count = before.refs.length;
  if (deleted.length > 0 || count === 0) return undefined;
  const lastNumber = before.refs[count - 1]!.objectNumber;
  for (let i = 0; i < added.length; i++) if (added[i]!.objectNumber !== lastNumber + 1 + i) return undefined;
  const subsections = readOwnTable(source, before.tail[count - 1]!, count + 1);
  if (subsections === undefined) return undefined;

  const fresh = new FileOutput(4096);
  const parts: Part[] = [];
  const runs: RowRun[] = [];
  const written: Written = { refs: [], start: [], end: [] };
  let at = HEADER.length;
  const writeFresh = (ref: PDFRef, object: PDFObject) => {
    const offset = at;
    at = appendFresh(fresh, parts, written, ref, object, at);
    return offset;
  };
  // The places from `start` to `end` copied as they lie.
  const copy = (start: number, end: number) => {
    if (start === end) return;
    const head = before.head[start]!;
    const tail = before.tail[end - 1]!;
    parts.push({ start: head, end: tail });
    runs.push({ start, end, delta: at - head });
    at += tail - head;
  };
  let next = 0;
  for (let k = 0; k < places.length; k++) {
    const place = places[k]!;
    const object = objects[k];
    if (stillAsSaved(object, before.objects[place], earlier.changed)) continue;
    copy(next, place);
    // Not absent, or it would still be as saved.
    runs.push({ start: place, end: place + 1, delta: 0, offset: writeFresh(before.refs[place]!, object!) });
    next = place + 1;
  }
  copy(next, count);
  const addedAt = added.map((ref, i) => writeFresh(ref, addedObjects[i]!));
  if (!(at < 1e10)) return undefined;

  const trailer = trailerOf(context, at);
  const tableLength = tableLengthOver(subsections, added, addedAt);
  const out = FileOutput.into(new Uint8Array(at + tableLength + trailerLength(trailer)));
  out.text(HEADER);
  writeParts(out, parts, source, fresh);
  writeTableOver(out, source, subsections, runs, (place) => before.refs[place]!.generationNumber, added, addedAt);
  writeTrailer(out, trailer);
  return { bytes: out.finish(), spans: { refs: [], objects: [], head: [], end: [], tail: [] }, written };
}
type Part = { start: number; end: number } | { text: [number, number]; pieces: [number, number] };

/**
 * Serialises `object` into `fresh` as the next part of a file, where it starts at `at`, and
 * notes it as written; returns where it ends.
 */
function appendFresh(
  fresh: FileOutput,
  parts: Part[],
  written: Written,
  ref: PDFRef,
  object: PDFObject,
  at: number,
): number {
  const textStart = fresh.textWritten;
  const piecesStart = fresh.piecesWritten;
  beginObject(fresh, ref);
  fresh.object(object);
  endObject(fresh);
  parts.push({ text: [textStart, fresh.textWritten], pieces: [piecesStart, fresh.piecesWritten] });
  const end = at + fresh.sizeBetween(textStart, piecesStart, fresh.textWritten, fresh.piecesWritten);
  written.refs.push(ref);
  written.start.push(at);
  written.end.push(end);
  return end;
}

// The parts, spans of the earlier bytes or of the objects written anew, one after the other.
function writeParts(out: FileOutput, parts: readonly Part[], earlier: Uint8Array, fresh: FileOutput): void {
  for (const part of parts) {
    if ('start' in part) out.piece(earlier.subarray(part.start, part.end));
    else out.copiedFrom(fresh, part.text[0], part.pieces[0], part.text[1], part.pieces[1]);
  }
}

/**
 * About the text a save writes, a little more rather than less: a header and a table row
 * for each object and, in a first save, about a hundred bytes of its own and the small
 * stream data copied into the text. A save over an earlier one copies most objects as
 * pieces.
 */
function textExpected(objects: readonly (PDFObject | undefined)[], overEarlier: boolean): number {
  const perObject = TABLE_ROW_AND_HEADER + (overEarlier ? 0 : DICTIONARY_GUESS);
  let expected = objects.length * perObject;
  if (overEarlier) return expected;
  for (let i = 0; i < objects.length; i++) {
    const object = objects[i];
    if (object instanceof PDFRawStream && object.contents.length <= SMALL_PIECE) expected += object.contents.length;
  }
  return expected;
}
const TABLE_ROW_AND_HEADER = 40;
const DICTIONARY_GUESS = 100;

/**
 * pdf-lib's classic table for objects written at `offsets`: the free head 0 65535, then
 * one subsection for each run of object numbers that does not skip a number.
 */
function writeTable(out: FileOutput, refs: PDFRef[], offsets: ArrayLike<number>): void {
  out.text(TABLE_KEYWORD);
  eachSubsection(refs, (first, count, row) => {
    out.decimal(first);
    out.byte(SPACE);
    out.decimal(count);
    out.byte(LF);
    for (let end = row + count; row < end; row++) {
      if (row === 0) out.text(FREE_HEAD);
      else out.tableRow(offsets[row - 1]!, refs[row - 1]!.generationNumber);
    }
  });
}

/**
 * How many bytes `writeTable` writes; `plainRows` when every offset is a whole number below
 * 2^31 and every generation 0, which the caller may know without a loop of its own.
 */
function tableLength(refs: PDFRef[], offsets: ArrayLike<number>, plainRows = false): number {
  let length = TABLE_KEYWORD.length + FREE_HEAD.length;
  eachSubsection(refs, (first, count) => {
    length += decimalLength(first) + 1 + decimalLength(count) + 1;
  });
  if (plainRows) return length + TABLE_ROW * refs.length;
  for (let i = 0; i < refs.length; i++) length += tableRowLength(offsets[i]!, refs[i]!.generationNumber);
  return length;
}
const FREE_HEAD = '0000000000 65535 f \n';

/**
 * The subsections of the table of `refs`: the first object number and the count of each,
 * and its first row (row 0 is the free head, row i the object refs[i - 1]).
 */
function eachSubsection(refs: PDFRef[], visit: (first: number, count: number, row: number) => void): void {
  const rows = refs.length + 1;
  let first = 0;
  let firstNumber = 0;
  let previous = 0;
  for (let row = 1; row < rows; row++) {
    const number = refs[row - 1]!.objectNumber;
    if (!(number - previous <= 1)) {
      visit(firstNumber, row - first, first);
      first = row;
      firstNumber = number;
    }
    previous = number;
  }
  visit(firstNumber, rows - first, first);
}

// Objects whose bytes follow from their contents alone: a stream pdf-lib builds from
// operators or encodes itself can change without any dictionary changing.
function keepsItsBytes(object: PDFObject): boolean {
  return (
    object instanceof PDFDict ||
    object instanceof PDFArray ||
    object instanceof PDFRawStream ||
    object instanceof PDFNumber ||
    object instanceof PDFName ||
    object instanceof PDFString ||
    object instanceof PDFHexString ||
    object instanceof PDFRef ||
    object instanceof PDFBool ||
    object === PDFNull
  );
}

/**
 * Whether `now`, the object under a reference the earlier save wrote as `saved`, still
 * holds the bytes written then: absent (never built since), or the same object, whose
 * bytes follow from its contents, holding no dictionary or array changed since (as itself,
 * as a stream's dictionary, or written inside it). A dictionary can be written inside
 * several objects (pdf-lib copies inherited page resources into the page as the same
 * dictionary), so each object is searched.
 */
function stillAsSaved(
  now: PDFObject | undefined,
  saved: PDFObject | undefined,
  changed: ReadonlySet<PDFDict | PDFArray>,
): boolean {
  return now === undefined || (saved === now && keepsItsBytes(now) && !holdsChange(now, changed));
}
