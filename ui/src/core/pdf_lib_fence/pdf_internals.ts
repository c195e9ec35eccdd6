// The casts onto pdf-lib's non-public pieces: its byte cursor and parsers, its stream
// decoder, its loader and document constructors, the fields of its objects and fonts. Its
// replaced methods are in replacements.ts and standard_font_metrics.ts beside this. pdf-lib is pinned to 1.17.1; a
// version change that moves any of these breaks here and in pdf_lib_fence.test.ts.

import {
  PDFArray,
  PDFContext,
  PDFCrossRefSection,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFObject,
  PDFObjectParser,
  PDFParser,
  PDFRawStream,
  PDFRef,
  PDFWriter,
  decodePDFRawStream,
} from 'pdf-lib';
import { Font } from '@pdf-lib/standard-fonts';

export interface ByteStreamInternals {
  readonly length: number;
  moveTo(offset: number): void;
  offset(): number;
  done(): boolean;
  peek(): number;
  next(): number;
  slice(start: number, end: number): Uint8Array;
  position(): object;
}

export interface ParserInternals {
  readonly bytes: ByteStreamInternals;
  skipWhitespaceAndComments(): void;
  matchKeyword(keyword: number[]): boolean;
  parseRawInt(): number;
  parseDict(): PDFDict;
  parseObject(): PDFObject;
  parseDictOrStream(): PDFDict | PDFRawStream;
  findEndOfStreamFallback(startPosition: object): number;
}

// Methods of the document parser that only need the object parser's state;
// they are borrowed so one cursor serves for tables, headers and objects.
interface DocumentParserMethods {
  parseIndirectObjectHeader(this: ParserInternals): PDFRef;
  maybeParseCrossRefSection(this: ParserInternals): PDFCrossRefSection | undefined;
}
export const documentParser = PDFParser.prototype as unknown as DocumentParserMethods;

export interface TableEntryInternals {
  ref: PDFRef;
  offset: number;
  deleted: boolean;
}

export function keywordCodes(keyword: string): number[] {
  return Array.from(keyword, (c) => c.charCodeAt(0));
}

export interface LoaderInternals extends ParserInternals {
  readonly context: PDFContext;
  parseDocument(): Promise<PDFContext>;
}

export type LoaderConstructor = new (
  bytes: Uint8Array,
  objectsPerTick: number,
  throwOnInvalidObject: boolean,
  capNumbers: boolean,
) => LoaderInternals;

/** A dictionary's entries, in place and in its order: pdf-lib's accessors copy. */
export function entriesOf(dict: PDFDict): ReadonlyMap<PDFName, PDFObject> {
  return (dict as unknown as { dict: Map<PDFName, PDFObject> }).dict;
}

/** The elements of an array, in place. */
export function elementsOf(array: PDFArray): readonly PDFObject[] {
  return (array as unknown as { array: PDFObject[] }).array;
}

/** A new array of `context` holding `elements` (the array itself, not a copy). */
export function arrayHolding(context: PDFContext, elements: PDFObject[]): PDFArray {
  const array = PDFArray.withContext(context);
  (array as unknown as { array: PDFObject[] }).array = elements;
  return array;
}

/** pdf-lib's own map of a context's indirect objects, read and changed only through get, set, delete and entries. */
export function indirectObjectsOf(context: PDFContext): Map<PDFRef, PDFObject> {
  return (context as unknown as { indirectObjects: Map<PDFRef, PDFObject> }).indirectObjects;
}

/**
 * What a walk of the page tree reads of a page the document has not built: its /Parent and
 * /Annots, noted while the file was read (transcoded_view.ts). A page dictionary built for
 * the walk alone cost more than the rest of the walk.
 */
export class PageGlance {
  constructor(
    readonly parent: PDFRef | undefined,
    readonly annots: PDFRef | undefined,
  ) {}
}

/** A map of indirect objects that loads each on first use (chain_document.ts, view_objects.ts). */
export interface LoadingObjects {
  /** See `lookupForPageWalk`. */
  lookupForPageWalk(ref: PDFRef): PDFObject | PageGlance | undefined;
}

/**
 * `context.lookup(ref)` for a walk of the page tree, except that where the context's map
 * loads objects on first use, a page not loaded yet is read for its /Type, /Parent and
 * /Annots only (maybe given as a `PageGlance`) and not kept: a walk can read every page of
 * a long document without the document building or holding them all. What it gives for a
 * page is for the walk alone.
 */
export function lookupForPageWalk(context: PDFContext, ref: PDFRef): PDFObject | PageGlance | undefined {
  const objects = indirectObjectsOf(context) as Map<PDFRef, PDFObject> & Partial<LoadingObjects>;
  return objects.lookupForPageWalk === undefined ? context.lookup(ref) : objects.lookupForPageWalk(ref);
}

/**
 * The context's objects in number order, as pdf-lib's enumerateIndirectObjects gives them
 * (a stable sort of its map by object number), in two arrays instead of a pair per object.
 * The map is nearly always in number order already, and is then only checked.
 */
export function listInNumberOrder(context: PDFContext): { refs: PDFRef[]; objects: PDFObject[] } {
  // Spread, not iterated: this runs once per save over every object, before the engine
  // optimises a loop, and spreading a map is the engine's own fast copy.
  const map = indirectObjectsOf(context);
  const refs = [...map.keys()];
  const objects = [...map.values()];
  let inOrder = true;
  for (let i = 1; i < refs.length && inOrder; i++) inOrder = refs[i - 1]!.objectNumber <= refs[i]!.objectNumber;
  if (inOrder) return { refs, objects };
  const order = refs.map((_, i) => i);
  order.sort((a, b) => refs[a]!.objectNumber - refs[b]!.objectNumber || a - b);
  return { refs: order.map((i) => refs[i]!), objects: order.map((i) => objects[i]!) };
}

/** Puts `objects` in place of the context's map of indirect objects (empty when this is called). */
export function replaceIndirectObjects(context: PDFContext, objects: Map<PDFRef, PDFObject>): void {
  (context as unknown as { indirectObjects: Map<PDFRef, PDFObject> }).indirectObjects = objects;
}

/** The trailer dictionary pdf-lib's writer writes for `context`: /Size, /Root, /Encrypt, /Info, /ID. */
export function trailerDictOf(context: PDFContext): PDFDict {
  const writer = PDFWriter.forContext(context, Infinity) as unknown as { createTrailerDict(): PDFDict };
  return writer.createTrailerDict();
}

type DocumentConstructor = new (context: PDFContext, ignoreEncryption: boolean, updateMetadata: boolean) => PDFDocument;

/** A document over `context` as pdf-lib's loader makes one (its constructor is private), its metadata left as it is. */
export function documentOver(context: PDFContext): PDFDocument {
  return new (PDFDocument as unknown as DocumentConstructor)(context, false, false);
}

/** pdf-lib's document parser, as a class to extend (its constructor is private). */
export const DocumentParserBase = PDFParser as unknown as LoaderConstructor;

/** Sets a raw stream's data in place, without the copy pdf-lib's own constructor would take. */
export function setStreamContents(stream: PDFRawStream, contents: Uint8Array): void {
  (stream as unknown as { contents: Uint8Array }).contents = contents;
}

/** pdf-lib's object parser over `bytes`, with its byte cursor and methods. */
export function objectParserOver(bytes: Uint8Array, context: PDFContext): ParserInternals {
  return PDFObjectParser.forBytes(bytes, context) as unknown as ParserInternals;
}

/** The rows of a classic table as pdf-lib's reader gives them, by subsection. */
export function subsectionsOf(section: PDFCrossRefSection): TableEntryInternals[][] {
  return (section as unknown as { subsections: TableEntryInternals[][] }).subsections;
}

/** An empty font object of the standard-fonts package (its constructor is private), to be filled with metrics. */
export function blankFont(): object {
  return new (Font as unknown as new () => object)();
}

/** A font object filled by `blankFont`'s caller, as the package's type. */
export function asFont(font: object): Font {
  return font as unknown as Font;
}

// ---- stream decoding ---------------------------------------------------------

export interface DecodeStreamInternals {
  eof: boolean;
  bufferLength: number;
  buffer: Uint8Array;
  readBlock(): void;
  ensureBuffer(requested: number): Uint8Array;
}

function isDecodeStream(stream: object): stream is DecodeStreamInternals {
  return 'readBlock' in stream && 'bufferLength' in stream;
}

const PAST_LIMIT = Symbol('past the limit');

/** Makes `decoder` throw PAST_LIMIT rather than grow its buffer past `maxBytes`. */
function refuseGrowthPast(decoder: DecodeStreamInternals, maxBytes: number): void {
  const grow = decoder.ensureBuffer;
  decoder.ensureBuffer = (requested: number): Uint8Array => {
    if (requested > maxBytes) throw PAST_LIMIT;
    return grow.call(decoder, requested);
  };
}

/**
 * The stream's data with its /Filter undone by pdf-lib's decoders (predictors are not), or
 * undefined when it decodes to more than `maxBytes`. Decoding stops between blocks once past
 * the limit; with `deflated` (the filter is /FlateDecode alone) it also stops inside a block,
 * since one deflate block can inflate to gigabytes and pdf-lib's inflater grows its buffer to
 * exactly what it is about to write. Other decoders ask for estimates, and their blocks are
 * small.
 */
export function decodeWithPdfLib(stream: PDFRawStream, maxBytes: number, deflated: boolean): Uint8Array | undefined {
  const decoder = decodePDFRawStream(stream);
  if (!isDecodeStream(decoder)) {
    const raw = decoder.decode();
    return raw.length > maxBytes ? undefined : raw;
  }
  if (deflated) refuseGrowthPast(decoder, maxBytes);
  try {
    while (!decoder.eof && decoder.bufferLength <= maxBytes) decoder.readBlock();
  } catch (error) {
    if (error === PAST_LIMIT) return undefined;
    throw error;
  }
  if (decoder.bufferLength > maxBytes) return undefined;
  return decoder.buffer.subarray(0, decoder.bufferLength);
}

/**
 * At least the first `wanted` bytes of the stream's decoded data (all of it when shorter),
 * decoding no further than needed. Throws when that takes more than `maxBytes`: a block
 * that would grow the data past them is not decoded.
 */
export function decodeStreamPrefix(stream: PDFRawStream, wanted: number, maxBytes: number): Uint8Array {
  const decoder = decodePDFRawStream(stream);
  if (!isDecodeStream(decoder)) return decoder.decode();
  const limit = Math.min(wanted, maxBytes);
  refuseGrowthPast(decoder, maxBytes);
  try {
    while (!decoder.eof && decoder.bufferLength < limit) decoder.readBlock();
  } catch (error) {
    if (error === PAST_LIMIT) throw new RangeError(`the stream's data decodes past ${maxBytes} bytes`);
    throw error;
  }
  return decoder.buffer.subarray(0, decoder.bufferLength);
}
