// Exact conversion between bytes and text holding one character per byte
// (character code = byte value). Never a 'latin1' TextDecoder: browsers map
// that label to windows-1252, which turns byte 0x80 into U+20AC.

// String.fromCharCode takes its arguments on the stack: convert in slices.
const SLICE = 32768;

/** The bytes from `start` to `end` as text, one character per byte. */
export function bytesToText(bytes: Uint8Array, start = 0, end = bytes.length): string {
  const parts: string[] = [];
  for (let at = start; at < end; at += SLICE) {
    const slice = bytes.subarray(at, Math.min(at + SLICE, end));
    parts.push(String.fromCharCode.apply(null, slice as unknown as number[]));
  }
  return parts.join('');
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
