// A signed PDF loaded as viewers read it: every object is parsed when it is first looked
// up, at the place the cross-reference chain gives for it (a stream by its /Length). The
// loaded objects are thus by construction the listed ones, and an object the chain does
// not list in use reads as null; what signing never touches (content streams, fonts,
// images) is never parsed. Loading records nothing per object: what a signing changed is
// found afterwards from the dictionaries and arrays it changed, and only those objects are
// read again from the file to be compared (a long document's pages are only read).

import { PDFArray, PDFContext, PDFDict, PDFDocument, PDFName, PDFObject, PDFPageLeaf, PDFRef } from 'pdf-lib';
import {
  indirectLengths,
  openPdfFile,
  readCompressedObject,
  readObjectAt,
  type ObjectStreamCache,
  type PdfFile,
} from './object_reader.ts';
import {
  indirectObjectsOf,
  type LoadingObjects,
  replaceIndirectObjects,
  documentOver,
} from './pdf_lib_fence/pdf_internals.ts';
import { isStreamOfType } from './pdf_values.ts';
import { holdsChange } from './change_tracking.ts';
import { badReferencesRead } from './object_parser.ts';
import { refuseBadReferencesIn } from './references.ts';
import { readCrossReferences } from './xref_reader.ts';
import type { XrefInfo } from './xref_types.ts';

/** A document loaded along its chain, with what the loading needs to go on. */
export interface ChainDocument {
  pdf: PDFDocument;
  xref: XrefInfo;
  file: PdfFile;
  /** Object streams decoded so far, by object number. */
  objectStreams: ObjectStreamCache;
}

/** An object that may no longer be what the file holds, with what the file holds under its reference. */
export interface DifferingObject {
  ref: PDFRef;
  object: PDFObject;
  /** Read again from the file; undefined where the chain lists no object under `ref`. */
  original: PDFObject | undefined;
}

type Container = PDFDict | PDFArray;

// pdf-lib's context keeps its objects in this map and reads them only through get, set,
// delete and entries; a miss on get is where an object is loaded.
class ObjectsAlongChain extends Map<PDFRef, PDFObject> implements LoadingObjects {
  private readonly absent = new Set<PDFRef>();
  /** References given an object by a caller rather than by loading: new objects, or replaced ones. */
  private readonly assigned = new Set<PDFRef>();
  private load: ((ref: PDFRef) => PDFObject | undefined) | undefined;
  private skimPage: ((ref: PDFRef) => PDFPageLeaf | undefined) | undefined;

  startLoading(load: (ref: PDFRef) => PDFObject | undefined, skimPage: (ref: PDFRef) => PDFPageLeaf | undefined): void {
    this.load = load;
    this.skimPage = skimPage;
  }

  override get(ref: PDFRef): PDFObject | undefined {
    const present = super.get(ref);
    if (present !== undefined || this.load === undefined || this.absent.has(ref)) return present;
    const loaded = this.load(ref);
    // Map's own set: a loaded object was not given by a caller.
    if (loaded !== undefined) super.set(ref, loaded);
    else this.absent.add(ref);
    return loaded;
  }

  lookupForPageWalk(ref: PDFRef): PDFObject | undefined {
    const present = super.get(ref);
    if (present !== undefined || this.load === undefined || this.absent.has(ref)) return present;
    const page = this.skimPage!(ref);
    if (page !== undefined) return page;
    // Anything else is read whole; a page so read is not kept either.
    const loaded = this.load(ref);
    if (loaded === undefined) this.absent.add(ref);
    else if (!(loaded instanceof PDFPageLeaf)) super.set(ref, loaded);
    return loaded;
  }

  override set(ref: PDFRef, object: PDFObject): this {
    this.assigned.add(ref);
    return super.set(ref, object);
  }

  override delete(ref: PDFRef): boolean {
    this.absent.add(ref);
    return super.delete(ref);
  }

  /**
   * The objects that may differ from the file's: each one a caller gave, and each loaded one
   * that holds a dictionary or array in `changed` (itself included); in number order.
   */
  differing(changed: ReadonlySet<Container>): DifferingObject[] {
    // Spread, not iterated: this runs once over every loaded object.
    const refs = [...super.keys()];
    const objects = [...super.values()];
    const found: number[] = [];
    for (let i = 0; i < refs.length; i++) {
      if (this.assigned.has(refs[i]!) || holdsChange(objects[i], changed)) found.push(i);
    }
    found.sort((a, b) => refs[a]!.objectNumber - refs[b]!.objectNumber || a - b);
    return found.map((i) => ({ ref: refs[i]!, object: objects[i]!, original: this.load?.(refs[i]!) }));
  }
}

/**
 * Reads the chain of `bytes` and opens a document over it whose objects load on first
 * use. Throws the chain's own errors (a `PdfStructureError`), and pdf-lib's error for an
 * encrypted document; the errors of an object that does not read where the chain puts it
 * come when it is first looked up.
 */
export function loadAlongChain(bytes: Uint8Array): ChainDocument {
  const context = PDFContext.create();
  const objects = new ObjectsAlongChain();
  replaceIndirectObjects(context, objects);
  const file = openPdfFile(bytes, context);
  const xref = readCrossReferences(file);
  const objectStreams: ObjectStreamCache = new Map();
  file.lengths = indirectLengths(file, xref.entries, objectStreams);

  context.largestObjectNumber = xref.largestTaken;
  const trailer = xref.trailer;
  context.trailerInfo = {
    Root: trailer.get(PDFName.of('Root')),
    Encrypt: trailer.get(PDFName.of('Encrypt')),
    Info: xref.info,
    ID: xref.id,
  };

  objects.startLoading(loadObject, (ref) => {
    const entry = xref.entries.get(ref.objectNumber);
    return entry?.type === 'offset' && entry.generation === ref.generationNumber
      ? skimPageAt(file, entry.offset, ref)
      : undefined;
  });
  const pdf = documentOver(context);
  return { pdf, xref, file, objectStreams };

  function loadObject(ref: PDFRef): PDFObject | undefined {
    const badBefore = badReferencesRead();
    const entry = xref.entries.get(ref.objectNumber);
    let parsed: PDFObject | undefined;
    if (entry?.type === 'offset' && entry.generation === ref.generationNumber) {
      parsed = readObjectAt(file, entry.offset, ref);
    } else if (entry?.type === 'stream' && ref.generationNumber === 0) {
      parsed = readCompressedObject(file, xref.entries, entry, ref.objectNumber, objectStreams);
    }
    // Neither kind of stream is an object of the document (pdf-lib's loader keeps neither).
    if (parsed === undefined || isStreamOfType(parsed, 'XRef') || isStreamOfType(parsed, 'ObjStm')) return undefined;
    // Searched for a bad reference only when the parser read one (while reading this object
    // or a length it needed): every page of a long document is loaded here.
    refuseBadReferencesIn(parsed, ref, badReferencesRead() === badBefore);
    return parsed;
  }
}

const PAGE_KEYS: ReadonlySet<PDFName> = new Set(['Type', 'Parent', 'Annots'].map((key) => PDFName.of(key)));
const TYPE = PDFName.of('Type');
const PAGE = PDFName.of('Page');

/**
 * The page `ref` that stands at `offset`, as far as a walk of the page tree reads it: a
 * page dictionary holding only its /Type, /Parent and /Annots, each as a full reading gives
 * it, after the whole object was read by the same grammar and charged to the budget alike.
 * Undefined wherever a full reading is needed to tell: not a page, a stream in it, a fault,
 * a bad reference read (the full reading then refuses it in its own words).
 */
function skimPageAt(file: PdfFile, offset: number, ref: PDFRef): PDFPageLeaf | undefined {
  if (!Number.isInteger(offset) || offset < 0 || offset >= file.bytes.length) return undefined;
  const badBefore = badReferencesRead();
  const { cursor } = file;
  cursor.moveTo(offset);
  let found: PDFRef;
  try {
    found = cursor.parseIndirectObjectHeader();
  } catch {
    return undefined;
  }
  if (found !== ref) return undefined;
  cursor.skipWhitespaceAndComments();
  const kept = cursor.matchKeyword('endobj') ? undefined : cursor.skimDict(PAGE_KEYS);
  if (kept === undefined || kept.get(TYPE) !== PAGE || badReferencesRead() !== badBefore) return undefined;
  cursor.skipWhitespaceAndComments();
  cursor.matchKeyword('endobj');
  file.budget.parsed(cursor.offset() - offset, offset);
  return PDFPageLeaf.fromMapWithContext(kept, file.context);
}

/**
 * For a document loaded along its chain, its objects that may differ from the file's once
 * the dictionaries and arrays in `changed` were changed (`ObjectsAlongChain.differing`);
 * undefined for a document loaded otherwise.
 */
export function differingObjects(pdf: PDFDocument, changed: ReadonlySet<Container>): DifferingObject[] | undefined {
  const objects = indirectObjectsOf(pdf.context);
  return objects instanceof ObjectsAlongChain ? objects.differing(changed) : undefined;
}

/** True for a document loaded along its chain. */
export function isLoadedAlongChain(pdf: PDFDocument): boolean {
  return indirectObjectsOf(pdf.context) instanceof ObjectsAlongChain;
}
