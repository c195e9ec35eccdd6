// The reserved space of a signature: the /Contents and /ByteRange placeholders written into
// the signature dictionary, and, once the file's bytes are final, the byte range and the
// container written over them in place. Nothing in the file moves.
import { PDFArray, PDFDocument, PDFHexString, PDFName, PDFString } from 'pdf-lib';
import { findUnique } from './sign_helpers.ts';

/** Bytes reserved for the CMS container, written as twice as many hexadecimal digits. */
export const reservedContainerBytes = 16384;

/** The /Contents placeholder as it stands in the file, angle brackets included. */
export const contentsPlaceholderText = `<${'0'.repeat(2 * reservedContainerBytes)}>`;

/**
 * Ten asterisks: written three times as names in the /ByteRange placeholder, they leave room
 * for the offsets of any file below 10^11 bytes.
 */
const byteRangeFiller = '**********';

/** The /Contents placeholder: a hexadecimal string of zeros filling the reserved space. */
export function contentsPlaceholder(): PDFHexString {
  return PDFHexString.of('0'.repeat(2 * reservedContainerBytes));
}

/** The /ByteRange placeholder, written by pdf-lib as "[ 0 /********** /********** /********** ]". */
export function byteRangePlaceholder(pdf: PDFDocument): PDFArray {
  const filler = PDFName.of(byteRangeFiller);
  return pdf.context.obj([0, filler, filler, filler]);
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

/** The signing time for /M: "D:" and the UTC date and time, then "Z" ("D:20260305083005Z"). */
export function signingTimeString(date: Date): PDFString {
  return PDFString.of(
    `D:${pad(date.getUTCFullYear(), 4)}${pad(date.getUTCMonth() + 1, 2)}${pad(date.getUTCDate(), 2)}` +
      `${pad(date.getUTCHours(), 2)}${pad(date.getUTCMinutes(), 2)}${pad(date.getUTCSeconds(), 2)}Z`,
  );
}

/** [0, p, g, length − g]: everything but the /Contents string from "<" (at p) to ">" (before g). */
export type ByteRange = [number, number, number, number];

/**
 * Finds both placeholders in the bytes from `from` to `to` (the new bytes, or the signature
 * dictionary) and writes the byte range over its placeholder (`byteRangeText`, as pdf-lib
 * wrote it), padded with spaces to the same length. Returns the byte range. Throws when a
 * placeholder is missing or occurs twice there; the bytes are unchanged then.
 */
export function fillByteRange(
  prepared: Uint8Array,
  byteRangeText: string,
  from: number,
  to = prepared.length,
): ByteRange {
  const p = findUnique(prepared, contentsPlaceholderText, 'the /Contents placeholder', from, to);
  const rangeAt = findUnique(prepared, byteRangeText, 'the /ByteRange placeholder', from, to);
  const g = p + contentsPlaceholderText.length;
  const range: ByteRange = [0, p, g, prepared.length - g];
  const written = `[${range.join(' ')}]`.padEnd(byteRangeText.length, ' ');
  if (written.length > byteRangeText.length) {
    throw new Error(`the byte range ${written} does not fit its ${byteRangeText.length}-character placeholder`);
  }
  for (let i = 0; i < written.length; i++) prepared[rangeAt + i] = written.charCodeAt(i);
  return range;
}

const hexDigits = '0123456789abcdef';

/**
 * Writes the container as lower-case hexadecimal after the "<" at `contentsAt`; the reserved
 * digits after it stay "0". Throws, writing nothing, when it is longer than the space.
 */
export function writeContainer(prepared: Uint8Array, contentsAt: number, container: Uint8Array): void {
  if (container.length > reservedContainerBytes) {
    throw new Error(
      `the CMS signature takes ${container.length} bytes but only ${reservedContainerBytes} are reserved`,
    );
  }
  let at = contentsAt + 1;
  for (const byte of container) {
    prepared[at++] = hexDigits.charCodeAt(byte >> 4);
    prepared[at++] = hexDigits.charCodeAt(byte & 15);
  }
}
