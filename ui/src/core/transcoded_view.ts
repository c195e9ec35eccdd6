// The view of an unsigned PDF written without building most of its objects. The complete
// reading built pdf-lib's model of every object (tens of thousands in a long document) only
// for the full save to serialise them; yet the page's view needs objects for just what the
// walk of the page tree and form fields reads. Here each object the transcoder can write
// straight from the file's bytes (object_transcoder.ts) is written so and only its text is
// kept; whatever it declines is read as before and serialised at once. Objects are built
// only when looked up, from where the reading found them and, once the view is written,
// from the view's bytes, which signing copies for every object it does not change. The
// walk of the page tree takes each transcoded page as a glance (its type, /Parent and
// /Annots) that is not kept, so a long document's pages are never built for the view.
//
// Anything unusual is left to the complete reading (`viewFromTranscodedObjects` answers
// undefined): a read that needs objects read before it, a fault of any kind, numbers
// defined in more than one generation or spread far beyond the objects' count, bad
// references, an object 0, a root that is not a catalog, no pages, an encrypted or signed
// file, a file of more than 1 GB, a file whose cross-reference chain cannot be read or lists
// other objects than the reading found.

import { PDFContext, PDFDict, PDFName, PDFObject, PDFRef } from 'pdf-lib';
import { readObjectsInto, type ObjectKeeper } from './bounded_parser.ts';
import { loadAlongChain, type ChainDocument } from './chain_document.ts';
import { holdsChange, recordChanges } from './change_tracking.ts';
import type { CheckedDocument, DocumentWalk } from './document_cache.ts';
import { countSignedFields, isSignatureValue } from './form_fields.ts';
import {
  beginObject,
  endObject,
  HEADER,
  readStreamsFromSave,
  writeTableAndTrailer,
  type SavedLayout,
  type Spans,
} from './layout_writer.ts';
import { ObjectCursor, parseIndirectObjectBody } from './object_cursor.ts';
import { badReferencesRead, ObjectParser, type StreamLengths } from './object_parser.ts';
import { indirectLengths, readObjectAt } from './object_reader.ts';
import { ObjectTranscoder } from './object_transcoder.ts';
import { FileOutput } from './object_writer.ts';
import { writeTrueCounts } from './page_tree.ts';
import { PageGlance, replaceIndirectObjects, documentOver } from './pdf_lib_fence/pdf_internals.ts';
import { isStreamOfType } from './pdf_values.ts';
import { walkDocument } from './prepare_signature.ts';
import { ReadBudget } from './read_budget.ts';
import { isBadReference } from './references.ts';
import { ObjectsSinceSave } from './view_objects.ts';
import { MAX_OBJECT_NUMBER } from './xref_reader.ts';

const TYPE = PDFName.of('Type');
const CATALOG = PDFName.of('Catalog');

const MOST_BYTES = 2 ** 30;
const SPREAD_NUMBERS = 1 << 20;
const TEXT_PER_OBJECT = 160;
const MOST_TEXT_EXPECTED = 32 * 1024 * 1024;

/** Not written from the kept texts: the file is read completely instead. */
class NotKept extends Error {}

// What is noted of each object's text in `KeptTexts`, numbers side by side in one array.
const TEXT_START = 0;
const PIECES_START = 1;
const BODY_END = 2;
const TEXT_END = 3;
const PIECES_END = 4;
const OFFSET = 5;
// A page's glance (object_transcoder.ts): its /Parent and /Annots, -1 for absent.
const GLANCED = 6;
const PARENT = 7;
const ANNOTS = 9;
// For an object stream's object: 1 + the index of the stream's data in `streams`; else 0.
const STREAM = 11;
// For an object stream's object: its place in the stream's header.
const INDEX = 12;
const FIELDS = 13;

/**
 * Each object as the full save writes it (header, serialisation, end keyword), in one
 * buffer in reading order, with where it was read; the last definition of a number is the
 * one kept.
 */
class KeptTexts implements ObjectKeeper {
  readonly texts: FileOutput;
  private readonly transcoder: ObjectTranscoder;
  // The transcoder of the object stream whose objects are being read.
  private streamData: Uint8Array | undefined;
  private streamTranscoder: ObjectTranscoder | undefined;
  // Slots by object number, -1 for none: a map of tens of thousands of numbers cost more.
  private slotOf: Int32Array;
  readonly refs: PDFRef[] = [];
  /** `FIELDS` numbers a slot: where its text lies in `texts`, and where it was read. */
  places: Int32Array;
  /** The decoded data of the object streams whose objects were read. */
  readonly streams: Uint8Array[] = [];
  /** The objects read as objects, by slot: the walk reads them rather than read them again. */
  readonly built = new Map<number, PDFObject>();
  largest = 0;
  // The last glance of a page without /Annots, with its /Parent.
  private lastGlance: PageGlance | undefined;

  /** `objects`: about how many objects the file holds, so that `places` is made once. */
  constructor(bytes: Uint8Array, lengths: StreamLengths, objects: number) {
    // About the text the file's objects make, so that the buffer is made once: fresh memory
    // costs a page fault at its first touch, and growing copies it all again.
    // Objects packed in object streams take more room written out: about this much each.
    // Large files are mostly large streams, which are noted, not copied, and it grows anyway.
    const expected = Math.min(bytes.length + (bytes.length >> 3), MOST_TEXT_EXPECTED);
    this.texts = new FileOutput(Math.max(expected, objects * TEXT_PER_OBJECT));
    // The view's header first: when the objects come in the view's order, the view is
    // written on in this buffer instead of copied out of it (`writeView`).
    this.texts.text(HEADER);
    this.places = new Int32Array(Math.max(objects + 1, 1024) * FIELDS);
    // Numbers mostly run from 1 to about the count of objects.
    this.slotOf = new Int32Array(Math.max(objects + 1, 1024)).fill(-1);
    this.transcoder = new ObjectTranscoder(bytes, lengths, this.texts);
  }

  transcode(ref: PDFRef, start: number, body: number): number {
    return this.transcodeWith(this.transcoder, ref, start, undefined, 0, body);
  }

  transcodeIn(ref: PDFRef, data: Uint8Array, offset: number, index: number): number {
    if (this.streamData !== data) {
      this.streamData = data;
      this.streamTranscoder = new ObjectTranscoder(data, undefined, this.texts);
    }
    return this.transcodeWith(this.streamTranscoder!, ref, offset, data, index, offset);
  }

  // The object transcoded by `transcoder` from `body`, noted as read at `offset` (of `data`
  // when in an object stream, at `index` of its header).
  private transcodeWith(
    transcoder: ObjectTranscoder,
    ref: PDFRef,
    offset: number,
    data: Uint8Array | undefined,
    index: number,
    body: number,
  ): number {
    const { texts } = this;
    const textStart = texts.textWritten;
    const piecesStart = texts.piecesWritten;
    beginObject(texts, ref);
    const end = data === undefined ? transcoder.transcode(body) : transcoder.transcodeValue(body);
    if (end < 0) {
      texts.cutText(textStart);
      return end;
    }
    const at = this.note(ref, offset, data, index, undefined, textStart, piecesStart);
    const { glance } = transcoder;
    if (glance !== undefined) {
      const { places } = this;
      places[at + GLANCED] = 1;
      for (let i = 0; i < 4; i++) places[at + PARENT + i] = glance[i]!;
    }
    return end;
  }

  keep(ref: PDFRef, object: PDFObject, offset: number, data?: Uint8Array, index = 0): void {
    // A signature value anywhere makes the file a signed one, which is checked completely.
    if (object instanceof PDFDict && isSignatureValue(object)) throw new NotKept();
    const { texts } = this;
    const textStart = texts.textWritten;
    const piecesStart = texts.piecesWritten;
    beginObject(texts, ref);
    texts.object(object);
    this.note(ref, offset, data, index, object, textStart, piecesStart);
  }

  // Notes where the object's text lies; returns where its numbers start in `places`.
  private note(
    ref: PDFRef,
    offset: number,
    data: Uint8Array | undefined,
    index: number,
    built: PDFObject | undefined,
    textStart: number,
    piecesStart: number,
  ): number {
    const { objectNumber, generationNumber } = ref;
    if (isBadReference(objectNumber, generationNumber) || objectNumber === 0 || objectNumber > MAX_OBJECT_NUMBER)
      throw new NotKept();
    const { texts } = this;
    const bodyEnd = texts.textWritten;
    endObject(texts);
    if (objectNumber >= this.slotOf.length) {
      // Numbers spread far beyond the objects' count are left to the complete reading.
      if (objectNumber > SPREAD_NUMBERS && objectNumber > 8 * this.refs.length) throw new NotKept();
      const grown = new Int32Array(Math.max(this.slotOf.length * 2, objectNumber + 1)).fill(-1);
      grown.set(this.slotOf);
      this.slotOf = grown;
    }
    let slot = this.slotOf[objectNumber]!;
    const redefined = slot >= 0;
    if (slot < 0) {
      slot = this.refs.length;
      this.slotOf[objectNumber] = slot;
      this.refs.push(ref);
      if ((slot + 1) * FIELDS > this.places.length) {
        const grown = new Int32Array(this.places.length * 2);
        grown.set(this.places);
        this.places = grown;
      }
    } else if (this.refs[slot] !== ref) {
      // Two generations of one number: the complete reading keeps the newest after the walk.
      throw new NotKept();
    }
    const { places } = this;
    const at = slot * FIELDS;
    places[at + TEXT_START] = textStart;
    places[at + PIECES_START] = piecesStart;
    places[at + BODY_END] = bodyEnd;
    places[at + TEXT_END] = texts.textWritten;
    places[at + PIECES_END] = texts.piecesWritten;
    places[at + OFFSET] = offset;
    places[at + GLANCED] = 0;
    // A later definition of the number replaces all of an earlier one.
    if (data !== undefined && this.streams[this.streams.length - 1] !== data) this.streams.push(data);
    places[at + STREAM] = data === undefined ? 0 : this.streams.length;
    places[at + INDEX] = index;
    if (built !== undefined) this.built.set(slot, built);
    else if (redefined) this.built.delete(slot);
    if (objectNumber > this.largest) this.largest = objectNumber;
    return at;
  }

  /**
   * Whether the reading kept what `chain` lists: each kept object whose number the chain
   * lists in use read where the chain puts it (a top-level object at its entry's offset,
   * or after white space there; an object stream's object at its entry's index of the very
   * stream the entry names), and every number listed in use kept, but for object and
   * cross-reference streams, of which the reading keeps no object. Kept objects the chain
   * lists free or not at all are dropped, as the structure check deletes them.
   */
  agreesWith(chain: ChainDocument): boolean {
    const { entries } = chain.xref;
    const { bytes, decoded } = chain.file;
    const { places, refs, slotOf } = this;
    for (let slot = 0; slot < refs.length; slot++) {
      const { objectNumber, generationNumber } = refs[slot]!;
      const at = slot * FIELDS;
      const type = entries.typeOf(objectNumber);
      const stream = places[at + STREAM]!;
      if (type === 'free' || type === undefined) {
        slotOf[objectNumber] = -1;
        continue;
      }
      if (stream === 0) {
        if (type !== 'offset' || entries.generationOrIndex(objectNumber) !== generationNumber) return false;
        if (!onlySpaceBetween(bytes, entries.offsetOrStream(objectNumber), places[at + OFFSET]!)) return false;
      } else {
        if (
          type !== 'stream' ||
          generationNumber !== 0 ||
          entries.generationOrIndex(objectNumber) !== places[at + INDEX]
        )
          return false;
        const holder = entries.offsetOrStream(objectNumber);
        if (
          entries.typeOf(holder) !== 'offset' ||
          decoded.get(entries.offsetOrStream(holder))?.data !== this.streams[stream - 1]
        )
          return false;
      }
    }
    const numbers = entries.numbers();
    for (let i = 0; i < numbers.length; i++) {
      const number = numbers[i]!;
      const type = entries.typeOf(number);
      if (type === 'free' || (number < slotOf.length && slotOf[number]! >= 0)) continue;
      if (type !== 'offset') return false;
      const offset = entries.offsetOrStream(number);
      if (decoded.has(offset)) continue;
      try {
        const object = readObjectAt(chain.file, offset, PDFRef.of(number, entries.generationOrIndex(number)));
        if (!isStreamOfType(object, 'XRef') && !isStreamOfType(object, 'ObjStm')) return false;
      } catch {
        return false;
      }
    }
    return true;
  }

  /** The slots in the order of their objects' numbers. */
  numberOrder(): number[] {
    const { slotOf } = this;
    // Made at its length: growing it copied it again and again.
    const order = new Array<number>(this.refs.length);
    let next = 0;
    for (let number = 0; number <= this.largest; number++) if (slotOf[number]! >= 0) order[next++] = slotOf[number]!;
    // Fewer when objects the chain does not list were dropped.
    order.length = next;
    return order;
  }

  /**
   * The page at `slot` as far as a walk reads it (its /Parent and /Annots), when the
   * transcoder noted so much; the page itself is read when looked up.
   */
  glance(slot: number): PageGlance | undefined {
    const { places } = this;
    const at = slot * FIELDS;
    if (places[at + GLANCED] !== 1) return undefined;
    const parent = places[at + PARENT]! >= 0 ? PDFRef.of(places[at + PARENT]!, places[at + PARENT + 1]!) : undefined;
    const annots = places[at + ANNOTS]! >= 0 ? PDFRef.of(places[at + ANNOTS]!, places[at + ANNOTS + 1]!) : undefined;
    // A glance is only read, never kept or changed: the pages of one parent without
    // /Annots, met one after the other by the walk, share one.
    if (annots === undefined && this.lastGlance !== undefined && this.lastGlance.parent === parent)
      return this.lastGlance;
    const glance = new PageGlance(parent, annots);
    if (annots === undefined) this.lastGlance = glance;
    return glance;
  }
}

/** Whether `bytes` holds only white space from `from` up to `to` (none when they are equal). */
function onlySpaceBetween(bytes: Uint8Array, from: number, to: number): boolean {
  if (!(from <= to) || !Number.isInteger(from)) return false;
  for (let i = from; i < to; i++) {
    const byte = bytes[i];
    if (byte !== 0x20 && byte !== 0x0a && byte !== 0x0d && byte !== 0x09 && byte !== 0x0c && byte !== 0x00)
      return false;
  }
  return true;
}

/** Reads the indirect object whose header starts at an offset of `bytes` into `context`. */
function objectReader(bytes: Uint8Array, context: PDFContext, lengths?: StreamLengths): (offset: number) => PDFObject {
  const reader = new ObjectParser(bytes, context, lengths);
  return (offset) => {
    reader.pos = offset;
    reader.parseIndirectObjectHeader();
    return parseIndirectObjectBody(reader);
  };
}

/** Reads the object at a place of the view from the view's bytes. */
function loadFromView(view: Uint8Array, context: PDFContext, spans: Spans): (index: number) => PDFObject {
  const read = objectReader(view, context);
  return (index) => read(spans.head[index]!);
}

/**
 * The view of `bytes` (an unsigned PDF) as the complete reading and full save write it, and
 * the document kept for signing those bytes, with its page tree and fields walked; or
 * undefined when the file must be read completely (see the top of this module). `chain` is
 * the file's chain when it was read already.
 */
export async function viewFromTranscodedObjects(
  bytes: Uint8Array,
  chain: ChainDocument | undefined,
): Promise<{ bytes: Uint8Array; document: CheckedDocument } | undefined> {
  try {
    return await transcodedView(bytes, chain);
  } catch {
    return undefined;
  }
}

async function transcodedView(
  bytes: Uint8Array,
  read: ChainDocument | undefined,
): Promise<{ bytes: Uint8Array; document: CheckedDocument }> {
  // What the view holds must be what the chain lists: a file without a readable chain is
  // left to the complete reading, which judges it.
  const chain = read ?? loadAlongChain(bytes);
  // Read with a budget of its own, so that a fall-back reads with all of the file's.
  const lengths = indirectLengths(
    { ...chain.file, budget: new ReadBudget(bytes.length) },
    chain.xref.entries,
    new Map(),
  );
  // Places are numbers below 2^31: larger files are read completely.
  if (bytes.length > MOST_BYTES) throw new NotKept();
  const kept = new KeptTexts(bytes, lengths, chain.xref.entries.size);
  const badBefore = badReferencesRead();
  const context = await readObjectsInto(kept, bytes, lengths, chain.file.decoded);
  if (badReferencesRead() !== badBefore) throw new NotKept();
  const { trailerInfo } = context;
  if (trailerInfo.Encrypt !== undefined) throw new NotKept();
  for (const value of [trailerInfo.Root, trailerInfo.Info, trailerInfo.ID]) {
    if (value instanceof PDFRef && isBadReference(value.objectNumber, value.generationNumber)) throw new NotKept();
  }
  // Where the two readings differ, the complete reading and the structure check say how.
  if (String(trailerInfo.Root) !== String(chain.xref.root) || !kept.agreesWith(chain)) throw new NotKept();

  // Number order, as the save lists them.
  const order = kept.numberOrder();
  const refs = order.map((slot) => kept.refs[slot]!);
  const objects = order.map((slot) => kept.built.get(slot));
  const { places } = kept;

  const readFromFile = objectReader(bytes, context, lengths);
  const lazy = new ObjectsSinceSave(refs, objects, [], (index) => {
    const slot = order[index]!;
    const offset = places[slot * FIELDS + OFFSET]!;
    const stream = places[slot * FIELDS + STREAM]!;
    if (stream === 0) return readFromFile(offset);
    const data = kept.streams[stream - 1]!;
    const cursor = ObjectCursor.over(data, context);
    cursor.moveTo(offset);
    return cursor.parseObject();
  });
  lazy.glance = (index) => kept.glance(order[index]!);
  replaceIndirectObjects(context, lazy);
  context.largestObjectNumber = kept.largest;
  // The complete reading looks for another catalog when the root is not one.
  const root = context.lookup(trailerInfo.Root);
  if (!(root instanceof PDFDict && root.lookup(TYPE) === CATALOG)) throw new NotKept();
  const pdf = documentOver(context);

  // The objects the walk or the true counts change are written again; the others as kept.
  const recording = recordChanges();
  let walk: DocumentWalk;
  try {
    walk = walkDocument(pdf);
    if (countSignedFields(pdf, walk.fields, 0) !== 0 || walk.tree.pages.length === 0) throw new NotKept();
    writeTrueCounts(walk.tree);
  } finally {
    recording.stop();
  }
  const rewritten = new Set<PDFRef>();
  if (recording.changed.size > 0) {
    const loaded = lazy.handedOut();
    for (let i = 0; i < loaded.refs.length; i++)
      if (holdsChange(loaded.objects[i], recording.changed)) rewritten.add(loaded.refs[i]!);
  }

  const view = writeView(kept, context, refs, order, objects, rewritten);
  const { spans } = view;

  // From here on, objects are read from the view, which holds what signing copies.
  lazy.load = loadFromView(view.bytes, context, spans);
  // The walk is done: what the reading kept is let go. No function made in this one may
  // outlive it: each would hold all that its functions use, the file and the kept texts
  // among them, while the document is open in the page.
  lazy.glance = undefined;
  const layout: SavedLayout = { bytes: view.bytes, spans, listing: lazy.listing.bind(lazy) };
  readStreamsFromSave(layout);
  return { bytes: view.bytes, document: { pdf, layout, walk, signatureValues: 0 } };
}

/**
 * Whether the kept texts are the view up to its table: the header, then the objects in
 * `order` one after the other, and nothing else (as files written in number order read).
 */
function inViewOrder(places: Int32Array, order: number[], textEnd: number): boolean {
  let next = HEADER.length;
  for (let i = 0; i < order.length; i++) {
    const slot = order[i]! * FIELDS;
    if (places[slot + TEXT_START] !== next || places[slot + PIECES_START] !== 0 || places[slot + PIECES_END] !== 0)
      return false;
    next = places[slot + TEXT_END]!;
  }
  return next === textEnd;
}

/**
 * The view: the header, each object in number order as kept (those in `rewritten`
 * serialised again), the table and the trailer, copied once into the finished file; or,
 * when the kept texts hold the objects in that order and nothing else, the table and the
 * trailer written on after them and the kept buffer the view.
 */
function writeView(
  kept: KeptTexts,
  context: PDFContext,
  refs: PDFRef[],
  order: number[],
  objects: (PDFObject | undefined)[],
  rewritten: ReadonlySet<PDFRef>,
): { bytes: Uint8Array; spans: Spans } {
  const { texts, places } = kept;
  // The objects written again, each in place of its kept text, in an output of their own.
  const again = new FileOutput(1024);
  const againPlaces = new Map<number, number[]>();
  for (let i = 0; i < refs.length; i++) {
    const ref = refs[i]!;
    if (!rewritten.has(ref)) continue;
    const textStart = again.textWritten;
    const piecesStart = again.piecesWritten;
    beginObject(again, ref);
    again.object(objects[i]!);
    const bodyEnd = again.textWritten;
    endObject(again);
    againPlaces.set(i, [textStart, piecesStart, bodyEnd, again.textWritten, again.piecesWritten]);
  }

  // Where each object lands.
  // Made at their length: growing them copied them into fresh memory again and again.
  const count = refs.length;
  const spans: Spans = {
    refs,
    objects,
    head: new Array<number>(count),
    end: new Array<number>(count),
    tail: new Array<number>(count),
  };
  let at = HEADER.length;
  for (let i = 0; i < count; i++) {
    const slot = order[i]! * FIELDS;
    const other = againPlaces.get(i);
    spans.head[i] = at;
    if (other === undefined) {
      const piecesStart = places[slot + PIECES_START]!;
      const piecesEnd = places[slot + PIECES_END]!;
      const textStart = places[slot + TEXT_START]!;
      const pieces = piecesStart === piecesEnd ? 0 : texts.sizeBetween(0, piecesStart, 0, piecesEnd);
      spans.end[i] = at + places[slot + BODY_END]! - textStart + pieces;
      at += places[slot + TEXT_END]! - textStart + pieces;
    } else {
      spans.end[i] = at + again.sizeBetween(other[0]!, other[1]!, other[2]!, other[4]!);
      at += again.sizeBetween(other[0]!, other[1]!, other[3]!, other[4]!);
    }
    spans.tail[i] = at;
  }
  if (againPlaces.size === 0 && inViewOrder(places, order, texts.textWritten)) {
    writeTableAndTrailer(texts, context, refs, spans.head, at);
    const bytes = texts.handOver();
    // The page holds the view while the document is open: a buffer made for far more than
    // the view (many small objects) is let go for a copy of the view's size.
    if (bytes !== undefined)
      return { bytes: bytes.buffer.byteLength <= 2 * bytes.length ? bytes : bytes.slice(), spans };
  }
  const end = new FileOutput(refs.length * 20 + 1024);
  writeTableAndTrailer(end, context, refs, spans.head, at);
  const bytes = new Uint8Array(at + end.offset);
  for (let i = 0; i < HEADER.length; i++) bytes[i] = HEADER.charCodeAt(i);
  // Objects whose texts lie one after the other in the kept buffer are copied as one run.
  let to = HEADER.length;
  let runStart = -1;
  let runPieces = 0;
  let runEnd = -1;
  let runEndPieces = 0;
  for (let i = 0; i < refs.length; i++) {
    const other = againPlaces.get(i);
    const slot = order[i]! * FIELDS;
    if (other !== undefined || runEnd !== places[slot + TEXT_START] || runEndPieces !== places[slot + PIECES_START]) {
      if (runStart >= 0) to = texts.copyInto(bytes, to, runStart, runPieces, runEnd, runEndPieces);
      runStart = -1;
      runEnd = -1;
    }
    if (other !== undefined) {
      to = again.copyInto(bytes, to, other[0]!, other[1]!, other[3]!, other[4]!);
      continue;
    }
    if (runStart < 0) {
      runStart = places[slot + TEXT_START]!;
      runPieces = places[slot + PIECES_START]!;
    }
    runEnd = places[slot + TEXT_END]!;
    runEndPieces = places[slot + PIECES_END]!;
  }
  if (runStart >= 0) to = texts.copyInto(bytes, to, runStart, runPieces, runEnd, runEndPieces);
  end.copyInto(bytes, to, 0, 0, end.textWritten, end.piecesWritten);
  return { bytes, spans };
}
