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
  entries: Map<number, XrefEntry>;
  /** The largest number `entries` lists in use (object and cross-reference streams included); 0 for none. */
  largestInUse: number;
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
  entries: Map<number, XrefEntry>;
}
