// A classic cross-reference table read straight from the bytes, by the grammar of pdf-lib's
// own table reader (which the structure check follows): after "xref", pairs of unsigned
// integers, each followed by white space and comments; a pair followed by "n" or "f" is an
// entry taking the next object number, any other pair starts a subsection. pdf-lib's
// reader makes a reference object and a table entry for every row, which costs most of the
// reading of a large file; this one makes only the entries. Where pdf-lib's reader would
// fail (a number missing or too long to be exact), it gives up, and that reader runs.

import { XrefEntries, type WritableEntries, type XrefEntry } from './xref_types.ts';

const PERCENT = 0x25;
const CR = 0x0d;
const LF = 0x0a;
const N = 0x6e;
const F = 0x66;
const XREF = [0x78, 0x72, 0x65, 0x66];
// pdf-lib's white space: NUL, tab, LF, form feed, CR, space.
export const WHITESPACE = new Uint8Array(256);
for (const code of [0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]) WHITESPACE[code] = 1;
const isDigit = (byte: number | undefined) => byte !== undefined && byte >= 0x30 && byte <= 0x39;
// Longer runs of digits are left to pdf-lib, whose number may then be inexact or infinite.
const MAX_DIGITS = 15;

/** What reading at an offset gave: no table there, a table ending at `end`, or no answer. */
export type ClassicTable =
  { kind: 'none' } | { kind: 'table'; entries: WritableEntries; end: number } | { kind: 'unsure' };

/** White space and comments from `at` on, as pdf-lib skips them; the offset after them. */
export function skipWhitespaceAndComments(bytes: Uint8Array, at: number): number {
  for (;;) {
    while (at < bytes.length && WHITESPACE[bytes[at]!]) at++;
    if (bytes[at] !== PERCENT) return at;
    while (at < bytes.length && bytes[at] !== LF && bytes[at] !== CR) at++;
  }
}

/**
 * The classic table whose "xref" stands at `at` (after white space and comments). With
 * `newer`, the entries of the newer sections of a chain, the table's entries go into that
 * map, those of numbers it lists already left out: an older section of a chain is merged
 * as it is read instead of into a map of its own first (a long file's first table and a
 * small update are a common chain). `entries` is then that map; on "unsure" it is as given.
 */
export function readClassicTable(bytes: Uint8Array, at: number, newer?: WritableEntries): ClassicTable {
  at = skipWhitespaceAndComments(bytes, at);
  for (let i = 0; i < XREF.length; i++) if (bytes[at + i] !== XREF[i]) return { kind: 'none' };
  at = skipWhitespaceAndComments(bytes, at + XREF.length);
  const entries = newer ?? new Map<number, XrefEntry>();
  // Typed entries take a row without an object for it.
  const typed = entries instanceof XrefEntries ? entries : undefined;
  // A number listed before this table, or twice in it, keeps its first entry: readers
  // take a table's first row for a number.
  const listedBefore = newer !== undefined && newer.size > 0;
  const added: number[] = [];
  const unsure = (): ClassicTable => {
    if (newer !== undefined && !listedBefore) newer.clear();
    for (let i = added.length - 1; i >= 0; i--) entries.delete(added[i]!);
    return { kind: 'unsure' };
  };
  let objectNumber = -1;
  const integer = (): number | undefined => {
    const start = at;
    let value = 0;
    while (isDigit(bytes[at])) value = value * 10 + bytes[at++]! - 0x30;
    return at === start || at - start > MAX_DIGITS ? undefined : value;
  };
  while (isDigit(bytes[at])) {
    const first = integer();
    at = skipWhitespaceAndComments(bytes, at);
    const second = integer();
    if (first === undefined || second === undefined) return unsure();
    at = skipWhitespaceAndComments(bytes, at);
    const byte = bytes[at];
    if (byte === N || byte === F) {
      if (!entries.has(objectNumber)) {
        if (listedBefore) added.push(objectNumber);
        if (typed === undefined) {
          entries.set(
            objectNumber,
            byte === N ? { type: 'offset', offset: first, generation: second } : { type: 'free' },
          );
        } else if (byte === N) {
          typed.setOffset(objectNumber, first, second);
        } else {
          typed.setFree(objectNumber);
        }
      }
      objectNumber += 1;
      at++;
    } else {
      objectNumber = first;
    }
    at = skipWhitespaceAndComments(bytes, at);
  }
  return { kind: 'table', entries, end: at };
}
