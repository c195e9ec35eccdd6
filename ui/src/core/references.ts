// References whose numbers are not an object number and a generation. pdf-lib parses
// "0.0000001 0 R" as a reference and would write it back as "1e-7 0 R", which no reader
// (the core's own included) takes for a reference: such a file is refused when loaded.

import { PDFArray, PDFDict, PDFDocument, PDFObject, PDFRef, PDFStream } from 'pdf-lib';
import { PdfStructureError, plainDecimal } from './errors.ts';
import { indirectObjectsOf } from './pdf_lib_fence/pdf_internals.ts';

const MAX_GENERATION = 65535;

/** True when the numbers are not an object number and a generation. */
export function isBadReference(objectNumber: number, generation: number): boolean {
  return (
    !Number.isSafeInteger(objectNumber) ||
    objectNumber < 0 ||
    !Number.isInteger(generation) ||
    generation < 0 ||
    generation > MAX_GENERATION
  );
}

function isBad(ref: PDFRef): boolean {
  return isBadReference(ref.objectNumber, ref.generationNumber);
}

function refuse(ref: PDFRef, holder: string, object?: string): never {
  throw new PdfStructureError(
    `${holder} holds the reference ${plainDecimal(ref.objectNumber)} ${plainDecimal(ref.generationNumber)} R, ` +
      'whose numbers are not an object number and a generation',
    { object },
  );
}

/**
 * Refuses a bad reference anywhere in `object`, the indirect object `ref`, and a bad `ref`
 * itself. When `objectHoldsNone` (the parser read no bad reference while reading it), only
 * `ref` is checked.
 */
export function refuseBadReferencesIn(object: PDFObject, ref: PDFRef, objectHoldsNone = false): void {
  // An object's own header may carry a generation no reference can name (4 4294967296 obj).
  if (isBad(ref)) {
    throw new PdfStructureError(
      `the PDF defines object ${plainDecimal(ref.objectNumber)} ${plainDecimal(ref.generationNumber)} R, ` +
        'whose numbers are not an object number and a generation',
      { object: ref.toString() },
    );
  }
  if (objectHoldsNone) return;
  const pending: PDFObject[] = [];
  // Only references and containers are kept for later: an array of millions of numbers is
  // passed over without a copy of it or a step per number on the stack.
  const visit = (value: PDFObject) => {
    if (value instanceof PDFRef) {
      if (isBad(value)) refuse(value, `object ${ref}`, ref.toString());
    } else if (value instanceof PDFArray || value instanceof PDFDict || value instanceof PDFStream) {
      pending.push(value);
    }
  };
  visit(object);
  while (pending.length > 0) {
    const value = pending.pop()!;
    if (value instanceof PDFArray) {
      for (let i = 0, size = value.size(); i < size; i++) visit(value.get(i));
    } else if (value instanceof PDFDict) {
      for (const entry of value.values()) visit(entry);
    } else if (value instanceof PDFStream) {
      pending.push(value.dict);
    }
  }
}

/**
 * Refuses a bad reference in the trailer or in any object of `pdf`. When `objectsHoldNone`
 * (the parser read no bad reference), only the objects' own numbers are checked: an
 * object stream's header can still give an object a number beyond an exact integer.
 */
export function refuseBadReferences(pdf: PDFDocument, objectsHoldNone = false): void {
  const { trailerInfo } = pdf.context;
  for (const value of [trailerInfo.Root, trailerInfo.Info, trailerInfo.Encrypt, trailerInfo.ID]) {
    if (value instanceof PDFRef && isBad(value)) refuse(value, "the PDF's trailer");
  }
  // The model's own map, in no order: sorting every object would cost more than the check.
  // Spread into arrays: iterating tens of thousands of entries one by one cost more than
  // the check.
  const objects = indirectObjectsOf(pdf.context);
  const refs = [...objects.keys()];
  const values = [...objects.values()];
  for (let i = 0; i < refs.length; i++) refuseBadReferencesIn(values[i]!, refs[i]!, objectsHoldNone);
}
