import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { PDFDocument } from 'pdf-lib';
import {
  byteRangePlaceholder,
  bytesToText,
  contentsPlaceholder,
  contentsPlaceholderText,
  fillByteRange,
  signingTimeString,
  writeContainer,
} from './signature_placeholders.ts';
import { withTimeZone } from './testdata/stamp_fixtures.ts';

/** A full save holding one signature dictionary with both placeholders. */
async function preparedPdf(extra: Record<string, unknown> = {}) {
  const pdf = await PDFDocument.create();
  pdf.addPage();
  const range = byteRangePlaceholder(pdf);
  const entries = { Type: 'Sig', ByteRange: range, Contents: contentsPlaceholder(), ...extra };
  pdf.context.register(pdf.context.obj(entries as never));
  return { bytes: await pdf.save({ useObjectStreams: false }), placeholder: range.toString() };
}

const ascii = (bytes: Uint8Array, from: number, to: number) => bytesToText(bytes.subarray(from, to));

function qpdfCheck(bytes: Uint8Array) {
  const dir = mkdtempSync(join(tmpdir(), 'placeholders-'));
  try {
    writeFileSync(join(dir, 'signed.pdf'), bytes);
    execFileSync('qpdf', ['--check', join(dir, 'signed.pdf')]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('signature placeholders', () => {
  it('are written by pdf-lib as fixed texts', async () => {
    const { bytes, placeholder } = await preparedPdf();
    assert.equal(placeholder, '[ 0 /********** /********** /********** ]');
    assert.equal(placeholder.length, 41);
    assert.equal(contentsPlaceholderText.length, 32770);
    const text = bytesToText(bytes);
    assert.ok(text.includes(`/ByteRange ${placeholder}\n/Contents ${contentsPlaceholderText}\n`));
  });

  it('get a byte range that covers all but the /Contents string', async () => {
    const { bytes, placeholder } = await preparedPdf();
    const [zero, p, g, rest] = fillByteRange(bytes, placeholder, 0);
    assert.equal(zero, 0);
    assert.equal(ascii(bytes, p, p + 1), '<');
    assert.equal(g, p + 32770);
    assert.equal(ascii(bytes, g - 1, g), '>');
    assert.equal(g + rest, bytes.length);
    const written = `[0 ${p} ${g} ${rest}]`;
    const text = bytesToText(bytes);
    assert.ok(text.includes(`/ByteRange ${written.padEnd(41, ' ')}\n/Contents`));
    qpdfCheck(bytes);
  });

  const sizes: [string, number][] = [
    ['exactly fills', 16384],
    ['partly fills', 1000],
  ];
  for (const [name, size] of sizes) {
    it(`takes a container that ${name} the reserved space`, async () => {
      const { bytes, placeholder } = await preparedPdf();
      const [, p, g] = fillByteRange(bytes, placeholder, 0);
      const container = Uint8Array.from({ length: size }, (_, i) => (i * 37 + 11) & 255);
      writeContainer(bytes, p, container);
      const digits = ascii(bytes, p + 1, g - 1);
      assert.equal(digits, Buffer.from(container).toString('hex').padEnd(32768, '0'));
      assert.equal(ascii(bytes, g - 1, g), '>');
      qpdfCheck(bytes);
    });
  }

  it('refuses a container one byte too long and writes nothing', async () => {
    const { bytes, placeholder } = await preparedPdf();
    const [, p] = fillByteRange(bytes, placeholder, 0);
    const before = bytes.slice();
    assert.throws(() => writeContainer(bytes, p, new Uint8Array(16385)), {
      message: 'the CMS signature takes 16385 bytes but only 16384 are reserved',
    });
    assert.deepEqual(bytes, before);
  });

  it('refuses a second /Contents placeholder among the new bytes', async () => {
    const { bytes, placeholder } = await preparedPdf({ Other: contentsPlaceholder() });
    const before = bytes.slice();
    assert.throws(() => fillByteRange(bytes, placeholder, 0), {
      message: 'expected exactly one the /Contents placeholder in the prepared PDF',
    });
    assert.deepEqual(bytes, before);
  });

  it('searches only the bytes written from newBytesStart on', async () => {
    const { bytes, placeholder } = await preparedPdf();
    // An earlier part holding both texts, as an earlier signature's update could.
    const earlier = new TextEncoder().encode(`%old ${contentsPlaceholderText} ${placeholder}\n`);
    const whole = new Uint8Array(earlier.length + bytes.length);
    whole.set(earlier);
    whole.set(bytes, earlier.length);
    const [, p, g, rest] = fillByteRange(whole, placeholder, earlier.length);
    assert.ok(p > earlier.length);
    assert.equal(ascii(whole, p, p + 1), '<');
    assert.equal(g + rest, whole.length);
    assert.deepEqual(whole.subarray(0, earlier.length), earlier);
  });

  it('refuses a missing /ByteRange placeholder', async () => {
    const { bytes } = await preparedPdf();
    assert.throws(() => fillByteRange(bytes, '[ 1 2 3 ]', 0), {
      message: 'expected exactly one the /ByteRange placeholder in the prepared PDF',
    });
  });
});

describe('signingTimeString', () => {
  it('writes the signing time in UTC whatever the local zone', () => {
    const cases: [string, string][] = [
      ['Europe/Madrid', '(D:20260305083005Z)'],
      ['America/St_Johns', '(D:20260305130005Z)'],
    ];
    for (const [zone, text] of cases) {
      const date = withTimeZone(zone, () => new Date(2026, 2, 5, 9, 30, 5));
      assert.equal(withTimeZone(zone, () => signingTimeString(date).toString()), text, zone);
    }
  });
});

describe('bytesToText', () => {
  it('keeps every byte value across slice boundaries', () => {
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) & 255);
    const text = bytesToText(bytes, 5);
    assert.equal(text.length, 69995);
    for (const i of [0, 32767, 32768, 65535, 69994]) assert.equal(text.charCodeAt(i), bytes[i + 5]);
  });
});
