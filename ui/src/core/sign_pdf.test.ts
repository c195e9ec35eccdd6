import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { PDFDict, PDFDocument, PDFName, PDFRawStream, PDFRef } from 'pdf-lib';
import { bytesToText } from './bytes.ts';
import { readCertificate } from './certificate.ts';
import { lockedCertificationMessage } from './certification.ts';
import { listFormFields } from './form_fields.ts';
import { pdfWithRevisions, reusedObjectNumberPdf, stream } from './testdata/full_save_fixtures.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { prepareSignature } from './prepare_signature.ts';
import {
  COPIED_DIGEST_LIMIT,
  countSignatures,
  digestOutsideContents,
  loadForViewing,
  quoted,
  signPdf,
  type Stamp,
} from './sign_pdf.ts';
import { checkLoadedObjects } from './structure_check.ts';
import { CoreError, TimestampError } from './errors.ts';
import { ghostscriptPdf, pdfsigSign, pdfsigVerdicts, qpdfCheck, transform } from './testdata/pdf_tools.ts';
import { type TestPki, makeTestPki, openssl, tempFile } from './testdata/pki.ts';
import {
  type CountingSigner,
  containerOf,
  darkPixelsIn,
  renderPages,
  signerParts,
  softwareSigner,
  writtenSignatures,
} from './testdata/signing.ts';
import { shownWordsOf } from './testdata/stamp_fixtures.ts';
import { type TsaServer, httpTransport, startTsaServer } from './testdata/tsa_server.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

let pki: TestPki;
let tsa: TsaServer;
let threePages: Uint8Array;

before(async () => {
  pki = makeTestPki();
  tsa = await startTsaServer(pki);
  threePages = ghostscriptPdf(3);
});

after(async () => {
  await tsa.close();
  pki.remove();
});

const signer = () => softwareSigner(pki.signer, [pki.intermediate.der]);
// 5 March of next year, 08:30:05 UTC (09:30:05 in Madrid): inside the test certificates'
// validity, which starts when the tests run.
const signingTime = new Date(Date.UTC(new Date().getUTCFullYear() + 1, 2, 5, 8, 30, 5));
const signingTimeText = `D:${signingTime.getUTCFullYear()}0305083005Z`;
/** The ghostscript pages hold their text near the top; the stamps go near the bottom. */
const stampRect: Stamp['rect'] = [300, 40, 520, 106];
const onPages = (...indexes: number[]): Stamp[] => indexes.map((pageIndex) => ({ pageIndex, rect: stampRect }));

/** A transport to the local openssl server that counts its requests. */
function countingTransport() {
  const post = httpTransport(tsa.url);
  const transport = async (request: Uint8Array) => {
    transport.requests++;
    return post(request);
  };
  transport.requests = 0;
  return transport;
}

/**
 * The byte range rules of every signature of the file; the last one covers all of it, and
 * the last `ours` keep the 41 characters of their placeholder.
 */
function assertByteRanges(pdf: Uint8Array, ours = 1): void {
  const text = bytesToText(pdf);
  const signatures = writtenSignatures(pdf);
  signatures.forEach(({ byteRange: [start, p, g, rest], byteRangeText }, i) => {
    assert.equal(start, 0);
    assert.equal(text[p!], '<');
    assert.equal(text[g! - 1], '>');
    assert.ok(g! + rest! <= pdf.length);
    if (i >= signatures.length - ours) {
      assert.equal(g, p! + 32770);
      assert.equal(byteRangeText.length, 41);
    }
  });
  const [, , g, rest] = signatures.at(-1)!.byteRange;
  assert.equal(g! + rest!, pdf.length);
}

/** The objects an incremental update wrote, each with what it is. */
async function writtenObjects(result: Uint8Array, inputLength: number): Promise<string[]> {
  const doc = await loadPdfDocument(result);
  const tail = bytesToText(result, inputLength);
  return [...tail.matchAll(/(?:^|\n)(\d+) (\d+) obj\n/g)].map((m) => {
    const object = doc.context.lookup(PDFRef.of(Number(m[1]), Number(m[2])));
    const dict = object instanceof PDFRawStream ? object.dict : object;
    if (!(dict instanceof PDFDict)) return object?.constructor.name ?? 'nothing';
    const type = dict.get(PDFName.of('Type'))?.toString() ?? (dict.has(PDFName.of('Fields')) ? '/AcroForm' : '?');
    return object instanceof PDFRawStream ? `${type} stream` : type;
  });
}

describe('signPdf on an unsigned PDF', () => {
  it('makes one signature for stamps on pages 3, 1 and 2 and paints the others into their pages', async () => {
    const view = await loadForViewing(threePages);
    const key = await signer();
    const signed = await signPdf(view, key, { signingTime, stamps: onPages(2, 0, 1) });

    assert.equal(key.calls, 1);
    assert.equal(signed.signer, 'ANA GARCÍA LÓPEZ - 12345678Z');
    assert.equal(signed.issuer, 'Zarto Test Intermediate CA');
    assert.equal(writtenSignatures(signed.pdf).length, 1);
    assertByteRanges(signed.pdf);
    assert.deepEqual(pdfsigVerdicts(signed.pdf), [[true, true]]);
    qpdfCheck(signed.pdf);

    const doc = await PDFDocument.load(signed.pdf);
    const fields = doc.getForm().getFields();
    assert.deepEqual(
      fields.map((f) => f.getName()),
      ['Firma1'],
    );
    assert.equal(String(fields[0]!.acroField.dict.get(PDFName.of('P'))), String(doc.getPage(2).ref));
    for (const index of [0, 1]) {
      const xobjects = doc.getPage(index).node.Resources()!.lookup(PDFName.of('XObject'), PDFDict);
      assert.ok(
        xobjects.keys().some((name) => /^\/FirmaSello-\d+$/.test(name.toString())),
        `page ${index + 1}`,
      );
    }

    const pages = renderPages(signed.pdf);
    for (const page of pages) {
      assert.ok(darkPixelsIn(page, stampRect) > 40, 'the stamp is drawn where it was placed');
      assert.equal(darkPixelsIn(page, [0, 120, 595, 600]), 0, 'and nowhere else');
    }
  });

  it('writes /M in UTC while the stamp shows local time', async () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Europe/Madrid';
    try {
      const signed = await signPdf(await loadForViewing(threePages), await signer(), { signingTime });
      assert.ok(bytesToText(signed.pdf).includes(`/M (${signingTimeText})`));
      const words = shownWordsOf(signed.pdf)[2]!.map((word) => word.text);
      assert.ok(words.includes('09:30:05'), words.join(' '));
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});

describe('signPdf on a PDF signed by pdfsig', () => {
  const cases = [
    { name: 'a classic table, with time stamps', input: () => threePages, timestamp: true },
    {
      name: 'a cross-reference stream, without time stamps',
      input: () => transform(threePages, 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf']),
      timestamp: false,
    },
  ];
  for (const c of cases) {
    it(`adds one incremental update per stamp on ${c.name}`, async () => {
      const signedBefore = pdfsigSign(c.input(), ['-new-signature-field-name', 'Firma1']);
      const xref = checkLoadedObjects(signedBefore, await loadPdfDocument(signedBefore));
      const key = await signer();
      const transport = countingTransport();
      const signed = await signPdf(signedBefore, key, {
        signingTime,
        stamps: onPages(2, 0, 1),
        timestamp: c.timestamp ? transport : undefined,
      });

      assert.equal(key.calls, 3);
      assert.equal(transport.requests, c.timestamp ? 3 : 0);
      assert.deepEqual(signed.pdf.subarray(0, signedBefore.length), signedBefore, 'the input is a prefix');
      const tail = bytesToText(signed.pdf, signedBefore.length);
      const startxrefs = [xref.offset, ...[...tail.matchAll(/startxref\n(\d+)\n/g)].map((m) => Number(m[1]))];
      const prevs = [...tail.matchAll(/\/Prev (\d+)/g)].map((m) => Number(m[1]));
      assert.deepEqual(prevs, startxrefs.slice(0, 3), 'each /Prev is the section before it');
      assert.equal((tail.match(/\/Type \/XRef/g) ?? []).length, xref.usesXrefStream ? 3 : 0);

      const doc = await loadPdfDocument(signed.pdf);
      assert.deepEqual(
        listFormFields(doc).map((f) => f.name),
        ['Firma1', 'Firma2', 'Firma3', 'Firma4'],
      );
      assert.deepEqual(widgetPages(doc, ['Firma2', 'Firma3', 'Firma4']), [2, 0, 1], 'signed in list order');
      assert.deepEqual(pdfsigVerdicts(signed.pdf), [
        [true, false],
        [true, false],
        [true, false],
        [true, true],
      ]);
      assertByteRanges(signed.pdf, 3);
      qpdfCheck(signed.pdf);

      const ours = writtenSignatures(signed.pdf).slice(1);
      assert.equal(ours.length, 3);
      for (const signature of ours) {
        const { signature: value, token } = signerParts(containerOf(signature));
        assert.equal(token !== undefined, c.timestamp);
        if (token === undefined) continue;
        openssl([
          'ts',
          '-verify',
          '-in',
          tempFile(pki, 'token.der', token),
          '-token_in',
          '-data',
          tempFile(pki, 'signature.bin', value),
          '-CAfile',
          pki.root.cert,
          '-untrusted',
          pki.untrusted,
        ]);
      }
    });
  }

  // The page inherits /Rotate and /Resources and has one content stream: normalising it
  // would write a new content array and resources into the update. pdfsig gives the page an
  // indirect /Annots array, which is then written instead of the page; our own full save
  // gives it a direct one.
  const earlier = [
    {
      by: 'pdfsig',
      sign: async () => pdfsigSign(rotatedPagePdf(), ['-new-signature-field-name', 'Firma1']),
      annots: 'PDFArray',
    },
    {
      by: 'this program',
      sign: async () => (await signPdf(await loadForViewing(rotatedPagePdf()), await signer(), { signingTime })).pdf,
      annots: '/Page',
    },
  ];
  for (const c of earlier) {
    it(`writes only the form, the ${c.annots === '/Page' ? 'page' : '/Annots array'}, the font, the appearance, the signature and the field after ${c.by}`, async () => {
      const signedBefore = await c.sign();
      const signed = await signPdf(signedBefore, await signer(), {
        signingTime,
        stamps: [{ pageIndex: 0, rect: [40, 300, 106, 520] }],
      });
      const written = await writtenObjects(signed.pdf, signedBefore.length);
      assert.deepEqual(
        [...written].sort(),
        ['/AcroForm', '/Annot', '/Font', c.annots, '/Sig', '/XObject stream'].sort(),
      );
      assert.deepEqual(pdfsigVerdicts(signed.pdf), [
        [true, false],
        [true, true],
      ]);
      qpdfCheck(signed.pdf);

      // Upright in the viewer: the words of the stamp read left to right on the turned page.
      const words = shownWordsOf(signed.pdf)[0]!;
      const firmado = words.filter((word) => word.text === 'Firmado');
      assert.equal(firmado.length, c.annots === '/Page' ? 2 : 1, words.map((word) => word.text).join(' '));
      for (const word of firmado) assert.ok(word.xMax - word.xMin > word.yMax - word.yMin, 'reads horizontally');
    });
  }
});

/** The page index of each named field's widget. */
function widgetPages(doc: PDFDocument, names: string[]): number[] {
  const pages = doc.getPages().map((page) => String(page.ref));
  const fields = doc.context
    .enumerateIndirectObjects()
    .map(([, object]) => object)
    .filter((o) => o instanceof PDFDict);
  return names.map((name) => {
    const field = fields.find((dict) => dict.lookup(PDFName.of('T'))?.toString() === `(${name})`)!;
    return pages.indexOf(String(field.get(PDFName.of('P'))));
  });
}

/** A one-page PDF whose page inherits /Rotate 90, /MediaBox and /Resources from /Pages. */
function rotatedPagePdf(): Uint8Array {
  return pdfWithRevisions([
    [
      { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
      {
        number: 2,
        generation: 0,
        body:
          '<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 /MediaBox [0 0 595 842] ' +
          '/Resources << /Font << /F1 5 0 R >> >> >>',
      },
      { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>' },
      { number: 4, generation: 0, body: stream('BT /F1 12 Tf 100 700 Td (Contract) Tj ET') },
      { number: 5, generation: 0, body: '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>' },
    ],
  ]);
}

describe('the reserved space', () => {
  /** A signer whose chain carries filler so that the container is `length` bytes long. */
  async function signerOfContainerLength(length: number): Promise<CountingSigner> {
    const probe = await signer();
    const plain = containerOf(
      writtenSignatures((await signPdf(await loadForViewing(threePages), probe, { signingTime })).pdf)[0]!,
    );
    // An OCTET STRING of n ≥ 256 content bytes takes n + 4; it joins the certificate set.
    const filler = new Uint8Array(length - plain.length);
    filler.set([0x04, 0x82, (filler.length - 4) >> 8, (filler.length - 4) & 0xff]);
    return softwareSigner(pki.signer, [pki.intermediate.der, filler]);
  }

  it('holds a container of exactly 16,384 bytes', async () => {
    const signed = await signPdf(await loadForViewing(threePages), await signerOfContainerLength(16384), {
      signingTime,
    });
    const [signature] = writtenSignatures(signed.pdf);
    assert.equal(signature!.contentsHex.length, 32768);
    assert.equal(containerOf(signature!).length, 16384, 'the container fills every reserved digit');
  });

  it('refuses a container of 16,385 bytes', async () => {
    await assert.rejects(
      signPdf(await loadForViewing(threePages), await signerOfContainerLength(16385), { signingTime }),
      { message: 'the CMS signature takes 16385 bytes but only 16384 are reserved' },
    );
  });
});

describe('signPdf refusals', () => {
  const outsideRange = { pageIndex: 5, rect: stampRect };
  for (const signedInput of [false, true]) {
    it(`calls sign for no stamp when the last stamp is bad on ${signedInput ? 'a signed' : 'an unsigned'} PDF`, async () => {
      const view = signedInput ? pdfsigSign(threePages) : await loadForViewing(threePages);
      const key = await signer();
      await assert.rejects(signPdf(view, key, { signingTime, stamps: [...onPages(0, 1), outsideRange as Stamp] }), {
        message: 'stamp page index 5 is outside this 3-page PDF',
      });
      assert.equal(key.calls, 0);
    });
  }

  it('refuses a signing time outside the certificate and signs at its last instant', async () => {
    const key = await signer();
    const view = await loadForViewing(threePages);
    const { notBefore, notAfter } = readCertificate(pki.signer.der);
    for (const time of [new Date(notBefore.getTime() - 1), new Date(notAfter.getTime() + 1)]) {
      await assert.rejects(signPdf(view, key, { signingTime: time }), {
        name: 'SignerError',
        message:
          `certificate "ANA GARCÍA LÓPEZ - 12345678Z" is not valid at ${time.toISOString()}: ` +
          `valid from ${notBefore.toISOString()} to ${notAfter.toISOString()}`,
      });
    }
    assert.equal(key.calls, 0);
    await signPdf(view, key, { signingTime: notAfter });
    assert.equal(key.calls, 1);
  });

  const refusals: { name: string; pdf: () => Promise<Uint8Array>; message: string; certificates?: Uint8Array[] }[] = [
    {
      name: 'a signer without certificates',
      pdf: async () => threePages,
      certificates: [],
      message: 'the signer has no certificates',
    },
    { name: 'a signed PDF without pages', pdf: async () => signedWithoutPages(), message: 'the PDF has no pages' },
    {
      name: 'a PDF certified with no changes allowed',
      pdf: async () => certifiedPdf(1),
      message: lockedCertificationMessage,
    },
  ];
  for (const c of refusals) {
    it(`refuses ${c.name} before calling sign`, async () => {
      const key = await signer();
      if (c.certificates) key.certificates = c.certificates;
      const refused = await signPdf(await c.pdf(), key, { signingTime }).catch((error: unknown) => error);
      assert.ok(refused instanceof CoreError, 'a refusal of ours, not a plain Error');
      assert.equal(refused.message, c.message);
      assert.equal(key.calls, 0);
    });
  }

  it('passes a failed time stamp on as a TimestampError after one sign call', async () => {
    const key = await signer();
    const refusal = new Error('the time-stamp server answered HTTP 503');
    const failed = await signPdf(await loadForViewing(threePages), key, {
      signingTime,
      timestamp: () => Promise.reject(refusal),
    }).catch((error: unknown) => error);
    assert.ok(failed instanceof TimestampError);
    assert.ok(failed instanceof CoreError, 'one error kind for refusals');
    assert.equal(failed.message, refusal.message);
    assert.equal(key.calls, 1);
  });

  it('signs a PDF certified with form filling and signing allowed', async () => {
    const certified = certifiedPdf(2);
    const signed = await signPdf(certified, await signer(), { signingTime });
    assert.deepEqual(signed.pdf.subarray(0, certified.length), certified, 'added as an incremental update');
    assert.deepEqual(pdfsigVerdicts(signed.pdf).at(-1), [true, true]);
  });

  it('gives a signed PDF one stamp per prepared signature', async () => {
    await assert.rejects(prepareSignature(pdfsigSign(threePages), 'ANA', signingTime, onPages(0, 1)), {
      message: 'a signed PDF gets one stamp per signature, not 2',
    });
  });
});

/** A signed document whose page tree is empty: its only field carries a value. */
function signedWithoutPages(): Uint8Array {
  return pdfWithRevisions([
    [
      { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>' },
      { number: 2, generation: 0, body: '<< /Type /Pages /Kids [] /Count 0 >>' },
      { number: 3, generation: 0, body: '<< /FT /Sig /T (Firma1) /V 4 0 R >>' },
      { number: 4, generation: 0, body: '<< /Type /Sig >>' },
    ],
  ]);
}

/**
 * A one-page document certified at DocMDP level `level`: its signature field carries the
 * certifying signature dictionary (without a real container; only its permissions count).
 */
function certifiedPdf(level: number): Uint8Array {
  return pdfWithRevisions([
    [
      {
        number: 1,
        generation: 0,
        body: '<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 5 0 R >> /AcroForm << /Fields [6 0 R] >> >>',
      },
      { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' },
      { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>' },
      {
        number: 5,
        generation: 0,
        body: `<< /Type /Sig /Reference [ << /TransformMethod /DocMDP /TransformParams << /P ${level} >> >> ] >>`,
      },
      { number: 6, generation: 0, body: '<< /FT /Sig /T (Certified) /V 5 0 R >>' },
    ],
  ]);
}

describe('loadForViewing and countSignatures', () => {
  it('keeps a signed PDF as given and rewrites an unsigned one', async () => {
    const signedBefore = pdfsigSign(threePages);
    assert.equal(await loadForViewing(signedBefore), signedBefore);
    assert.equal(await countSignatures(signedBefore), 1);
    const view = await loadForViewing(threePages);
    assert.equal(bytesToText(view, 0, 8), '%PDF-1.7');
    assert.equal(await countSignatures(view), 0);
  });

  it('refuses an unsigned PDF without pages instead of inventing one', async () => {
    const noPages = pdfWithRevisions([
      [
        { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
        { number: 2, generation: 0, body: '<< /Type /Pages /Kids [] /Count 0 >>' },
      ],
    ]);
    await assert.rejects(loadForViewing(noPages), { message: 'the PDF has no pages' });
  });

  it('opens and signs a form whose /Fields holds a dangling reference and an empty signature field', async () => {
    const view = await loadForViewing(danglingFieldPdf());
    assert.equal(await countSignatures(view), 0);
    const signed = await signPdf(view, await signer(), { signingTime });
    const names = listFormFields(await loadPdfDocument(signed.pdf)).map((f) => f.name);
    assert.deepEqual(names, ['Firma1', 'Firma2']);
    assert.deepEqual(pdfsigVerdicts(signed.pdf).at(-1), [true, true]);
  });

  it('opens and signs a file whose update reused an object number', async () => {
    const view = await loadForViewing(reusedObjectNumberPdf());
    qpdfCheck(view);
    const signed = await signPdf(view, await signer(), {
      signingTime,
      stamps: [{ pageIndex: 0, rect: [10, 10, 190, 60] }],
    });
    assert.deepEqual(pdfsigVerdicts(signed.pdf), [[true, true]]);
    qpdfCheck(signed.pdf);
  });

  it('signs a PDF whose page shows the text of the signature placeholders, kept or loaded afresh', async () => {
    const shown = `(/ByteRange [ 0 /********** /********** /********** ] /Contents <${'0'.repeat(32768)}>)`;
    const pdf = pdfWithRevisions([
      [
        { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R >>' },
        { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' },
        { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>' },
        { number: 4, generation: 0, body: stream(`BT 10 10 Td ${shown} Tj ET`) },
      ],
    ]);
    const view = await loadForViewing(pdf);
    for (const bytes of [view, view.slice()]) {
      const signed = await signPdf(bytes, await signer(), { signingTime });
      assert.deepEqual(pdfsigVerdicts(signed.pdf), [[true, true]]);
    }
  });
});

/** /Fields: a reference to no object, then an empty signature field Firma1. */
function danglingFieldPdf(): Uint8Array {
  return pdfWithRevisions([
    [
      { number: 1, generation: 0, body: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R 4 0 R] >> >>' },
      { number: 2, generation: 0, body: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' },
      { number: 3, generation: 0, body: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>' },
      {
        number: 4,
        generation: 0,
        body: '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Firma1) /Rect [0 0 0 0] /P 3 0 R >>',
      },
    ],
  ]);
}

describe('digestOutsideContents', () => {
  // p and g as a /Contents string of 50 bytes at 1000 leaves them; the bytes after it are
  // none, shorter than the string, as long, or longer.
  // Above the limit they are hashed where they lie.
  for (const after of [0, 20, 50, 51, 5000, COPIED_DIGEST_LIMIT]) {
    it(`hashes the bytes around the string with ${after} bytes after it and leaves them as they were`, async () => {
      const pdf = Uint8Array.from({ length: 1050 + after }, (_, i) => (i * 31 + 7) & 0xff);
      const before = pdf.slice();
      const expected = createHash('sha256').update(pdf.subarray(0, 1000)).update(pdf.subarray(1050)).digest();
      assert.deepEqual(Buffer.from(await digestOutsideContents(pdf, 1000, 1050)), expected);
      assert.deepEqual(pdf, before);
    });
  }
});

describe('quoted', () => {
  const cases: [string, string][] = [
    ['ANA', '"ANA"'],
    ['a "b" \\ c', '"a \\"b\\" \\\\ c"'],
    ['tab\tcr\rlf\n', '"tab\\tcr\\rlf\\n"'],
    ['bell\u0007 del\u007f', '"bell\\u{7} del\\u{7f}"'],
  ];
  for (const [text, expected] of cases) {
    it(`writes ${JSON.stringify(text)} as ${expected}`, () => assert.equal(quoted(text), expected));
  }
});
