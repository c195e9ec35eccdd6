import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bytesToText, textToBytes } from './bytes.ts';

test('every byte value survives the round trip, 0x80..0x9F included', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  const text = bytesToText(all);
  assert.equal(text.length, 256);
  for (let i = 0; i < 256; i++) assert.equal(text.charCodeAt(i), i);
  // windows-1252 would give U+20AC here.
  assert.equal(text.charCodeAt(0x80), 0x80);
  assert.deepEqual(textToBytes(text), all);
});

test('converts ranges longer than one slice and parts of an array', () => {
  const big = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7) & 0xff);
  assert.deepEqual(textToBytes(bytesToText(big)), big);
  const part = bytesToText(big, 40_000, 70_001);
  assert.equal(part.length, 30_001);
  assert.deepEqual(textToBytes(part), big.subarray(40_000, 70_001));
});

test('refuses a character that is not a byte', () => {
  assert.throws(() => textToBytes('a\u20acb'), /U\+20ac at 1 is not a byte/);
});
