// pdf-lib's own writer (classic table, objects in number order), made to remember where it
// put each object and to copy, on a later save of the same document, every object that
// still holds what it held then from the earlier save's bytes instead of serialising it
// again. Signing an unsigned file changes a handful of objects of a model that was just
// saved in full for the page to show; serialising the thousands of others again cost as
// much as the first save. The bytes written are the ones pdf-lib's save would write.

import { PDFArray, PDFBool, PDFDict, PDFDocument, PDFHexString, PDFName, PDFNull, PDFNumber, PDFObject, PDFRawStream, PDFRef, PDFString, PDFWriter } from 'pdf-lib';
import type { PDFContext } from 'pdf-lib';
import { heldObjects } from './pdf_internals.ts';

/** Where one object's serialisation lies in a saved file, and the object it was. */
interface Span {
  object: PDFObject;
  start: number;
  end: number;
}

/** A file written by `writeDocument` with the place of each object in it. */
export interface SavedLayout {
  bytes: Uint8Array;
  spans: Map<PDFRef, Span>;
}

/** An earlier save of the same document and the dictionaries and arrays changed since. */
export interface EarlierSave {
  layout: SavedLayout;
  changed: ReadonlySet<PDFDict | PDFArray>;
}

/**
 * One object as the writer sees it: written by itself, or as the bytes an earlier save
 * wrote for it; in a first save its place in the new file is noted.
 */
class Placed {
  constructor(
    private readonly ref: PDFRef,
    private readonly object: PDFObject,
    private readonly spans: Map<PDFRef, Span> | undefined,
    private readonly saved?: { file: Uint8Array; start: number; end: number },
  ) {}
  sizeInBytes(): number {
    return this.saved === undefined ? this.object.sizeInBytes() : this.saved.end - this.saved.start;
  }
  copyBytesInto(buffer: Uint8Array, offset: number): number {
    let length: number;
    if (this.saved === undefined) {
      length = this.object.copyBytesInto(buffer, offset);
    } else {
      const { file, start, end } = this.saved;
      buffer.set(file.subarray(start, end), offset);
      length = end - start;
    }
    this.spans?.set(this.ref, { object: this.object, start: offset, end: offset + length });
    return length;
  }
}

const STREAM_END = '\nendstream'.length;

/**
 * Points each written stream at its data in the saved bytes, which hold the same data, so
 * that the document no longer keeps the file it was read from in memory.
 */
export function readStreamsFromSave(layout: SavedLayout): void {
  for (const { object, end } of layout.spans.values()) {
    if (!(object instanceof PDFRawStream)) continue;
    const dataEnd = end - STREAM_END;
    (object as unknown as { contents: Uint8Array }).contents = layout.bytes.subarray(dataEnd - object.contents.length, dataEnd);
  }
}

/**
 * Writes the document's objects as pdf-lib's save does once it has flushed (which the
 * caller has done), noting each object's place. With an earlier save, an object that is
 * the same object as then and holds no dictionary or array changed since is copied from
 * that save's bytes.
 */
export async function writeDocument(pdf: PDFDocument, earlier?: EarlierSave): Promise<SavedLayout> {
  const context = pdf.context;
  const listed = context.enumerateIndirectObjects();
  const changed = earlier === undefined ? new Set<PDFRef>() : holdersOfChanges(listed, earlier.changed);
  const spans = new Map<PDFRef, Span>();
  // A save over an earlier one writes the signed file, which is never saved in full again:
  // its places are not noted.
  const noted = earlier === undefined ? spans : undefined;
  const objects = listed.map(([ref, object]): [PDFRef, Placed] => {
    const span = earlier?.layout.spans.get(ref);
    const same = span !== undefined && span.object === object && !changed.has(ref) && keepsItsBytes(object);
    const saved = same ? { file: earlier!.layout.bytes, start: span.start, end: span.end } : undefined;
    return [ref, new Placed(ref, object, noted, saved)];
  });
  // The writer takes its objects from the context; this one lists the stand-ins instead.
  const writing = Object.create(context, { enumerateIndirectObjects: { value: () => objects } }) as PDFContext;
  const bytes = await PDFWriter.forContext(writing, Infinity).serializeToBuffer();
  return { bytes, spans };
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
 * The objects that hold a changed dictionary or array: as itself, as a stream's
 * dictionary, or written inside it. A dictionary can be written inside several objects
 * (pdf-lib copies inherited page resources into the page as the same dictionary), so
 * every object is searched.
 */
function holdersOfChanges(listed: [PDFRef, PDFObject][], changed: ReadonlySet<PDFDict | PDFArray>): Set<PDFRef> {
  const holders = new Set<PDFRef>();
  if (changed.size === 0) return holders;
  const pending: PDFObject[] = [];
  for (const [ref, object] of listed) {
    pending.length = 0;
    pending.push(object instanceof PDFRawStream ? object.dict : object);
    while (pending.length > 0) {
      const next = pending.pop()!;
      if (!(next instanceof PDFDict) && !(next instanceof PDFArray)) continue;
      if (changed.has(next)) {
        holders.add(ref);
        break;
      }
      for (const value of heldObjects(next)) if (value instanceof PDFDict || value instanceof PDFArray) pending.push(value);
    }
  }
  return holders;
}
