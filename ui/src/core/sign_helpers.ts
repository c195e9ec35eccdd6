// Small pieces of signature preparation: checking the stamp list, the page geometry behind
// the default stamp, the new field's name, finding a placeholder in the prepared file, and
// the two changes a stamp makes to its page (painted into the content of an unsigned
// document, or its widget added to /Annots).
import {
  concatTransformationMatrix,
  drawObject,
  PDFArray,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFPage,
  PDFRef,
  popGraphicsState,
  pushGraphicsState,
} from 'pdf-lib';
import { PdfError, PdfStructureError, plainDecimal, StampError } from './errors.ts';
import { pdfPageAt, readPageTree, requirePages, type PageTree } from './page_tree.ts';
import { normalisePageRotation } from './stamp_layout.ts';
import { textToBytes } from './bytes.ts';

/** A visible stamp: its page, its box in the page's unrotated user space, and its turn. */
export interface Stamp {
  pageIndex: number;
  /** [left, bottom, right, top] */
  rect: [number, number, number, number];
  vertical?: boolean;
}

/** The default stamp: width × height points, this far from the right and bottom edges. */
export const defaultStampBox = { width: 220, height: 56, margin: 36 } as const;

export const fieldNamePrefix = 'Firma';

/** Resource names of stamps painted into page content start with this and a hyphen. */
export const extraStampPrefix = 'FirmaSello';

const asText = (value: unknown) => String(value);

/**
 * Throws on the first stamp that cannot be signed: a list that is empty or not a list, a
 * page index outside the document, two stamps on one page, a rectangle that is not four
 * finite numbers with a positive size, a `vertical` that is not a boolean.
 */
export function validateStamps(stamps: unknown, pageCount: number): asserts stamps is Stamp[] {
  if (!Array.isArray(stamps) || stamps.length === 0) {
    throw new StampError('stamps must be a non-empty array');
  }
  const seen = new Set<number>();
  for (const stamp of stamps as unknown[]) {
    // An entry that is not an object has none of the fields and fails on the first test.
    const {
      pageIndex,
      rect,
      vertical = false,
    } = (typeof stamp === 'object' && stamp !== null ? stamp : {}) as {
      pageIndex?: unknown;
      rect?: unknown;
      vertical?: unknown;
    };
    if (typeof pageIndex !== 'number' || !Number.isInteger(pageIndex) || pageIndex < 0 || pageIndex >= pageCount) {
      throw new StampError(`stamp page index ${asText(pageIndex)} is outside this ${pageCount}-page PDF`);
    }
    if (seen.has(pageIndex)) throw new StampError(`page index ${pageIndex} has more than one stamp`);
    seen.add(pageIndex);
    if (!isRectangle(rect)) {
      throw new StampError(`stamp rectangle ${rectText(rect)} is not [left, bottom, right, top] with a positive size`);
    }
    if (typeof vertical !== 'boolean') {
      throw new StampError(`stamp vertical must be a boolean, got ${asText(vertical)}`);
    }
  }
}

function isRectangle(rect: unknown): rect is Stamp['rect'] {
  if (!Array.isArray(rect) || rect.length !== 4) return false;
  if (!rect.every((n) => typeof n === 'number' && Number.isFinite(n))) return false;
  const [left, bottom, right, top] = rect as number[];
  return right! > left! && top! > bottom!;
}

/** The rectangle as JSON; a value JSON cannot write (a cycle, NaN inside) falls back to plain text. */
function rectText(rect: unknown): string {
  try {
    if (Array.isArray(rect) && rect.every((n) => typeof n !== 'number' || Number.isFinite(n))) {
      return JSON.stringify(rect);
    }
  } catch {
    // fall through
  }
  return Array.isArray(rect) ? `[${rect.map(asText).join(',')}]` : asText(rect);
}

/** [x0, y0, x1, y1] with x0 ≤ x1 and y0 ≤ y1. */
type Box = [number, number, number, number];

/** The page's inherited box `key` as four finite numbers, or undefined when it has none; refuses any other value. */
function readBox(page: PDFPage, key: 'CropBox' | 'MediaBox'): Box | undefined {
  const { context } = page.doc;
  const value = page.node.getInheritableAttribute(PDFName.of(key));
  if (value === undefined) return undefined;
  const array = context.lookup(value);
  const numbers = array instanceof PDFArray ? array.asArray().map((item) => context.lookup(item)) : [];
  if (numbers.length !== 4 || !numbers.every((n) => n instanceof PDFNumber && Number.isFinite(n.asNumber()))) {
    throw new PdfStructureError(`page ${page.ref} has a /${key} that is not four numbers`, {
      object: page.ref.toString(),
    });
  }
  const [a, b, c, d] = numbers.map((n) => (n as PDFNumber).asNumber()) as Box;
  // Corners may come in any order: [595 842 0 0] is the same box as [0 0 595 842].
  return [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
}

/**
 * The page's visible area in its user space, as viewers show it: the crop box clipped to
 * the media box, or the media box when there is no crop box or the two do not overlap.
 * Refuses a page without any box, or with a box that is not four numbers.
 */
export function pageViewBox(page: PDFPage): Box {
  const crop = readBox(page, 'CropBox');
  const media = readBox(page, 'MediaBox');
  if (media === undefined) {
    if (crop !== undefined) return crop;
    throw new PdfStructureError(`page ${page.ref} has no /MediaBox`, { object: page.ref.toString() });
  }
  if (crop === undefined) return media;
  const clipped: Box = [
    Math.max(crop[0], media[0]),
    Math.max(crop[1], media[1]),
    Math.min(crop[2], media[2]),
    Math.min(crop[3], media[3]),
  ];
  return clipped[2] > clipped[0] && clipped[3] > clipped[1] ? clipped : media;
}

/**
 * The page's display rotation, clockwise: its inherited /Rotate, read as viewers do (a value
 * that is not a multiple of 90, or not a number, counts as 0).
 */
export function pageRotation(page: PDFPage): 0 | 90 | 180 | 270 {
  const value = page.node.getInheritableAttribute(PDFName.of('Rotate'));
  const number = value === undefined ? undefined : page.doc.context.lookup(value);
  return number instanceof PDFNumber ? normalisePageRotation(number.asNumber()) : 0;
}

/** A length in points for a message: plain decimal, at most two decimals. */
const points = (n: number) => plainDecimal(n, 2);

/**
 * The stamp used when none is given: on the last page, 220 × 56 points, 36 points from the
 * right and the bottom edge of the page as displayed. On a page displayed turned, the box
 * is placed at the corner the reader sees as lower right and is as wide and high as seen
 * there, so that its appearance, drawn upright for the page's rotation, keeps the usual
 * proportions. A page too small for that box, or so large that the box cannot be placed
 * exactly, is refused: the stamp would not be seen.
 */
export function defaultStamp(pdf: PDFDocument, tree: PageTree = readPageTree(pdf)): Stamp {
  requirePages(tree);
  const pageIndex = tree.pages.length - 1;
  const page = pdfPageAt(pdf, tree, pageIndex);
  const [x0, y0, x1, y1] = pageViewBox(page);
  const { width: w, height: h, margin: m } = defaultStampBox;
  const rotation = pageRotation(page);
  const rects: Record<0 | 90 | 180 | 270, Stamp['rect']> = {
    0: [x1 - m - w, y0 + m, x1 - m, y0 + m + h],
    // Turned clockwise: the displayed right edge is the top (y1), the bottom edge is x1.
    90: [x1 - m - h, y1 - m - w, x1 - m, y1 - m],
    180: [x0 + m, y1 - m - h, x0 + m + w, y1 - m],
    270: [x0 + m, y0 + m, x0 + m + h, y0 + m + w],
  };
  const rect = rects[rotation];
  const [left, bottom, right, top] = rect;
  const [across, up] = rotation === 90 || rotation === 270 ? [h, w] : [w, h];
  const width = x1 - x0;
  const height = y1 - y0;
  const where = { object: page.ref.toString() };
  if (width < across + m || height < up + m) {
    throw new PdfStructureError(
      `the last page, ${page.ref}, is ${points(width)} x ${points(height)} pt: too small for the ` +
        `${w} x ${h} pt signature stamp ${m} pt from its corner`,
      where,
    );
  }
  if (right - left !== across || top - bottom !== up || left < x0 || bottom < y0 || right > x1 || top > y1) {
    throw new PdfStructureError(
      `the last page, ${page.ref}, is ${points(width)} x ${points(height)} pt: too large to place the signature stamp on`,
      where,
    );
  }
  return { pageIndex, rect, vertical: false };
}

/**
 * "Firma" and the smallest number from 1 up that makes a fully qualified name no field has
 * (fields as `listFormFields` gives them, non-terminal ones included). Names compare exactly,
 * case included.
 */
export function nextFieldName(fields: readonly { name: string }[]): string {
  // Only short names can be ours: long ones (a deep hierarchy's) are not made flat text here.
  const taken = new Set(
    fields.filter((field) => field.name.length <= fieldNamePrefix.length + 16).map((field) => field.name),
  );
  let n = 1;
  while (taken.has(`${fieldNamePrefix}${n}`)) n++;
  return `${fieldNamePrefix}${n}`;
}

/**
 * The position of the only occurrence of `needle` in `text` between `from` and `to`; throws
 * when it is missing or repeated there. `text` may also be bytes, read as one character per
 * byte: a prepared file is searched as it is, without first turning tens of megabytes into
 * text.
 */
export function findUnique(
  text: string | Uint8Array,
  needle: string,
  description: string,
  from = 0,
  to = text.length,
): number {
  const find =
    typeof text === 'string'
      ? (start: number) => {
          const at = text.indexOf(needle, start);
          return at >= 0 && at + needle.length <= to ? at : -1;
        }
      : byteSearch(text, needle, to);
  const at = find(from);
  if (at < 0 || find(at + 1) >= 0) {
    throw new PdfError(`expected exactly one ${description} in the prepared PDF`);
  }
  return at;
}

/**
 * A search for `needle` (characters 0 to 255) in `bytes` that compares each alignment from
 * its last byte and, on a mismatch, skips as far as that byte allows (Horspool's rule): a
 * placeholder of 32,770 bytes is looked for tens of thousands of bytes at a step, so a file
 * of hundreds of megabytes is passed over in milliseconds.
 */
function byteSearch(bytes: Uint8Array, needle: string, to = bytes.length): (from: number) => number {
  // Not Uint8Array.from over the string: the /Contents placeholder is 32,770 characters,
  // and a callback per character cost tens of milliseconds at every signing.
  const wanted = textToBytes(needle);
  const last = wanted.length - 1;
  const skip = new Uint32Array(256).fill(wanted.length);
  for (let i = 0; i < last; i++) skip[wanted[i]!] = last - i;
  return (from) => {
    const end = Math.min(to, bytes.length);
    for (let at = Math.max(0, from); at + last < end; at += skip[bytes[at + last]!]!) {
      let i = last;
      while (i >= 0 && bytes[at + i] === wanted[i]) i--;
      if (i < 0) return at;
    }
    return -1;
  };
}

/**
 * Paints a stamp's appearance into the page content with its lower-left corner at the
 * rect's. pdf-lib first normalises the page (the existing content enclosed in q … Q, so it
 * cannot leave the graphics state changed), then appends one new content stream. For
 * unsigned documents only: it rewrites the page's objects.
 */
export function drawExtraStamp(page: PDFPage, rect: Stamp['rect'], appearance: PDFRef): void {
  const key = page.node.newXObject(extraStampPrefix, appearance);
  page.pushOperators(
    pushGraphicsState(),
    concatTransformationMatrix(1, 0, 0, 1, rect[0], rect[1]),
    drawObject(key),
    popGraphicsState(),
  );
}

/**
 * Adds the widget to the page's /Annots without letting pdf-lib normalise the page: on a
 * signed document every other object of the page (its content streams, its inherited
 * resources) is covered by earlier signatures and must stay byte for byte as it was. Only
 * the page dictionary changes, or, when /Annots is an indirect array, only that array.
 */
export function addWidgetToPage(page: PDFPage, widget: PDFRef): void {
  const annotsKey = PDFName.of('Annots');
  const entry = page.node.get(annotsKey);
  const annots = entry === undefined ? undefined : page.doc.context.lookup(entry);
  if (annots instanceof PDFArray) annots.push(widget);
  else page.node.set(annotsKey, page.doc.context.obj([widget]));
}
