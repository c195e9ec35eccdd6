// Exact conversion between bytes and text holding one character per byte
// (character code = byte value). Never a 'latin1' TextDecoder: browsers map
// that label to windows-1252, which turns byte 0x80 into U+20AC.

// Converted in slices, each widened to UTF-16 code units and decoded by one call: exact,
// since code units below 256 are neither surrogates nor a byte-order mark, and about ten
// times faster than String.fromCharCode over a typed array (seconds on a 50 MB file).
const SLICE = 32768;
const wide = new Uint16Array(SLICE);
const utf16 = new TextDecoder('utf-16le');

/** The bytes from `start` to `end` as text, one character per byte. */
export function bytesToText(bytes: Uint8Array, start = 0, end = bytes.length): string {
  const parts: string[] = [];
  for (let at = start; at < end; at += SLICE) {
    const count = Math.min(SLICE, end - at);
    wide.set(bytes.subarray(at, at + count));
    parts.push(utf16.decode(wide.subarray(0, count)));
  }
  return parts.join('');
}

/** Most characters of a file's value that a message quotes. */
export const QUOTED_LENGTH = 24;

/**
 * `text` as a message quotes a value of the file: between double quotes, cut after
 * `QUOTED_LENGTH` characters with "…", bytes outside printable ASCII as \xNN.
 */
export function shortQuote(text: string): string {
  const cut = text.length > QUOTED_LENGTH ? text.slice(0, QUOTED_LENGTH) : text;
  const shown = cut.replace(/[^\x20-\x7e]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
  return `"${shown}${cut.length < text.length ? '…' : ''}"`;
}

/** Text of characters 0..255 back to bytes; a character above 255 is an error. */
export function textToBytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code > 0xff) {
      throw new Error(`character U+${code.toString(16).padStart(4, '0')} at ${i} is not a byte`);
    }
    out[i] = code;
  }
  return out;
}

/** True when `a` is present and holds exactly the bytes of `b`. */
export function sameBytes(a: Uint8Array | undefined, b: Uint8Array): boolean {
  if (a === undefined || a.length !== b.length) return false;
  // Four bytes at a time where both arrays allow it: the data of large streams is compared.
  const words = a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0 ? a.length >>> 2 : 0;
  if (words > 0) {
    const wordsA = new Uint32Array(a.buffer, a.byteOffset, words);
    const wordsB = new Uint32Array(b.buffer, b.byteOffset, words);
    for (let i = 0; i < words; i++) if (wordsA[i] !== wordsB[i]) return false;
  }
  for (let i = words * 4; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The parts one after the other in one new array. */
export function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
