import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts } from 'pdf-lib';
import {
  byteRangePlaceholder,
  contentsPlaceholder,
  contentsPlaceholderText,
  fillByteRange,
  signingTimeString,
  writeContainer,
} from './signature_placeholders.ts';
import { appearanceXObject } from './stamp_appearance.ts';
import { bytesToText } from './bytes.ts';
import { parsePgm } from './testdata/signing.ts';
import { inTemporaryFolder, qpdfCheck, withTimeZone } from './testdata/stamp_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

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

describe('a signature over the filled byte range', () => {
  it('validates with poppler and shows the stamp as the widget appearance', async () => {
    const pdf = await PDFDocument.create();
    const page = pdf.addPage([595, 842]);
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const rect = [339, 36, 559, 102];
    const appearance = appearanceXObject(pdf, font, 'ANA GARCÍA LÓPEZ', new Date(0), 220, 66, false);
    const range = byteRangePlaceholder(pdf);
    const context = pdf.context;
    const sig = context.register(
      context.obj({
        Type: 'Sig',
        Filter: 'Adobe.PPKLite',
        SubFilter: 'ETSI.CAdES.detached',
        ByteRange: range,
        Contents: contentsPlaceholder(),
        M: signingTimeString(new Date(0)),
      }),
    );
    const field = context.register(
      context.obj({
        Type: 'Annot',
        Subtype: 'Widget',
        FT: 'Sig',
        F: 4,
        T: PDFString.of('Firma1'),
        Rect: rect,
        P: page.ref,
        V: sig,
        AP: { N: appearance },
      }),
    );
    page.node.set(PDFName.of('Annots'), context.obj([field]));
    pdf.catalog.set(PDFName.of('AcroForm'), context.register(context.obj({ Fields: [field], SigFlags: 3 })));
    const bytes = await pdf.save({ useObjectStreams: false });
    const [, p, g] = fillByteRange(bytes, range.toString(), 0);

    const report = inTemporaryFolder((dir) => {
      const at = (name: string) => join(dir, name);
      execFileSync(
        'openssl',
        [
          'req',
          '-x509',
          '-newkey',
          'rsa:2048',
          '-nodes',
          '-subj',
          '/CN=ANA GARCIA LOPEZ',
          '-days',
          '2',
          '-keyout',
          at('key.pem'),
          '-out',
          at('cert.pem'),
        ],
        { stdio: 'ignore' },
      );
      writeFileSync(at('covered'), Buffer.concat([bytes.subarray(0, p), bytes.subarray(g)]));
      execFileSync('openssl', [
        'cms',
        '-sign',
        '-binary',
        '-md',
        'sha256',
        '-in',
        at('covered'),
        '-signer',
        at('cert.pem'),
        '-inkey',
        at('key.pem'),
        '-outform',
        'DER',
        '-out',
        at('container.der'),
      ]);
      writeContainer(bytes, p, readFileSync(at('container.der')));
      writeFileSync(at('signed.pdf'), bytes);
      qpdfCheck(at('signed.pdf'));
      // An untrusted certificate makes pdfsig exit non-zero; the signature itself is judged apart.
      const out = spawnSync('pdfsig', [at('signed.pdf')], { encoding: 'utf8' }).stdout;
      const picture = execFileSync('pdftoppm', ['-r', '36', '-gray', at('signed.pdf')], { maxBuffer: 1 << 24 });
      return { out, picture };
    });
    assert.match(report.out, /Signature Validation: Signature is Valid\./);
    assert.match(report.out, /Total document signed/);
    assert.match(report.out, /Signer Certificate Common Name: ANA GARCIA LOPEZ/);
    // The stamp's border and text darken the lower-right of the otherwise blank page.
    const pgm = parsePgm(report.picture, 0.5);
    const dark = (x0: number, y0: number, x1: number, y1: number) => {
      let n = 0;
      for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (pgm.at(x, y) < 128) n++;
      return n;
    };
    // At 36 dpi a point is half a pixel: the rect [339 36 559 102] spans x 170–280, y 370–403.
    assert.ok(dark(170, 370, 280, 404) > 50, 'stamp drawn');
    assert.equal(dark(0, 0, pgm.width, 360), 0, 'nothing above it');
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
      assert.equal(
        withTimeZone(zone, () => signingTimeString(date).toString()),
        text,
        zone,
      );
    }
  });
});
