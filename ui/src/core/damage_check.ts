// A file whose cross-reference chain cannot be read is read front to back, as every reader
// repairs it. Such a repair can hide damage: with bytes cut from the middle, a stream runs
// past its /Length to the next "endstream", swallowing the objects between, and pages
// then name objects the file no longer holds. A repaired file is signed only when nothing
// refers to a missing object and every page's content can be read; otherwise the signed
// copy would certify something no reader shows as it was made.

import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFPageLeaf,
  PDFRawStream,
  PDFRef,
  PDFStream,
} from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { describeValue, type PageTree } from './page_tree.ts';
import { indirectObjectsOf } from './pdf_lib_fence/pdf_internals.ts';
import { decodeFaultOf, decodeStreamData } from './stream_decoder.ts';

const CONTENTS = PDFName.of('Contents');
const LENGTH = PDFName.of('Length');
/** Content decoded past this is taken as readable: only whether it decodes matters here. */
const DECODE_LIMIT = 16 * 1024 * 1024;

const damaged = (what: string, object?: PDFRef) =>
  new PdfStructureError(`the PDF is damaged: ${what}`, { object: object?.toString() });

/**
 * Refuses a repaired document that refers to an object it does not hold: the trailer or
 * any object. A page is named by its number when the page tree can tell it (`pageNumberOf`).
 */
export function refuseMissingObjects(pdf: PDFDocument, pageNumberOf: (ref: PDFRef) => number | undefined): void {
  const objects = indirectObjectsOf(pdf.context);
  const missingIn = (value: PDFObject): PDFRef | undefined => {
    const pending: PDFObject[] = [value];
    while (pending.length > 0) {
      const next = pending.pop()!;
      if (next instanceof PDFRef) {
        if (!objects.has(next)) return next;
      } else if (next instanceof PDFArray) {
        for (let i = 0, size = next.size(); i < size; i++) pending.push(next.get(i));
      } else if (next instanceof PDFDict) {
        for (const entry of next.values()) pending.push(entry);
      } else if (next instanceof PDFStream) {
        pending.push(next.dict);
      }
    }
    return undefined;
  };
  const { Root, Info } = pdf.context.trailerInfo;
  for (const value of [Root, Info]) {
    const missing = value instanceof PDFObject ? missingIn(value) : undefined;
    if (missing !== undefined) throw damaged(`its trailer refers to object ${missing}, which is missing`, missing);
  }
  for (const [ref, object] of objects) {
    const missing = missingIn(object);
    if (missing === undefined) continue;
    const page = object instanceof PDFPageLeaf ? pageNumberOf(ref) : undefined;
    const holder = page === undefined ? `object ${ref}` : `page ${page} (${ref})`;
    throw damaged(`${holder} refers to object ${missing}, which is missing`, ref);
  }
}

/**
 * Refuses a repaired document a page of which has content that cannot be read: not a
 * stream, data that does not decode, or data longer or shorter than its /Length, which
 * the repair found by looking for the next "endstream".
 */
export function refuseUnreadableContent(pdf: PDFDocument, tree: PageTree): void {
  const { context } = pdf;
  tree.pages.forEach(({ ref }, index) => {
    const page = context.lookup(ref);
    const contents = page instanceof PDFDict ? page.get(CONTENTS) : undefined;
    if (contents === undefined) return;
    const resolved = context.lookup(contents);
    const streams = resolved instanceof PDFArray ? resolved.asArray() : [contents];
    for (const item of streams) {
      const fault = contentFault(context.lookup(item));
      if (fault !== undefined) throw damaged(`the content of page ${index + 1} (${ref}) cannot be read: ${fault}`, ref);
    }
  });
}

function contentFault(stream: PDFObject | undefined): string | undefined {
  if (!(stream instanceof PDFRawStream)) return `it is ${describeValue(stream)}, not a stream`;
  const length = stream.dict.get(LENGTH);
  const size = stream.contents.length;
  if (length instanceof PDFNumber && length.asNumber() !== size) {
    return `its data runs to ${size} bytes where its /Length gives ${length.asNumber()}`;
  }
  try {
    decodeStreamData(stream, DECODE_LIMIT);
  } catch (error) {
    return decodeFaultOf(error);
  }
  return undefined;
}
