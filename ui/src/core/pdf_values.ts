// Reading values from trailer and stream dictionaries as written: a
// reference is never followed, since the check works without resolving.
// A value of the wrong type is refused with a sentence naming its owner
// (for example "the cross-reference stream at byte 120") and its key.

import { PDFArray, PDFDict, PDFName, PDFNumber, PDFObject, PDFRawStream, PDFRef } from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { describeValue } from './page_tree.ts';

/** A pdf-lib object class; most have private constructors, so only the prototype is typed. */
// eslint-disable-next-line @typescript-eslint/no-unsafe-function-type
export type PdfClass<T> = Function & { prototype: T };

/** The thing that holds a value, for messages, and where it stands. */
export interface ValueOwner {
  /** For example "the cross-reference stream at byte 120". */
  name: string;
  offset?: number;
  object?: string;
}

const kinds = new Map<unknown, string>([
  [PDFNumber, 'number'],
  [PDFArray, 'array'],
  [PDFDict, 'dictionary'],
]);

function wrongType(owner: ValueOwner, key: string, value: PDFObject | undefined, type: unknown): PdfStructureError {
  const found = value instanceof PDFRef ? 'a reference' : describeValue(value);
  return new PdfStructureError(
    `${owner.name} has ${found} as /${key}, where a direct ${kinds.get(type) ?? 'value'} belongs`,
    {
      offset: owner.offset,
      object: owner.object,
    },
  );
}

/**
 * A value that may be absent: a reference counts as absent (it is never
 * followed); a value of another type than `type` is refused.
 */
export function optionalValue<T extends PDFObject>(
  dict: PDFDict,
  key: string,
  type: PdfClass<T>,
  owner: ValueOwner,
): T | undefined {
  const value = dict.get(PDFName.of(key));
  if (value === undefined || value instanceof PDFRef) return undefined;
  if (value instanceof type) return value as T;
  throw wrongType(owner, key, value, type);
}

/** The number under `key`, `fallback` when absent or a reference. */
export function optionalNumber(dict: PDFDict, key: string, fallback: number, owner: ValueOwner): number {
  return optionalValue(dict, key, PDFNumber, owner)?.asNumber() ?? fallback;
}

/** True when `object` is a raw stream whose dictionary's /Type is the name `type`. */
export function isStreamOfType(object: PDFObject | undefined, type: string): object is PDFRawStream {
  return object instanceof PDFRawStream && object.dict.get(PDFName.of('Type')) === PDFName.of(type);
}

/** The direct value of `type` under `key`; absent, a reference or another type is refused. */
export function requiredValue<T extends PDFObject>(
  dict: PDFDict,
  key: string,
  type: PdfClass<T>,
  owner: ValueOwner,
): T {
  const value = dict.get(PDFName.of(key));
  if (value instanceof type) return value as T;
  throw wrongType(owner, key, value, type);
}

/** The number under `key`; absent, a reference or another type is refused. */
export function requiredNumber(dict: PDFDict, key: string, owner: ValueOwner): number {
  return requiredValue(dict, key, PDFNumber, owner).asNumber();
}

/** The elements of the array under `key`, each a direct number; anything else is refused. */
export function directNumbers(array: PDFArray, key: string, owner: ValueOwner): number[] {
  return array.asArray().map((item) => {
    if (item instanceof PDFNumber) return item.asNumber();
    throw new PdfStructureError(
      `${owner.name} has ${item instanceof PDFRef ? 'a reference' : describeValue(item)} in /${key}, where a direct number belongs`,
      {
        offset: owner.offset,
        object: owner.object,
      },
    );
  });
}
