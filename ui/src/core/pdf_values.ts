// Reading values from trailer and stream dictionaries as written: a
// reference is never followed, since the check works without resolving.

import { PDFDict, PDFName, PDFNumber, PDFObject, PDFRawStream, PDFRef, UnexpectedObjectTypeError } from 'pdf-lib';

/** A pdf-lib object class; most have private constructors, so only the prototype is typed. */
// eslint-disable-next-line @typescript-eslint/no-unsafe-function-type
export type PdfClass<T> = Function & { prototype: T };

/**
 * A value that may be absent: a reference counts as absent (it is never
 * followed); a value of another type than `type` is pdf-lib's type error.
 */
export function optionalValue<T extends PDFObject>(
  dict: PDFDict,
  key: string,
  type: PdfClass<T>,
): T | undefined {
  const value = dict.get(PDFName.of(key));
  if (value === undefined || value instanceof PDFRef) return undefined;
  if (value instanceof type) return value as T;
  throw new UnexpectedObjectTypeError([type], value);
}

/** The number under `key`, `fallback` when absent or a reference. */
export function optionalNumber(dict: PDFDict, key: string, fallback: number): number {
  return optionalValue(dict, key, PDFNumber)?.asNumber() ?? fallback;
}

/** True when `object` is a raw stream whose dictionary's /Type is the name `type`. */
export function isStreamOfType(object: PDFObject | undefined, type: string): object is PDFRawStream {
  return object instanceof PDFRawStream && object.dict.get(PDFName.of('Type')) === PDFName.of(type);
}

/** The number under `key`; absent, a reference or another type is pdf-lib's type error. */
export function requiredNumber(dict: PDFDict, key: string): number {
  const value = dict.get(PDFName.of(key));
  if (value instanceof PDFNumber) return value.asNumber();
  throw new UnexpectedObjectTypeError([PDFNumber], value);
}
