// Certifying signatures (/DocMDP): a document certified with permission level 1 allows no
// change at all, so any new signature would break its certification. Such a document is
// refused before anything is prepared.
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFObject } from 'pdf-lib';
import { PdfError } from './errors.ts';

export const lockedCertificationMessage =
  'the PDF carries a certifying signature that allows no changes, so signing it would break that signature';

/**
 * The permission level /P (1, 2 or 3) of the document's certifying signature, the one that
 * /Perms /DocMDP names; 2 when its DocMDP parameters give none; null when the document is
 * not certified.
 */
export function certificationLevel(pdf: PDFDocument): number | null {
  const context = pdf.context;
  const dict = (value: PDFObject | undefined) => {
    const found = value === undefined ? undefined : context.lookup(value);
    return found instanceof PDFDict ? found : undefined;
  };
  const signature = dict(dict(pdf.catalog.get(PDFName.of('Perms')))?.get(PDFName.of('DocMDP')));
  if (signature === undefined) return null;
  const references = context.lookup(signature.get(PDFName.of('Reference')));
  for (const entry of references instanceof PDFArray ? references.asArray() : []) {
    const reference = dict(entry);
    if (context.lookup(reference?.get(PDFName.of('TransformMethod'))) !== PDFName.of('DocMDP')) continue;
    const level = context.lookup(dict(reference?.get(PDFName.of('TransformParams')))?.get(PDFName.of('P')));
    return level instanceof PDFNumber ? level.asNumber() : 2;
  }
  return 2;
}

/** Throws when the document's certification forbids every change. */
export function refuseLockedCertification(pdf: PDFDocument): void {
  if (certificationLevel(pdf) === 1) throw new PdfError(lockedCertificationMessage);
}
