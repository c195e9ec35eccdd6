// The methods of pdf-lib this program replaces (standard_font_metrics.ts holds the font package's), for speed and to know what a signing
// changed. Nothing here takes effect on import: `fencePdfLib` (fence.ts) puts them in place.

import { PDFArray, PDFDict, PDFNumber, PDFRef, PDFStream } from 'pdf-lib';
import { keywordCodes } from './pdf_internals.ts';

// ---- the writer's stream copy -------------------------------------------------

const STREAM_OPEN = keywordCodes('\nstream\n');
const STREAM_CLOSE = keywordCodes('\nendstream');

/**
 * pdf-lib's writer copies each stream's data into the file one byte at a time, which is
 * most of the time a full save of an image-heavy file takes. The same bytes, copied whole.
 */
export function copyStreamWhole(this: PDFStream, buffer: Uint8Array, offset: number): number {
  this.updateDict();
  const initial = offset;
  offset += this.dict.copyBytesInto(buffer, offset);
  buffer.set(STREAM_OPEN, offset);
  offset += STREAM_OPEN.length;
  const contents = this.getContents();
  buffer.set(contents, offset);
  offset += contents.length;
  buffer.set(STREAM_CLOSE, offset);
  return offset + STREAM_CLOSE.length - initial;
}

export function replaceStreamCopy(): void {
  (PDFStream.prototype as unknown as { copyBytesInto: typeof copyStreamWhole }).copyBytesInto = copyStreamWhole;
}

// ---- small whole numbers, made once -------------------------------------------

// pdf-lib makes a new number object, with its text, for every number it parses: millions
// in a large file, most of them small whole numbers. Its numbers are never changed, so
// each of those is made once and shared.
const SHARED_NUMBERS = 1 << 16;

export function shareSmallNumbers(): void {
  const sharedNumbers: (PDFNumber | undefined)[] = Array.from({ length: SHARED_NUMBERS }, () => undefined);
  const newNumber = PDFNumber.of.bind(PDFNumber);
  PDFNumber.of = (value: number): PDFNumber => {
    if (!(value >= 0 && value < SHARED_NUMBERS && Number.isInteger(value))) return newNumber(value);
    return (sharedNumbers[value] ??= newNumber(value));
  };
}

// ---- references of generation 0, found by number ------------------------------

// pdf-lib keeps one reference object per number pair in a pool keyed by its text, so every
// lookup builds and hashes that text: a few microseconds for each new pair, paid for each
// object a large file holds. Those of generation 0 below a bound are kept by object number
// instead, in chunks of 4,096 numbers each made whole when first needed (so lookups stay
// fast, and the first reference a reading asks for, often its largest number, fills no
// array up to it), and made here as pdf-lib's constructor makes them (its fields, its
// prototype below them; the constructor itself is private to pdf-lib). Every pair goes to
// the same one of the two stores, so there stays one object per pair. One array grown by
// doubling copied every reference made so far into fresh memory, which a signing paid
// when it numbered its first object past the file's last.
const REFS_KEPT = 1 << 20;
const CHUNK_BITS = 12;
const CHUNK = 1 << CHUNK_BITS;

export function keepReferencesByNumber(): void {
  const generationZero: ((PDFRef | undefined)[] | undefined)[] = new Array<undefined>(REFS_KEPT >> CHUNK_BITS).fill(
    undefined,
  );
  const pooledRef = PDFRef.of.bind(PDFRef);
  // Their text ("12 0 R"), which pdf-lib's constructor makes at once, is made when asked for:
  // most references of a long document are never written or shown, and tens of thousands
  // of texts made up front cost milliseconds, and more in the collections that copy them.
  const GENERATION_ZERO = Object.create(PDFRef.prototype, {
    tag: {
      get(this: { objectNumber: number }): string {
        return `${this.objectNumber} 0 R`;
      },
    },
  }) as object;
  function newGenerationZero(objectNumber: number): PDFRef {
    const ref = Object.create(GENERATION_ZERO) as { objectNumber: number; generationNumber: number };
    ref.objectNumber = objectNumber;
    ref.generationNumber = 0;
    return ref as unknown as PDFRef;
  }
  PDFRef.of = (objectNumber: number, generationNumber = 0): PDFRef => {
    if (generationNumber !== 0 || !(objectNumber >= 0 && objectNumber < REFS_KEPT) || !Number.isInteger(objectNumber)) {
      return pooledRef(objectNumber, generationNumber);
    }
    const chunk = (generationZero[objectNumber >> CHUNK_BITS] ??= new Array<PDFRef | undefined>(CHUNK).fill(undefined));
    return (chunk[objectNumber & (CHUNK - 1)] ??= newGenerationZero(objectNumber));
  };
}

// ---- changes to dictionaries and arrays, noted -------------------------------

type Container = PDFDict | PDFArray;

// The recordings running now (change_tracking.ts), usually none: pdf-lib's own parser
// pushes every element of every array through these methods, so the common case costs
// one size check.
export const recordings = new Set<Set<Container>>();
function beforeChange(target: Container): void {
  if (recordings.size !== 0) for (const changed of recordings) changed.add(target);
}

type Method = (this: Container, ...args: unknown[]) => unknown;

// A method that notes its target, then calls pdf-lib's own with its fixed arguments
// (one or two; no rest arguments on a path every parsed array element may take).
const notingOne = (own: Method): Method =>
  function noting(this: Container, a: unknown) {
    beforeChange(this);
    return own.call(this, a);
  };
const notingTwo = (own: Method): Method =>
  function noting(this: Container, a: unknown, b: unknown) {
    beforeChange(this);
    return own.call(this, a, b);
  };

/**
 * pdf-lib changes dictionaries and arrays only through these methods (set and delete;
 * push, insert, remove and set): each notes its target in every running recording.
 */
export function noteContainerChanges(): void {
  const dict = PDFDict.prototype as unknown as Record<'set' | 'delete', Method>;
  const array = PDFArray.prototype as unknown as Record<'push' | 'insert' | 'remove' | 'set', Method>;
  dict.set = notingTwo(dict.set);
  dict.delete = notingOne(dict.delete);
  array.push = notingOne(array.push);
  array.insert = notingTwo(array.insert);
  array.remove = notingOne(array.remove);
  array.set = notingTwo(array.set);
}
