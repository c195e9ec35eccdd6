// An object's serialisation as pdf-lib's writer produces it, which the structure check
// compares and the incremental update writes, kept in parts so that a stream's data is
// never copied to be compared or kept.

import { PDFObject, PDFStream } from 'pdf-lib';
import { sameBytes, textToBytes } from './bytes.ts';

const STREAM_START = textToBytes('\nstream\n');
const STREAM_END = textToBytes('\nendstream');

/**
 * An object's serialisation held in parts: a stream's dictionary (its /Length set to its
 * data's length) apart from its data, which is taken as the stream holds it rather than
 * copied. Comparing and keeping the parts costs no copy of a large file's stream data.
 */
export interface SerializedObject {
  /** The whole serialisation, or a stream's dictionary. */
  head: Uint8Array;
  /** A stream's data, not copied; absent for other objects. */
  data?: Uint8Array;
}

export function serializeParts(object: PDFObject): SerializedObject {
  if (object instanceof PDFStream) {
    object.updateDict();
    return { head: serializeParts(object.dict).head, data: object.getContents() };
  }
  const out = new Uint8Array(object.sizeInBytes());
  object.copyBytesInto(out, 0);
  return { head: out };
}

/** The bytes pdf-lib's writer produces for the object whose parts these are. */
export function joinParts({ head, data }: SerializedObject): Uint8Array {
  if (data === undefined) return head;
  // pdf-lib's own stream writer copies the data one byte at a time: seconds on a large file.
  const out = new Uint8Array(head.length + STREAM_START.length + data.length + STREAM_END.length);
  out.set(head, 0);
  out.set(STREAM_START, head.length);
  out.set(data, head.length + STREAM_START.length);
  out.set(STREAM_END, head.length + STREAM_START.length + data.length);
  return out;
}

/** The bytes pdf-lib's writer produces for `object` (a stream's /Length is set to its data's length first). */
export function serializeObject(object: PDFObject): Uint8Array {
  return joinParts(serializeParts(object));
}

/**
 * True when both serialisations are the same bytes. Parts that are the same make the same
 * bytes; a stream and an object that is not one are never the same.
 */
export function sameSerialization(a: SerializedObject | undefined, b: SerializedObject): boolean {
  if (a === undefined || (a.data === undefined) !== (b.data === undefined)) return false;
  return sameBytes(a.head, b.head) && (a.data === b.data || sameBytes(a.data, b.data!));
}
