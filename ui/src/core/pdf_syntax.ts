// The bytes of PDF's syntax as the core's readers name and class them: the object parser
// and the transcoder read the same tokens the same way.

import { keywordCodes } from './pdf_lib_fence/pdf_internals.ts';

// Byte values, as PDF's syntax names them.
export const NUL = 0x00;
export const TAB = 0x09;
export const LF = 0x0a;
export const FF = 0x0c;
export const CR = 0x0d;
export const SPACE = 0x20;
export const PERCENT = 0x25;
export const LEFT_PAREN = 0x28;
export const RIGHT_PAREN = 0x29;
export const PLUS = 0x2b;
export const MINUS = 0x2d;
export const PERIOD = 0x2e;
export const SLASH = 0x2f;
export const ZERO = 0x30;
export const LESS_THAN = 0x3c;
export const GREATER_THAN = 0x3e;
export const CAPITAL_R = 0x52;
export const LEFT_BRACKET = 0x5b;
export const BACKSLASH = 0x5c;
export const RIGHT_BRACKET = 0x5d;
export const SMALL_F = 0x66;
export const SMALL_N = 0x6e;
export const SMALL_T = 0x74;

export const WHITESPACE = new Uint8Array(256);
for (const code of [NUL, TAB, LF, FF, CR, SPACE]) WHITESPACE[code] = 1;
// Where a name ends: whitespace or a delimiter.
export const NAME_END = new Uint8Array(WHITESPACE);
for (const c of '()<>[]{}/%') NAME_END[c.charCodeAt(0)] = 1;
export const DIGIT = new Uint8Array(256);
for (let code = ZERO; code <= ZERO + 9; code++) DIGIT[code] = 1;
// What a hexadecimal string may hold: hexadecimal digits and whitespace.
export const HEX_TEXT = new Uint8Array(WHITESPACE);
for (const c of '0123456789abcdefABCDEF') HEX_TEXT[c.charCodeAt(0)] = 1;
/** The offset of the first byte from `from` up to `to` that a hexadecimal string may not hold; -1 for none. */
export function badHexAt(bytes: Uint8Array, from: number, to: number): number {
  for (let at = from; at < to; at++) if (HEX_TEXT[bytes[at]!] !== 1) return at;
  return -1;
}
export const NUMERIC = new Uint8Array(DIGIT);
for (const code of [PERIOD, PLUS, MINUS]) NUMERIC[code] = 1;

export const TRUE = keywordCodes('true');
export const FALSE = keywordCodes('false');
export const NULL = keywordCodes('null');
export const STREAM = keywordCodes('stream');
export const ENDSTREAM = keywordCodes('endstream');

/** Where the whitespace and comments from `at` on end; a comment runs to the end of its line. */
export function afterWhitespaceAndComments(bytes: Uint8Array, at: number): number {
  const end = bytes.length;
  for (;;) {
    while (at < end && WHITESPACE[bytes[at]!]) at++;
    if (at >= end || bytes[at] !== PERCENT) return at;
    while (at < end && bytes[at] !== LF && bytes[at] !== CR) at++;
  }
}

/** True when the bytes of `keyword` stand at `at`. */
export function keywordAt(bytes: Uint8Array, at: number, keyword: readonly number[]): boolean {
  if (at + keyword.length > bytes.length) return false;
  for (let i = 0; i < keyword.length; i++) if (bytes[at + i] !== keyword[i]) return false;
  return true;
}

/** Where the number token at `at` ends: signs, points and digits up to the first point, then digits. */
export function numberTokenEnd(bytes: Uint8Array, at: number): number {
  const end = bytes.length;
  while (at < end && NUMERIC[bytes[at]!]) {
    if (bytes[at++] === PERIOD) break;
  }
  while (at < end && DIGIT[bytes[at]!]) at++;
  return at;
}

/**
 * Where a literal string that starts at `start` (its "(") ends: just after the parenthesis
 * that balances the first, escaped parentheses not counted; -1 when none does.
 */
export function literalStringEnd(bytes: Uint8Array, start: number): number {
  let nesting = 0;
  let escaped = false;
  for (let at = start; at < bytes.length;) {
    const byte = bytes[at++]!;
    if (!escaped) {
      if (byte === LEFT_PAREN) nesting++;
      else if (byte === RIGHT_PAREN) nesting--;
    }
    escaped = byte === BACKSLASH ? !escaped : false;
    if (nesting === 0) return at;
  }
  return -1;
}
