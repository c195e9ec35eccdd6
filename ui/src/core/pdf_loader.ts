// Loading a PDF for the signing core: the bounded pdf-lib loader, with every
// indirect /Length read where the file's cross-reference sections put it, so
// that streams are read by their length as the structure check reads them
// and the full save writes them whole.

import { PDFArray, PDFDict, PDFDocument, PDFObject, PDFRef, PDFStream } from 'pdf-lib';
import { PdfStructureError, plainDecimal } from './errors.ts';
import { indirectLengths, openPdfFile } from './object_reader.ts';
import { NO_LENGTHS, parsePdfDocument, type StreamLengths } from './pdf_internals.ts';
import { readCrossReferences } from './xref_reader.ts';

/**
 * Loads `bytes` into pdf-lib's model with the bounded loader
 * (`parsePdfDocument`: pdf-lib's load options `updateMetadata` false and
 * `throwOnInvalidObject` true, encryption refused). Every stream holds the
 * data its /Length says whenever that length leads to the end keyword.
 */
export async function loadPdfDocument(bytes: Uint8Array): Promise<PDFDocument> {
  const pdf = await parsePdfDocument(bytes, lengthsAlongChain(bytes));
  refuseBadReferences(pdf);
  return pdf;
}

const MAX_GENERATION = 65535;

/**
 * Refuses a reference whose numbers are not whole (0.0000001 0 R parses, and would be
 * written back as 1e-7 0 R, which no reader takes for a reference) or out of range.
 */
function refuseBadReferences(pdf: PDFDocument): void {
  const bad = (ref: PDFRef) =>
    !Number.isSafeInteger(ref.objectNumber) ||
    ref.objectNumber < 0 ||
    !Number.isInteger(ref.generationNumber) ||
    ref.generationNumber < 0 ||
    ref.generationNumber > MAX_GENERATION;
  const refuse = (ref: PDFRef, holder: string) => {
    throw new PdfStructureError(
      `${holder} holds the reference ${plainDecimal(ref.objectNumber)} ${plainDecimal(ref.generationNumber)} R, whose numbers are not an object number and a generation`,
      { object: holder.startsWith('object ') ? holder.slice(7) : undefined },
    );
  };
  const { trailerInfo } = pdf.context;
  for (const value of [trailerInfo.Root, trailerInfo.Info, trailerInfo.Encrypt, trailerInfo.ID]) {
    if (value instanceof PDFRef && bad(value)) refuse(value, "the PDF's trailer");
  }
  for (const [ref, object] of pdf.context.enumerateIndirectObjects()) {
    const pending: PDFObject[] = [object];
    while (pending.length > 0) {
      const value = pending.pop()!;
      if (value instanceof PDFRef) {
        if (bad(value)) refuse(value, `object ${ref}`);
      } else if (value instanceof PDFArray) {
        for (const item of value.asArray()) pending.push(item);
      } else if (value instanceof PDFDict) {
        for (const [, entry] of value.entries()) pending.push(entry);
      } else if (value instanceof PDFStream) {
        pending.push(value.dict);
      }
    }
  }
}

/**
 * The indirect lengths of `bytes` as its cross-reference chain gives them;
 * the chain is read when the first indirect length is asked for, so a file
 * with direct lengths only costs nothing more. None are known when the
 * chain cannot be read: the loader reads files front to back and loads some
 * that the structure check refuses (an unsigned PDF is saved in full without
 * the check), and their lengths are then taken from the loaded document
 * after the reading.
 */
function lengthsAlongChain(bytes: Uint8Array): StreamLengths {
  let lengths: StreamLengths | undefined;
  return (ref) => {
    if (lengths === undefined) {
      const file = openPdfFile(bytes);
      try {
        lengths = indirectLengths(file, readCrossReferences(file).entries, new Map());
      } catch {
        lengths = NO_LENGTHS;
      }
    }
    return lengths(ref);
  };
}
