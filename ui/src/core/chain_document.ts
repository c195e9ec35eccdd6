// A signed PDF loaded as viewers read it: every object is parsed when it is first looked
// up, at the place the cross-reference chain gives for it (a stream by its /Length). The
// loaded objects are thus by construction the listed ones, and an object the chain does
// not list in use reads as null; what signing never touches (content streams, fonts,
// images) is never parsed. Each object's serialisation is recorded before its first change,
// for the incremental update to compare against; an object never changed is not compared.

import { PDFContext, PDFDocument, PDFName, PDFObject, PDFRef, PDFStream } from 'pdf-lib';
import {
  indirectLengths,
  openPdfFile,
  readCompressedObject,
  readObjectAt,
  type ObjectStreamCache,
  type PdfFile,
} from './object_reader.ts';
import { watchObject } from './change_tracking.ts';
import { indirectObjectsOf, replaceIndirectObjects, type DocumentConstructor } from './pdf_internals.ts';
import { isStreamOfType } from './pdf_values.ts';
import { badReferencesRead } from './object_parser.ts';
import { refuseBadReferencesIn } from './references.ts';
import { serializeParts, type SerializedObject } from './serialization.ts';
import { readCrossReferences } from './xref_reader.ts';
import type { XrefInfo } from './xref_types.ts';

/** The serialisations of a document's objects as they were read, by reference text. */
export interface OriginalObjects {
  objects: Map<string, SerializedObject>;
  /** References of the objects that were streams as read. */
  streams: Set<string>;
  /** True for an object that still holds what was read, so its serialisation is unchanged. */
  unchanged?: (key: string) => boolean;
}

/** A document loaded along its chain, with what the loading needs to go on. */
export interface ChainDocument {
  pdf: PDFDocument;
  xref: XrefInfo;
  file: PdfFile;
  /** Object streams decoded so far, by object number. */
  objectStreams: ObjectStreamCache;
}

// pdf-lib's context keeps its objects in this map and reads them only through get, set,
// delete and entries; a miss on get is where an object is loaded.
class ObjectsAlongChain extends Map<PDFRef, PDFObject> {
  private readonly untouched = new Set<string>();
  readonly originals: OriginalObjects = {
    objects: new Map(),
    streams: new Set(),
    unchanged: (key) => this.untouched.has(key),
  };
  private readonly absent = new Set<PDFRef>();
  private load: ((ref: PDFRef) => PDFObject | undefined) | undefined;

  startLoading(load: (ref: PDFRef) => PDFObject | undefined): void {
    this.load = load;
  }

  override get(ref: PDFRef): PDFObject | undefined {
    const present = super.get(ref);
    if (present !== undefined || this.load === undefined || this.absent.has(ref)) return present;
    const loaded = this.load(ref);
    if (loaded === undefined) {
      this.absent.add(ref);
      return undefined;
    }
    const key = ref.toString();
    // Serialised only when first changed, while it still holds what was read: most loaded
    // objects (the pages of a long document) are only read.
    this.untouched.add(key);
    watchObject(loaded, () => {
      this.untouched.delete(key);
      this.originals.objects.set(key, serializeParts(loaded));
    });
    if (loaded instanceof PDFStream) this.originals.streams.add(key);
    super.set(ref, loaded);
    return loaded;
  }

  override delete(ref: PDFRef): boolean {
    this.absent.add(ref);
    return super.delete(ref);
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

  context.largestObjectNumber = xref.largestInUse;
  const trailer = xref.trailer;
  context.trailerInfo = {
    Root: trailer.get(PDFName.of('Root')),
    Encrypt: trailer.get(PDFName.of('Encrypt')),
    Info: trailer.get(PDFName.of('Info')),
    ID: trailer.get(PDFName.of('ID')),
  };

  objects.startLoading((ref) => {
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
  });
  const pdf = new (PDFDocument as unknown as DocumentConstructor)(context, false, false);
  return { pdf, xref, file, objectStreams };
}

/** The serialisations of the objects of a document loaded along its chain, or undefined for any other. */
export function originalObjects(pdf: PDFDocument): OriginalObjects | undefined {
  const objects = indirectObjectsOf(pdf.context);
  return objects instanceof ObjectsAlongChain ? objects.originals : undefined;
}
