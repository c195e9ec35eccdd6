// The cross-reference table of a save over an earlier one, made from the earlier save's own
// table. Signing an unsigned view copies nearly every object from the view, each moved by
// what the few objects written anew before it grew, so nearly every row is the view's row
// with its offset moved by a few bytes: the rows are copied as they lie and the offset
// digits moved in place, instead of writing ten digits of each of tens of thousands of rows.

import type { PDFRef } from 'pdf-lib';
import {
  decimalLength,
  FileOutput,
  TABLE_KEYWORD as KEYWORD,
  TABLE_ROW as ROW,
  tableRowLength,
} from './object_writer.ts';

const OFFSET_DIGITS = 10;
const SPACE = 0x20;
const LF = 0x0a;
const ZERO = 0x30;

/** One subsection of a table as it lies in the file: its header and its rows. */
export interface Subsection {
  header: number;
  rows: number;
  first: number;
  count: number;
}

/**
 * The subsections of the classic table at `at` holding `rows` rows (the free head among
 * them), each row 20 bytes, as the core's saves write it; undefined when the bytes there are
 * not such a table.
 */
export function readOwnTable(bytes: Uint8Array, at: number, rows: number): Subsection[] | undefined {
  for (let i = 0; i < KEYWORD.length; i++) if (bytes[at + i] !== KEYWORD.charCodeAt(i)) return undefined;
  const subsections: Subsection[] = [];
  let pos = at + KEYWORD.length;
  for (let seen = 0; seen < rows;) {
    const header = pos;
    const first = digitsAt(bytes, pos);
    if (first === undefined || bytes[first.end] !== SPACE) return undefined;
    const count = digitsAt(bytes, first.end + 1);
    if (count === undefined || bytes[count.end] !== LF || count.value < 1 || seen + count.value > rows)
      return undefined;
    pos = count.end + 1;
    subsections.push({ header, rows: pos, first: first.value, count: count.value });
    pos += count.value * ROW;
    seen += count.value;
  }
  // The first subsection starts with the free head, object 0.
  return pos <= bytes.length && subsections[0]?.first === 0 ? subsections : undefined;
}

// A run of up to ten decimal digits at `at`.
function digitsAt(bytes: Uint8Array, at: number): { value: number; end: number } | undefined {
  let value = 0;
  let end = at;
  while (end < bytes.length && end - at < OFFSET_DIGITS && bytes[end]! >= ZERO && bytes[end]! <= ZERO + 9)
    value = value * 10 + bytes[end++]! - ZERO;
  return end === at ? undefined : { value, end };
}

/**
 * The rows of the earlier objects in the new table, by their places in the earlier save
 * (place p is row p + 1): `start` to `end` copied, each offset moved by `delta`; or, with an
 * `offset`, the one place written anew there.
 */
export interface RowRun {
  start: number;
  end: number;
  delta: number;
  offset?: number;
}

/**
 * How many bytes `writeTableOver` writes: the earlier table with the last subsection's
 * count grown by the objects added (numbered on from its last row), and their rows.
 */
export function tableLengthOver(
  subsections: readonly Subsection[],
  added: readonly PDFRef[],
  addedAt: readonly number[],
): number {
  const last = subsections[subsections.length - 1]!;
  let length = KEYWORD.length;
  for (const { header, rows, count } of subsections) length += rows - header + count * ROW;
  length += decimalLength(last.count + added.length) - decimalLength(last.count);
  for (let i = 0; i < added.length; i++) length += tableRowLength(addedAt[i]!, added[i]!.generationNumber);
  return length;
}

/**
 * Writes the table `tableLengthOver` measures: the earlier rows as `runs` say (generations
 * as `generationAt` gives them for the rows written anew), then the rows of the objects
 * added, at `addedAt`.
 */
export function writeTableOver(
  out: FileOutput,
  earlier: Uint8Array,
  subsections: readonly Subsection[],
  runs: readonly RowRun[],
  generationAt: (place: number) => number,
  added: readonly PDFRef[],
  addedAt: readonly number[],
): void {
  out.text(KEYWORD);
  let run = 0;
  let row = 0;
  for (let s = 0; s < subsections.length; s++) {
    const { header, rows, first, count } = subsections[s]!;
    if (s < subsections.length - 1) {
      out.piece(earlier.subarray(header, rows));
    } else {
      out.decimal(first);
      out.byte(SPACE);
      out.decimal(count + added.length);
      out.byte(LF);
    }
    const end = row + count;
    // The free head, row 0, is copied as it is.
    if (row === 0) {
      out.piece(earlier.subarray(rows, rows + ROW));
      row = 1;
    }
    while (row < end) {
      const { end: runEnd, delta, offset } = runs[run]!;
      const place = row - 1;
      const upTo = Math.min(runEnd, end - 1);
      if (offset !== undefined) {
        out.tableRow(offset, generationAt(place));
      } else {
        const from = rows + (row - (end - count)) * ROW;
        const at = out.textWritten;
        out.piece(earlier.subarray(from, from + (upTo - place) * ROW));
        out.shiftTableRows(at, upTo - place, delta);
      }
      row = upTo + 1;
      if (upTo === runEnd) run++;
    }
  }
  for (let i = 0; i < added.length; i++) out.tableRow(addedAt[i]!, added[i]!.generationNumber);
}
