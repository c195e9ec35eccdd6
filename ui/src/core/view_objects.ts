// The document kept for signing the view of an unsigned PDF, noting what signing looks at.
// The view is the document saved in full, and signing it saves it in full again, copying
// from the view's bytes every object that still holds what the view holds. Listing every
// object of the model (tens of thousands in a long document) and searching each for a
// dictionary or array changed since costs more than the rest of that save; yet signing
// reaches objects only by looking them up, or through the page tree walked before the save.
// So the model's map of objects notes the objects looked up since the save, and only those
// and the walked ones are listed to the signing save: the others, never handed out, hold
// what was saved.

import { PDFDocument, PDFObject, PDFPageLeaf, PDFRef } from 'pdf-lib';
import type { DocumentWalk } from './document_cache.ts';
import type { SavedLayout, SinceSave } from './layout_writer.ts';
import { replaceIndirectObjects, type LoadingObjects, type PageGlance } from './pdf_lib_fence/pdf_internals.ts';

/**
 * pdf-lib's context keeps its objects in this map and reads them only through get, set,
 * delete and entries. `refs` is every object saved, in number order, `objects` the model's
 * object for each; the map itself holds those handed out since the save and those added.
 */
export class ObjectsSinceSave extends Map<PDFRef, PDFObject> implements LoadingObjects {
  private readonly deleted = new Set<PDFRef>();

  // The place of each saved object by its number, -1 for none, made at the first look-up
  // when the numbers are not spread far beyond their count; otherwise places are searched.
  private placeOf: Int32Array | undefined | null = null;

  /**
   * `refs`: the saved objects in number order; `objects`: the model's object for each;
   * `held`: objects handed out before the save, listed as if looked up since.
   */
  constructor(
    private readonly refs: readonly PDFRef[],
    private readonly objects: (PDFObject | undefined)[],
    private readonly held: readonly PDFRef[],
    /** Reads the object at a place whose object is not held (transcoded_view.ts). */
    public load?: (index: number) => PDFObject,
  ) {
    super();
  }

  private places(): Int32Array | undefined {
    if (this.placeOf !== null) return this.placeOf;
    const { refs } = this;
    const largest = refs.length === 0 ? 0 : refs[refs.length - 1]!.objectNumber;
    this.placeOf = undefined;
    if (Number.isSafeInteger(largest) && largest <= 4 * refs.length + 1024) {
      const placeOf = new Int32Array(largest + 1).fill(-1);
      for (let i = 0; i < refs.length; i++) placeOf[refs[i]!.objectNumber] = i;
      this.placeOf = placeOf;
    }
    return this.placeOf;
  }

  /** The place of `ref` among the saved objects, or -1. */
  private indexOf(ref: PDFRef): number {
    const { refs } = this;
    const placeOf = this.places();
    if (placeOf !== undefined) {
      const place = ref.objectNumber < placeOf.length ? placeOf[ref.objectNumber]! : -1;
      return place >= 0 && refs[place] === ref ? place : -1;
    }
    const number = ref.objectNumber;
    let low = 0;
    let high = refs.length - 1;
    while (low <= high) {
      const middle = (low + high) >>> 1;
      const at = refs[middle]!.objectNumber;
      if (at < number) low = middle + 1;
      else if (at > number) high = middle - 1;
      else return refs[middle] === ref ? middle : -1;
    }
    return -1;
  }

  override get(ref: PDFRef): PDFObject | undefined {
    const present = super.get(ref);
    if (present !== undefined || this.deleted.has(ref)) return present;
    const index = this.indexOf(ref);
    if (index < 0) return undefined;
    let object = this.objects[index];
    if (object === undefined && this.load !== undefined) object = this.objects[index] = this.load(index);
    if (object !== undefined) super.set(ref, object);
    return object;
  }

  /**
   * A short form of the object at a place, enough for a walk that does not keep what it
   * reads (transcoded_view.ts); undefined where there is none.
   */
  glance?: (index: number) => PageGlance | undefined;

  /**
   * The object under `ref` for a walk of the page tree (`LoadingObjects`): a page not
   * handed out yet is given as its glance, or read whole, and in both cases not kept.
   */
  lookupForPageWalk(ref: PDFRef): PDFObject | PageGlance | undefined {
    const present = super.get(ref);
    if (present !== undefined || this.deleted.has(ref)) return present;
    const index = this.indexOf(ref);
    if (index < 0) return undefined;
    if (this.objects[index] === undefined && this.load !== undefined) {
      const glanced = this.glance?.(index);
      if (glanced !== undefined) return glanced;
      const loaded = this.load(index);
      if (loaded instanceof PDFPageLeaf) return loaded;
      this.objects[index] = loaded;
    }
    return this.get(ref);
  }

  override has(ref: PDFRef): boolean {
    return this.get(ref) !== undefined;
  }

  override set(ref: PDFRef, object: PDFObject): this {
    this.deleted.delete(ref);
    return super.set(ref, object);
  }

  override delete(ref: PDFRef): boolean {
    const had = this.has(ref);
    this.deleted.add(ref);
    super.delete(ref);
    return had;
  }

  // Whoever lists the objects is handed every one, since the map stands for all the
  // objects of the file; a save over the last one asks for its `listing` instead.
  private handOutAll(): void {
    for (const ref of this.refs) this.get(ref);
  }

  override get size(): number {
    this.handOutAll();
    return super.size;
  }

  override entries(): MapIterator<[PDFRef, PDFObject]> {
    this.handOutAll();
    return super.entries();
  }

  override keys(): MapIterator<PDFRef> {
    this.handOutAll();
    return super.keys();
  }

  override values(): MapIterator<PDFObject> {
    this.handOutAll();
    return super.values();
  }

  override [Symbol.iterator](): MapIterator<[PDFRef, PDFObject]> {
    return this.entries();
  }

  override forEach(visit: (value: PDFObject, key: PDFRef, map: Map<PDFRef, PDFObject>) => void, self?: unknown): void {
    this.handOutAll();
    super.forEach(visit, self);
  }

  /** Each object handed out so far, with its reference. */
  handedOut(): { refs: PDFRef[]; objects: PDFObject[] } {
    const refs: PDFRef[] = [];
    const objects: PDFObject[] = [];
    super.forEach((object, ref) => {
      refs.push(ref);
      objects.push(object);
    });
    return { refs, objects };
  }

  /**
   * What changed since the save, for a save over it (`SinceSave`): the saved objects handed
   * out since (or held), by place, with the object each place holds now; the places deleted;
   * and the objects added, in number order. Only those are visited: a loop over every
   * object, run once per signing, runs before the engine optimises it.
   */
  listing(): SinceSave {
    const now = new Map<number, PDFObject | undefined>();
    for (let i = 0; i < this.held.length; i++) {
      const ref = this.held[i]!;
      const index = this.indexOf(ref);
      if (index >= 0 && !this.deleted.has(ref)) now.set(index, super.get(ref) ?? this.objects[index]);
    }
    const added: PDFRef[] = [];
    super.forEach((object, ref) => {
      const index = this.indexOf(ref);
      if (index < 0) added.push(ref);
      else now.set(index, object);
    });
    const places = Int32Array.from(now.keys()).sort();
    const objects = Array.from(places, (index) => now.get(index));
    const deleted = Int32Array.from(this.deleted, (ref) => this.indexOf(ref))
      .filter((index) => index >= 0)
      .sort();
    added.sort((a, b) => a.objectNumber - b.objectNumber);
    return { places, objects, deleted, added, addedObjects: added.map((ref) => super.get(ref)!) };
  }
}

/**
 * Keeps `pdf`, just saved in full as `layout` after `walk` walked it, for signing those
 * bytes: the layout returned lists to the signing save only the objects the walk holds and
 * those looked up from now on. Nothing else of the document may be held elsewhere.
 */
export function keepForSigning(pdf: PDFDocument, layout: SavedLayout, walk: DocumentWalk): SavedLayout {
  const { context } = pdf;
  const { Root } = context.trailerInfo;
  // The catalog, which pdf-lib's document holds too, and the page tree as walked.
  const held = [
    Root instanceof PDFRef ? Root : [],
    [...walk.tree.refs.values()],
    walk.tree.pages.map((page) => page.ref),
  ].flat();
  const objects = new ObjectsSinceSave(layout.spans.refs, layout.spans.objects, held);
  replaceIndirectObjects(context, objects);
  return { ...layout, listing: () => objects.listing() };
}
