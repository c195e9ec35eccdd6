// The cross-reference facts of a PDF: the entries of its sections and what the chain of
// sections yields, shared by the readers of sections and of objects.

import type { PDFDict, PDFObject } from 'pdf-lib';

/** One cross-reference entry. */
export type XrefEntry =
  | { type: 'free' }
  | { type: 'offset'; offset: number; generation: number }
  | { type: 'stream'; stream: number; index: number };

/** The cross-reference facts of a PDF, read along its chain. */
export interface XrefInfo {
  /** Byte offset of the newest section: the number after the last startxref. */
  offset: number;
  /** The newest section is a cross-reference stream (false: a classic table). */
  usesXrefStream: boolean;
  /** /Size of the newest trailer, as written. */
  size: number;
  /** /Root of the newest trailer, as written. */
  root: PDFObject | undefined;
  /**
   * The newest trailer itself (a table's trailer or the stream's dictionary):
   * /Encrypt, /Info and /ID are read from it, never from an older section.
   */
  trailer: PDFDict;
  /** Every listed number with the entry of the first section that lists it, in the order met. */
  entries: XrefEntries;
  /**
   * The largest number new objects must stay above: the newest /Size − 1, or the largest
   * number any section lists (in use or free) when that is larger.
   */
  largestTaken: number;
  /**
   * /Info and /ID as a reader of the sections from oldest to newest keeps them: from the
   * newest trailer, or, when it is a classic trailer without them, from the sections before.
   */
  info: PDFObject | undefined;
  id: PDFObject | undefined;
}

/**
 * The entries that the cross-reference streams of one chain declare, counted
 * together: reading each costs work whether or not it takes data.
 */
export interface ChainTally {
  declaredEntries: number;
}

/** What one section yields. */
export interface XrefSection {
  isStream: boolean;
  dict: PDFDict;
  entries: XrefEntries;
}

/** Entries that a reading can add to and roll back: a plain map, or `XrefEntries`. */
export type WritableEntries = ReadonlyMap<number, XrefEntry> & {
  set(number: number, entry: XrefEntry): unknown;
  delete(number: number): boolean;
  clear(): void;
};

const NONE = 0;
const FREE = 1;
const OFFSET = 2;
const STREAM = 3;

function entryOf(kind: number, first: number, second: number): XrefEntry {
  if (kind === OFFSET) return { type: 'offset', offset: first, generation: second };
  if (kind === STREAM) return { type: 'stream', stream: first, index: second };
  return { type: 'free' };
}

const offsetOrStreamOf = (entry: XrefEntry | undefined) =>
  entry?.type === 'offset' ? entry.offset : entry?.type === 'stream' ? entry.stream : NaN;
const generationOrIndexOf = (entry: XrefEntry | undefined) =>
  entry?.type === 'offset' ? entry.generation : entry?.type === 'stream' ? entry.index : NaN;

/**
 * Cross-reference entries by object number, in the order they were listed: a map whose
 * entries are kept as numbers in typed arrays indexed by object number rather than as an
 * object each (a long document lists tens of thousands, which a reading otherwise spends
 * most of its time allocating and collecting). An entry object is made only when one is
 * asked for. Numbers far beyond those listed so far (a crafted subsection can start
 * anywhere) are kept in a plain map, so the arrays stay in proportion to the entries.
 */
export class XrefEntries implements ReadonlyMap<number, XrefEntry> {
  private kinds = new Uint8Array(0);
  private firsts = new Float64Array(0);
  private seconds = new Float64Array(0);
  private readonly order: number[] = [];
  private readonly far = new Map<number, XrefEntry>();
  readonly [Symbol.toStringTag] = 'XrefEntries';

  get size(): number {
    return this.order.length;
  }

  /** The listed numbers, in the order listed; not a copy. */
  numbers(): readonly number[] {
    return this.order;
  }

  /** The offset of an entry in use at an offset, the object stream's number of one in a stream. */
  offsetOrStream(number: number): number {
    return this.kindAt(number) === NONE ? offsetOrStreamOf(this.far.get(number)) : this.firsts[number]!;
  }

  /** The generation of an entry in use at an offset, the index of one in a stream. */
  generationOrIndex(number: number): number {
    return this.kindAt(number) === NONE ? generationOrIndexOf(this.far.get(number)) : this.seconds[number]!;
  }

  /** The type of the entry of `number`; undefined when none is listed. */
  typeOf(number: number): XrefEntry['type'] | undefined {
    const kind = this.kindAt(number);
    if (kind === OFFSET) return 'offset';
    if (kind === STREAM) return 'stream';
    if (kind === FREE) return 'free';
    return this.far.get(number)?.type;
  }

  has(number: number): boolean {
    return this.kindAt(number) !== NONE || this.far.has(number);
  }

  get(number: number): XrefEntry | undefined {
    const kind = this.kindAt(number);
    return kind === NONE ? this.far.get(number) : entryOf(kind, this.firsts[number]!, this.seconds[number]!);
  }

  set(number: number, entry: XrefEntry): this {
    if (entry.type === 'offset') this.put(number, OFFSET, entry.offset, entry.generation);
    else if (entry.type === 'stream') this.put(number, STREAM, entry.stream, entry.index);
    else this.put(number, FREE, 0, 0);
    return this;
  }

  /** `set` of an entry in use at a byte offset, without an object for it. */
  setOffset(number: number, offset: number, generation: number): void {
    this.put(number, OFFSET, offset, generation);
  }

  /** `set` of an entry in an object stream, without an object for it. */
  setStream(number: number, stream: number, index: number): void {
    this.put(number, STREAM, stream, index);
  }

  /** `set` of a free entry, without an object for it. */
  setFree(number: number): void {
    this.put(number, FREE, 0, 0);
  }

  /** Adds the entries of `older` whose numbers these do not list, in its order. */
  addMissing(older: XrefEntries): void {
    for (const number of older.order) {
      if (this.has(number)) continue;
      const kind = older.kindAt(number);
      if (kind === NONE) this.set(number, older.far.get(number)!);
      else this.put(number, kind, older.firsts[number]!, older.seconds[number]!);
    }
  }

  delete(number: number): boolean {
    if (this.kindAt(number) !== NONE) this.kinds[number] = NONE;
    else if (!this.far.delete(number)) return false;
    // Taken out in the reverse of their order (a table's rows rolled back), each is the last.
    const at = this.order.lastIndexOf(number);
    if (at === this.order.length - 1) this.order.pop();
    else this.order.splice(at, 1);
    return true;
  }

  clear(): void {
    this.kinds.fill(NONE);
    this.far.clear();
    this.order.length = 0;
  }

  forEach(
    callback: (entry: XrefEntry, number: number, map: ReadonlyMap<number, XrefEntry>) => void,
    thisArg?: unknown,
  ): void {
    for (const number of this.order) callback.call(thisArg, this.get(number)!, number, this);
  }

  keys(): MapIterator<number> {
    return this.order.values();
  }

  *values(): MapIterator<XrefEntry> {
    for (const number of this.order) yield this.get(number)!;
  }

  *entries(): MapIterator<[number, XrefEntry]> {
    for (const number of this.order) yield [number, this.get(number)!];
  }

  [Symbol.iterator](): MapIterator<[number, XrefEntry]> {
    return this.entries();
  }

  // NONE for a number the arrays do not hold (a fraction, a negative or a far number too).
  private kindAt(number: number): number {
    return this.kinds[number] ?? NONE;
  }

  /**
   * Room in the arrays for the numbers below `end`, which a section declares `declared`
   * entries up to, so that they are made once: as `fits` grows them, only when the
   * numbers are not far beyond the entries.
   */
  reserve(end: number, declared: number): void {
    if (!Number.isInteger(end) || end <= this.kinds.length || end > 2 * (this.order.length + declared) + 4096) return;
    this.growTo(end);
  }

  // The arrays made `length` long, holding what they held.
  private growTo(length: number): void {
    const grown = <T extends Uint8Array | Float64Array>(old: T, made: T): T => {
      made.set(old);
      return made;
    };
    this.kinds = grown(this.kinds, new Uint8Array(length));
    this.firsts = grown(this.firsts, new Float64Array(length));
    this.seconds = grown(this.seconds, new Float64Array(length));
  }

  private put(number: number, kind: number, first: number, second: number): void {
    const { kinds } = this;
    if (this.far.size === 0 && number < kinds.length && number >= 0 && Number.isInteger(number)) {
      // Nearly every entry: a number the arrays hold, and no far ones that could list it.
      if (kinds[number] === NONE) this.order.push(number);
      kinds[number] = kind;
      this.firsts[number] = first;
      this.seconds[number] = second;
      return;
    }
    if (!this.has(number)) this.order.push(number);
    if ((this.far.size > 0 && this.far.has(number)) || !this.fits(number)) {
      this.far.set(number, entryOf(kind, first, second));
      return;
    }
    this.kinds[number] = kind;
    this.firsts[number] = first;
    this.seconds[number] = second;
  }

  // Grows the arrays to hold `number` when it is a whole number not far beyond the entries.
  private fits(number: number): boolean {
    if (!Number.isInteger(number) || number < 0) return false;
    if (number < this.kinds.length) return true;
    if (number >= 2 * this.order.length + 4096) return false;
    this.growTo(Math.max(number + 1, 2 * this.kinds.length));
    return true;
  }
}
