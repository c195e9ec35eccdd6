// The document's pages, found by the core's own walk of the page tree. pdf-lib's walks
// recurse without a visited set and trust what they meet: a /Kids loop or a very deep
// tree overflows the stack, /Pages naming something else than a page-tree node ends in a
// type error, and its page count trusts /Count. This walk is iterative, meets each node
// once, bounds the depth, and checks every /Parent chain that pdf-lib climbs for
// inherited attributes, so pdf-lib's page calls are safe on the pages it returns.

import {
  PDFArray,
  PDFBool,
  PDFCatalog,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFObject,
  PDFPage,
  PDFPageLeaf,
  PDFPageTree,
  PDFRef,
  PDFStream,
  PDFString,
} from 'pdf-lib';
import { shortQuote } from './bytes.ts';
import { PdfStructureError } from './errors.ts';
import { lookupForPageWalk, PageGlance } from './pdf_lib_fence/pdf_internals.ts';

/** Deeper than any real page tree (they are a few levels deep), and safe for pdf-lib's recursion. */
export const MAX_PAGE_TREE_DEPTH = 256;

export const noPagesMessage = 'the PDF has no pages';

export interface PageTree {
  /** The page-tree root, named by the catalog's /Pages. */
  root: PDFRef;
  /**
   * The pages in document order, each with its /Annots as written (a reference, an array,
   * or undefined), read during the walk: a document that loads its objects on first use
   * does not keep its pages for it (`pdfPageAt` gives the document's own).
   */
  pages: { ref: PDFRef; annots: PDFObject | undefined }[];
  /** The number of pages below each page-tree node, as found by the walk. */
  counts: Map<PDFPageTree, number>;
  /** Each page-tree node's reference. */
  refs: Map<PDFPageTree, PDFRef>;
}

const PAGES = PDFName.of('Pages');
const KIDS = PDFName.of('Kids');
const PARENT = PDFName.of('Parent');
const ANNOTS = PDFName.of('Annots');
const COUNT = PDFName.of('Count');

/** The catalog of the loaded document, checked to be one. */
export function catalogOf(pdf: PDFDocument): PDFCatalog {
  const root = pdf.context.trailerInfo.Root;
  const catalog = root instanceof PDFRef ? pdf.context.lookup(root) : undefined;
  if (!(catalog instanceof PDFCatalog)) {
    const named = nameValue(root);
    throw new PdfStructureError(
      `the PDF has no catalog: its trailer's /Root names ${named}, not a /Catalog dictionary`,
      {
        object: root instanceof PDFRef ? root.toString() : undefined,
      },
    );
  }
  return catalog;
}

/** What a value is, in words for a message. */
export function describeValue(object: PDFObject | undefined): string {
  if (object === undefined) return 'no object';
  if (object instanceof PDFCatalog) return 'the catalog';
  if (object instanceof PDFPageLeaf) return 'a page';
  if (object instanceof PDFPageTree) return 'a page-tree node';
  if (object instanceof PDFStream) return 'a stream';
  if (object instanceof PDFDict) return 'a dictionary';
  if (object instanceof PDFArray) return 'an array';
  if (object instanceof PDFNumber) return 'a number';
  if (object instanceof PDFName) return 'a name';
  if (object instanceof PDFString || object instanceof PDFHexString) return 'a string';
  if (object instanceof PDFBool) return 'a boolean';
  if (object === PDFNull) return 'an empty value';
  return 'an unreadable object';
}
const describe = describeValue;

/**
 * A value for a message: a reference by its text, nothing and an empty value in words, and
 * any other value in words with a short quote of it, never the whole of it.
 */
export function nameValue(value: PDFObject | undefined): string {
  if (value instanceof PDFRef) return value.toString();
  if (value === undefined || value === PDFNull) return describe(value);
  return `${describe(value)} written in place, ${shortQuote(value.toString())}`;
}

/**
 * Walks the page tree from the catalog's /Pages. Refuses, naming the object, a /Pages
 * that is not a page-tree node, a kid that is neither a page nor a node, a node or page
 * listed twice (a loop included), a tree deeper than `MAX_PAGE_TREE_DEPTH`, and a page
 * whose /Parent chain does not lead up through page-tree nodes.
 */
export function readPageTree(pdf: PDFDocument): PageTree {
  const { context } = pdf;
  const catalog = catalogOf(pdf);
  const catalogRef = pdf.context.trailerInfo.Root as PDFRef;
  const rootRef = catalog.get(PAGES);
  const root = rootRef instanceof PDFRef ? context.lookup(rootRef) : undefined;
  if (!(rootRef instanceof PDFRef) || !(root instanceof PDFPageTree)) {
    throw new PdfStructureError(
      `the PDF's catalog ${catalogRef} has no page tree: its /Pages names ${rootRef === undefined || rootRef instanceof PDFRef ? `${rootRef ?? 'nothing'}, which is ${describe(root)}` : nameValue(rootRef)}`,
      {
        object: catalogRef.toString(),
      },
    );
  }

  const pages: PageTree['pages'] = [];
  const parents: (PDFObject | undefined)[] = [];
  const counts = new Map<PDFPageTree, number>();
  const refs = new Map<PDFPageTree, PDFRef>();
  const met = new MetRefs(context.largestObjectNumber);
  met.add(rootRef);
  interface Frame {
    ref: PDFRef;
    node: PDFPageTree;
    kids: PDFObject[];
    next: number;
    count: number;
  }
  // A node without /Kids is read differently by every reader (poppler trusts its /Count,
  // qpdf takes it for a page): it is refused rather than given a page count of ours.
  const frameOf = (ref: PDFRef, node: PDFPageTree): Frame => {
    const kids = context.lookup(node.get(KIDS));
    if (!(kids instanceof PDFArray)) {
      throw new PdfStructureError(`the page tree node ${ref} has no /Kids array`, { object: ref.toString() });
    }
    return { ref, node, kids: kids.asArray(), next: 0, count: 0 };
  };
  const stack: Frame[] = [frameOf(rootRef, root)];
  while (stack.length > 0) {
    const frame = stack[stack.length - 1]!;
    if (frame.next === frame.kids.length) {
      stack.pop();
      counts.set(frame.node, frame.count);
      refs.set(frame.node, frame.ref);
      if (stack.length > 0) stack[stack.length - 1]!.count += frame.count;
      continue;
    }
    const kidRef = frame.kids[frame.next++];
    // A page is read without being kept, or only glanced at: what later steps read of it is
    // noted here, and the pages signing changes are looked up again (`pdfPageAt`). Nodes are
    // kept: /Parent chains are checked against them by identity.
    if (!(kidRef instanceof PDFRef)) throw notAKid(frame.ref, kidRef, undefined);
    const kid = lookupForPageWalk(context, kidRef);
    if (kid instanceof PageGlance) {
      if (met.has(kidRef)) throw listedTwice(kidRef, frame.ref);
      met.add(kidRef);
      pages.push({ ref: kidRef, annots: kid.annots });
      parents.push(kid.parent);
      frame.count++;
      continue;
    }
    if (!(kid instanceof PDFPageTree || kid instanceof PDFPageLeaf)) throw notAKid(frame.ref, kidRef, kid);
    if (met.has(kidRef)) throw listedTwice(kidRef, frame.ref);
    met.add(kidRef);
    if (kid instanceof PDFPageLeaf) {
      pages.push({ ref: kidRef, annots: kid.get(ANNOTS) });
      parents.push(kid.get(PARENT));
      frame.count++;
    } else {
      if (stack.length >= MAX_PAGE_TREE_DEPTH) {
        throw new PdfStructureError(`the page tree is more than ${MAX_PAGE_TREE_DEPTH} levels deep at ${kidRef}`, {
          object: kidRef.toString(),
        });
      }
      stack.push(frameOf(kidRef, kid));
    }
  }
  // Other readers trust /Count: a tree whose counts differ from its pages shows them other
  // pages than the walk finds (a node without a count is left to `refuseMissingCounts`, a
  // tree without pages to `requirePages`).
  for (const [node, count] of pages.length === 0 ? [] : counts) {
    const written = node.get(COUNT);
    const value = written instanceof PDFRef ? context.lookup(written) : written;
    if (value instanceof PDFNumber && value.asNumber() !== count) {
      const ref = refs.get(node)!;
      throw new PdfStructureError(
        `the PDF's page count and its pages disagree: the page tree node ${ref} counts ${shortNumber(value)} ` +
          `${value.asNumber() === 1 ? 'page' : 'pages'} but holds ${count}`,
        { object: ref.toString() },
      );
    }
  }
  // Pages side by side mostly share their parent: a chain found good is not climbed again.
  let goodParent: PDFObject | undefined;
  for (let i = 0; i < pages.length; i++) {
    if (parents[i] !== undefined && parents[i] === goodParent) continue;
    checkParentChain(pdf, pages[i]!.ref, parents[i]);
    goodParent = parents[i];
  }
  return { root: rootRef, pages, counts, refs };
}

/** A number as written, cut short when long. */
function shortNumber(value: PDFNumber): string {
  const text = value.toString();
  return text.length <= 12 ? text : `${text.slice(0, 12)}…`;
}

function notAKid(node: PDFRef, kid: PDFObject | undefined, found: PDFObject | undefined): PdfStructureError {
  // A reference is named; a value written in place is said in words and quoted short.
  const listed = kid instanceof PDFRef ? `${kid}, which is ${describe(found)}` : nameValue(kid);
  return new PdfStructureError(`the page tree node ${node} lists ${listed}, not a page or a page-tree node`, {
    object: node.toString(),
  });
}

function listedTwice(ref: PDFRef, under: PDFRef): PdfStructureError {
  return new PdfStructureError(`the page tree lists ${ref} more than once (again under ${under})`, {
    object: ref.toString(),
  });
}

/**
 * The references a walk has met. References are unique objects, one for each number and
 * generation, and nearly all have generation 0: those are marked by number, which costs
 * far less than a set of ten thousand pages; the others go into a set.
 */
class MetRefs {
  private readonly marks: Uint8Array;
  private readonly others = new Set<PDFRef>();

  /** `largest`: the largest object number in use, beyond which references are looked up in vain. */
  constructor(largest: number) {
    this.marks = new Uint8Array(
      Number.isSafeInteger(largest) && largest >= 0 && largest < MARKED_NUMBERS ? largest + 1 : 0,
    );
  }

  private marked(ref: PDFRef): boolean {
    return (
      ref.generationNumber === 0 &&
      Number.isInteger(ref.objectNumber) &&
      ref.objectNumber >= 0 &&
      ref.objectNumber < this.marks.length
    );
  }

  has(ref: PDFRef): boolean {
    return this.marked(ref) ? this.marks[ref.objectNumber] === 1 : this.others.has(ref);
  }

  add(ref: PDFRef): void {
    if (this.marked(ref)) this.marks[ref.objectNumber] = 1;
    else this.others.add(ref);
  }
}
const MARKED_NUMBERS = 1 << 24;

/**
 * pdf-lib climbs /Parent, recursively and with a type check, to find inherited
 * attributes: the chain must end within the depth bound, through page-tree nodes only.
 * Nodes already seen on a good chain end the climb early.
 */
const goodNodes = new WeakSet<PDFPageTree>();
function checkParentChain(pdf: PDFDocument, ref: PDFRef, parent: PDFObject | undefined): void {
  let entry = parent;
  // Most pages hang on a node already climbed: no set is made for them.
  const first = entry === undefined ? undefined : pdf.context.lookup(entry);
  if (first instanceof PDFPageTree && goodNodes.has(first)) return;
  const climbed = new Set<PDFPageTree>();
  for (let depth = 0; entry !== undefined; depth++) {
    const parent = pdf.context.lookup(entry);
    if (parent instanceof PDFPageTree && goodNodes.has(parent)) break;
    let fault: string | undefined;
    if (!(parent instanceof PDFPageTree))
      fault =
        entry instanceof PDFRef ? `reaches ${entry}, which is ${describe(parent)}` : `reaches ${nameValue(entry)}`;
    else if (climbed.has(parent)) fault = `loops back to ${entry}`;
    else if (depth >= MAX_PAGE_TREE_DEPTH) fault = `is more than ${MAX_PAGE_TREE_DEPTH} levels long`;
    if (fault !== undefined) {
      throw new PdfStructureError(`page ${ref} cannot be read: its /Parent chain ${fault}`, { object: ref.toString() });
    }
    climbed.add(parent as PDFPageTree);
    entry = (parent as PDFPageTree).get(PARENT);
  }
  for (const node of climbed) goodNodes.add(node);
}

/** The pages as pdf-lib page objects, for drawing and annotations. */
export function pdfPageAt(pdf: PDFDocument, tree: PageTree, index: number): PDFPage {
  const { ref } = tree.pages[index]!;
  // The document's own object, which the walk may have read without keeping.
  const node = pdf.context.lookup(ref);
  if (!(node instanceof PDFPageLeaf)) throw new Error(`page ${ref} is no longer a page of the document`);
  return PDFPage.of(node, ref, pdf);
}

/** Refuses a document without pages. */
export function requirePages(tree: PageTree): void {
  if (tree.pages.length === 0) throw new PdfStructureError(noPagesMessage);
}

/**
 * Sets every node's /Count to the pages the walk found below it, for a full save: a
 * wrong count kept there would make readers see pages that are not in the tree.
 */
export function writeTrueCounts(tree: PageTree): void {
  for (const [node, count] of tree.counts) {
    const written = node.get(COUNT);
    if (!(written instanceof PDFNumber) || written.asNumber() !== count) node.set(COUNT, PDFNumber.of(count));
  }
}

/**
 * Refuses a page-tree node without a numeric /Count: an incremental update keeps the tree
 * as it is, and poppler opens no page of a tree whose root has none.
 */
export function refuseMissingCounts(tree: PageTree): void {
  for (const node of tree.counts.keys()) {
    if (!(node.lookup(COUNT) instanceof PDFNumber)) {
      const ref = tree.refs.get(node)!;
      throw new PdfStructureError(`the page tree node ${ref} has no /Count, which readers need to find its pages`, {
        object: ref.toString(),
      });
    }
  }
}
