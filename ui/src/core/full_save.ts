// pdf-lib's complete rewrite as the signing core uses it: a classic cross-reference table,
// without yielding to the event loop every few objects (the same bytes, faster). Documents
// are loaded with the bounded loader (pdf_loader.ts).
import { PDFDocument, PDFRef, SaveOptions } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { readPageTree, requirePages, writeTrueCounts, type PageTree } from './page_tree.ts';
import { MAX_OBJECT_NUMBER } from './xref_reader.ts';
import { writeDocument, type EarlierSave, type SavedLayout } from './layout_writer.ts';
// Also installs the writer's bulk stream copy.
import { indirectObjectsOf } from './pdf_lib_fence/pdf_internals.ts';

// pdf-lib's save adds a blank page to a document without pages: a document is saved
// with exactly the pages it has.
export const fullSaveOptions: SaveOptions = {
  useObjectStreams: false,
  updateFieldAppearances: false,
  addDefaultPage: false,
  objectsPerTick: Infinity,
};

/**
 * Keeps one generation of each object number: the newest. pdf-lib registers every object it
 * finds in the file body, so a number freed and reused by a later update (4 0 and 4 1) is
 * loaded twice, and the full save would then write two cross-reference rows for one number
 * and shift every row after them. In a valid file the generation in use is the newest one
 * (a number's generation grows each time it is freed); older ones are unreachable and a
 * reference to them reads as null. Returns the references removed.
 */
export function keepNewestGenerations(pdf: PDFDocument): PDFRef[] {
  const removed: PDFRef[] = [];
  // The model's own map, in no order: sorting every object costs more than this walk.
  const objects = indirectObjectsOf(pdf.context);
  if (eachNumberOnce([...objects.keys()], pdf.context.largestObjectNumber)) return removed;
  const newest = new Map<number, PDFRef>();
  for (const ref of objects.keys()) {
    const kept = newest.get(ref.objectNumber);
    if (kept === undefined) {
      newest.set(ref.objectNumber, ref);
      continue;
    }
    const [older, newer] = kept.generationNumber < ref.generationNumber ? [kept, ref] : [ref, kept];
    newest.set(ref.objectNumber, newer);
    removed.push(older);
  }
  for (const ref of removed) pdf.context.delete(ref);
  return removed;
}

// Nearly every file uses each object number once: a mark per number tells so without a map.
const MARKED_NUMBERS = 1 << 24;
function eachNumberOnce(refs: readonly PDFRef[], largest: number): boolean {
  if (!(largest < MARKED_NUMBERS)) return false;
  const seen = new Uint8Array(largest + 1);
  for (let i = 0; i < refs.length; i++) {
    const { objectNumber } = refs[i]!;
    if (!Number.isInteger(objectNumber) || !(objectNumber >= 0 && objectNumber <= largest) || seen[objectNumber] === 1)
      return false;
    seen[objectNumber] = 1;
  }
  return true;
}

/**
 * The complete rewrite of an unsigned document, with one generation per object number and
 * each page-tree node's /Count set to the pages really below it. Refuses a document
 * without pages, or with a page tree that cannot be walked (`readPageTree`).
 */
export async function saveInFull(pdf: PDFDocument, tree: PageTree = readPageTree(pdf)): Promise<Uint8Array> {
  return (await saveLaidOut(pdf, tree)).bytes;
}

/**
 * `saveInFull`, noting where each object went. Given an earlier save of the same document
 * and what changed since, the objects that did not change are copied from its bytes: the
 * same file, written without serialising them again.
 */
export async function saveLaidOut(pdf: PDFDocument, tree: PageTree, earlier?: EarlierSave): Promise<SavedLayout> {
  requirePages(tree);
  writeTrueCounts(tree);
  // A document saved before holds one generation of each number already; changes since
  // only add objects, under new numbers.
  if (earlier === undefined) keepNewestGenerations(pdf);
  // The save keeps every object's number; readers refuse those far beyond the limit. Those
  // of an earlier save with a listing were checked then: only the ones added since are.
  const refs = earlier?.layout.listing?.().added ?? [...indirectObjectsOf(pdf.context).keys()];
  for (let i = 0; i < refs.length; i++) {
    const ref = refs[i]!;
    if (ref.objectNumber > MAX_OBJECT_NUMBER) {
      throw new PdfStructureError(
        `the PDF holds object ${ref}, beyond the largest object number ${MAX_OBJECT_NUMBER}`,
        {
          object: ref.toString(),
        },
      );
    }
  }
  // What pdf-lib's save does with `fullSaveOptions`: flush what it embeds, then write.
  await pdf.flush();
  return writeDocument(pdf, earlier);
}
