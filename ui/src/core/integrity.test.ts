// The signing core on hostile and broken files: each either refused with its own sentence
// or signed into a file that qpdf, pdfsig and pdfinfo accept, with every earlier signature
// still valid and the same pages.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { bytesToText } from './bytes.ts';
import { CoreError, InternalFaultError } from './errors.ts';
import { listFormFields } from './form_fields.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { countSignatures, loadForViewing, signPdf } from './sign_pdf.ts';
import {
  appendUpdate,
  cutOut,
  deepFields,
  deepPageTree,
  onePage,
  pagesThenContents,
  pdfOf,
  twoReadings,
  withForm,
} from './testdata/integrity_fixtures.ts';
import { pdfinfoPages, pdfsigVerdicts, qpdfCheck } from './testdata/pdf_tools.ts';
import { type TestPki, makeTestPki } from './testdata/pki.ts';
import { type CountingSigner, softwareSigner } from './testdata/signing.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

let pki: TestPki;
let signer: CountingSigner;
/** A one-page A4 PDF signed once by the core: objects 1-4 as `onePage`, then its form and signature. */
let signedOnce: Uint8Array;

before(async () => {
  pki = makeTestPki();
  signer = await softwareSigner(pki.signer, [pki.intermediate.der]);
  signedOnce = (await signPdf(await loadForViewing(pdfOf(onePage())), signer)).pdf;
});

after(() => pki.remove());

/** The /Size of the file's newest trailer. */
const sizeOf = (pdf: Uint8Array) => {
  const sizes = [...bytesToText(pdf).matchAll(/\/Size (\d+)/g)];
  return Number(sizes[sizes.length - 1]![1]);
};

/**
 * The signed file with a later update that writes `objects`, lists `freed` free, and has a
 * trailer of `trailer` (default: its /Size and /Root).
 */
const signedThen = (objects: [number, string][], trailer?: string, freed: number[] = []) =>
  appendUpdate(signedOnce, objects, trailer ?? `/Size ${sizeOf(signedOnce)} /Root 1 0 R`, '', freed);

/** The open, count and sign sequence the page runs; resolves to the signed bytes. */
async function openAndSign(bytes: Uint8Array): Promise<{ view: Uint8Array; signed: Uint8Array }> {
  const view = await loadForViewing(bytes);
  await countSignatures(view);
  return { view, signed: (await signPdf(view, signer)).pdf };
}

interface Case {
  name: string;
  bytes: () => Uint8Array;
  /** The refusal's exact text, or a pattern for texts that carry a byte offset. */
  refused?: string | RegExp;
  /** Signed: the signatures the input already holds, and its pages. */
  signed?: { earlier: number; pages: number; fields?: string[] };
}

/** Where object `number` of `pdf` starts. */
const objectAt = (pdf: Uint8Array, number: number) => bytesToText(pdf).indexOf(`\n${number} 0 obj`) + 1;
/** Twenty pages 3-22 with their contents 23-42 after them. */
const twentyPages = pagesThenContents(20);

// `signedOnce` holds the catalog 1, pages 2, page 3, content 4, form 5, font 6, the
// stamp's appearance 7, the signature value 8 and the signature field 9; /Size 10.
const cases: Case[] = [
  {
    name: 'a signed PDF whose later update frees its signature value',
    bytes: () => signedThen([], undefined, [8]),
    signed: { earlier: 1, pages: 1 },
  },
  {
    name: 'a signed PDF whose later update frees its signature field',
    bytes: () => signedThen([], undefined, [9]),
    signed: { earlier: 1, pages: 1 },
  },
  {
    name: 'a signed PDF whose later update frees its stamp',
    bytes: () => signedThen([], undefined, [7]),
    signed: { earlier: 1, pages: 1 },
  },
  {
    name: 'a signed PDF whose later update frees its signature field and gives /Size 9',
    bytes: () => signedThen([], '/Size 9 /Root 1 0 R', [9]),
    signed: { earlier: 1, pages: 1 },
  },
  {
    name: 'a signed PDF whose newest catalog lost its /AcroForm link',
    bytes: () => signedThen([[1, '<< /Type /Catalog /Pages 2 0 R >>']]),
    signed: { earlier: 1, pages: 1, fields: ['Firma1', 'Firma2'] },
  },
  {
    name: 'a signed PDF whose trailer gives /Size 100000000',
    bytes: () => signedThen([[1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>']], '/Size 100000000 /Root 1 0 R'),
    refused: /^the PDF's newest trailer, at byte \d+, gives \/Size 100000000, which a \d+-byte PDF cannot hold$/,
  },
  {
    name: 'a signed PDF whose trailer gives /Size 2^53',
    bytes: () =>
      signedThen([[1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>']], '/Size 9007199254740992 /Root 1 0 R'),
    refused: /^the PDF's newest trailer, at byte \d+, gives \/Size 9007199254740992, which a \d+-byte PDF cannot hold$/,
  },
  {
    name: 'a signed PDF holding an unlisted object numbered 100000000',
    bytes: () =>
      appendUpdate(
        signedOnce,
        [[1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>']],
        `/Size ${sizeOf(signedOnce)} /Root 1 0 R`,
        '100000000 0 obj\n(left over)\nendobj\n',
      ),
    signed: { earlier: 1, pages: 1 },
  },
  {
    name: 'a PDF that uses object number 100000000, which poppler does not read',
    bytes: () =>
      pdfOf(
        onePage().map(([n, body]) => [
          n === 4 ? 100_000_000 : n,
          n === 3 ? body.replace('4 0 R', '100000000 0 R') : body,
        ]),
      ),
    refused: 'the PDF holds object 100000000 0 R, beyond the largest object number 8388607',
  },
  {
    name: 'a signed PDF whose update uses object number 100000000',
    bytes: () => signedThen([[100_000_000, '(far out)']]),
    refused: "the PDF's cross-reference sections list object 100000000, beyond the largest object number 8388607",
  },
  {
    name: 'a PDF without pages',
    bytes: () => pdfOf(onePage('', '/Kids [] /Count 0').slice(0, 2)),
    refused: 'the PDF has no pages',
  },
  {
    name: 'a page tree with no kids but a /Count',
    bytes: () => pdfOf(onePage('', '/Kids [] /Count 3')),
    refused: 'the PDF has no pages',
  },
  {
    name: 'a /Kids loop',
    bytes: () => pdfOf(onePage(undefined, '/Kids [3 0 R 2 0 R] /Count 2')),
    refused: 'the page tree lists 2 0 R more than once (again under 2 0 R)',
  },
  {
    name: 'a page that is its own /Parent',
    bytes: () =>
      pdfOf(onePage().map(([n, body]) => [n, n === 3 ? body.replace('/Parent 2 0 R', '/Parent 3 0 R') : body])),
    refused: 'page 3 0 R cannot be read: its /Parent chain reaches 3 0 R, which is a page',
  },
  {
    name: '/Pages naming the catalog',
    bytes: () => pdfOf(onePage().map(([n, body]) => [n, n === 1 ? '<< /Type /Catalog /Pages 1 0 R >>' : body])),
    refused: "the PDF's catalog 1 0 R has no page tree: its /Pages names 1 0 R, which is the catalog",
  },
  {
    name: 'a trailer whose /Root names no catalog',
    bytes: () => pdfOf(onePage().slice(1), '/Size 5 /Root 3 0 R'),
    refused: "the PDF has no catalog: its trailer's /Root names 3 0 R, not a /Catalog dictionary",
  },
  {
    name: 'a 20,000-deep page tree',
    bytes: () => deepPageTree(20_000),
    refused: /^the page tree is more than 256 levels deep at \d+ 0 R$/,
  },
  {
    name: 'a 10,000-deep trailer',
    bytes: () => pdfOf(onePage(), `/Size 5 /Root 1 0 R /Deep ${'['.repeat(10_000)}${']'.repeat(10_000)}`),
    refused: /^the PDF nests arrays or dictionaries too deeply to be read/,
  },
  {
    name: 'a trailer /Info 501 levels deep',
    bytes: () =>
      pdfOf([...onePage(), [5, `<< /Deep ${'['.repeat(500)}${']'.repeat(500)} >>`]], `/Size 6 /Root 1 0 R /Info 5 0 R`),
    refused: /^object 5 0 R at byte \d+ cannot be read: its arrays and dictionaries nest too deeply to be read$/,
  },
  {
    name: 'a trailer /Info written in place, 501 levels deep',
    bytes: () => pdfOf(onePage(), `/Size 5 /Root 1 0 R /Info << /Deep ${'['.repeat(499)}${']'.repeat(499)} >>`),
    refused: /^the PDF nests arrays or dictionaries too deeply to be read: more than 500 levels at byte \d+$/,
  },
  {
    name: 'a trailer /Info 400 levels deep',
    bytes: () => pdfOf(onePage(), `/Size 5 /Root 1 0 R /Info << /Deep ${'['.repeat(398)}${']'.repeat(398)} >>`),
    signed: { earlier: 0, pages: 1 },
  },
  {
    name: 'an /ID of a hexadecimal string with a letter that is no digit',
    bytes: () => pdfOf(onePage(), '/Size 5 /Root 1 0 R /ID [<BEtA00112233445566778899AABBCCDDEEFF> <00>]'),
    refused: 'the PDF holds the hexadecimal string "<BEtA0011223344556677889…", whose "t" is not a hexadecimal digit',
  },
  {
    name: 'a form field that is its own /Parent',
    bytes: () => withForm([[5, '<< /FT /Tx /T (a) /Parent 5 0 R >>']]),
    refused: "the PDF's form cannot be read: the /Parent chain of a field loops back to 5 0 R",
  },
  {
    name: 'two form fields each the /Parent of the other',
    bytes: () =>
      withForm([
        [5, '<< /T (a) /Parent 6 0 R /Kids [6 0 R] >>'],
        [6, '<< /FT /Tx /T (b) /Parent 5 0 R >>'],
      ]),
    refused: "the PDF's form cannot be read: the /Parent chain of a field loops back to 5 0 R",
  },
  {
    name: 'a form field named by 128 KB',
    bytes: () => withForm([[5, `<< /FT /Tx /T (${'n'.repeat(128 * 1024)}) >>`]]),
    signed: { earlier: 0, pages: 1 },
  },
  { name: 'a form 256 fields deep', bytes: () => deepFields(256), signed: { earlier: 0, pages: 1 } },
  {
    name: 'a form 10,000 fields deep',
    bytes: () => deepFields(10_000),
    refused: "the PDF's form nests its fields more than 256 levels deep at 261 0 R",
  },
  {
    name: 'a page tree listing null',
    bytes: () => pdfOf(onePage(undefined, '/Kids [null] /Count 1')),
    refused: 'the page tree node 2 0 R lists an empty value, not a page or a page-tree node',
  },
  {
    name: 'a page tree listing an array 30 levels deep',
    bytes: () => pdfOf(onePage(undefined, `/Kids [${'['.repeat(30)}${']'.repeat(30)}] /Count 1`)),
    refused: `the page tree node 2 0 R lists an array written in place, "${'[ '.repeat(12)}…", not a page or a page-tree node`,
  },
  {
    name: 'a catalog whose /Pages is an array 30 levels deep',
    bytes: () =>
      pdfOf(
        onePage().map(([n, body]) => [
          n,
          n === 1 ? `<< /Type /Catalog /Pages ${'['.repeat(30)}${']'.repeat(30)} >>` : body,
        ]),
      ),
    refused: `the PDF's catalog 1 0 R has no page tree: its /Pages names an array written in place, "${'[ '.repeat(12)}…"`,
  },
  {
    name: 'a trailer whose /Root is an array 30 levels deep',
    bytes: () => pdfOf(onePage(), `/Size 5 /Root ${'['.repeat(30)}${']'.repeat(30)}`),
    refused: `the PDF's newest trailer names an array written in place, "${'[ '.repeat(12)}…" as its catalog, but 1 0 R comes last in the file`,
  },
  {
    name: 'a page whose /Parent is an array 30 levels deep',
    bytes: () =>
      pdfOf(
        onePage().map(([n, body]) => [
          n,
          n === 3 ? body.replace('/Parent 2 0 R', `/Parent ${'['.repeat(30)}${']'.repeat(30)}`) : body,
        ]),
      ),
    refused: `page 3 0 R cannot be read: its /Parent chain reaches an array written in place, "${'[ '.repeat(12)}…"`,
  },
  {
    name: 'a signed PDF whose update names a cross-reference stream at byte 1.5',
    bytes: () =>
      signedThen(
        [[1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>']],
        `/Size ${sizeOf(signedOnce)} /Root 1 0 R /XRefStm 1.5`,
      ),
    refused: 'the PDF points to a cross-reference section at 1.5, which is no byte offset',
  },
  {
    name: 'a three-number /MediaBox',
    bytes: () => pdfOf(onePage('/MediaBox [0 0 595]')),
    refused: 'page 3 0 R has a /MediaBox that is not four numbers',
  },
  {
    name: 'an object that does not parse',
    bytes: () => pdfOf([...onePage(), [5, '<< /A [1 2 >>']]),
    refused: /^object 5 0 R at byte \d+ cannot be read: /,
  },
  {
    name: 'a trailer that does not parse',
    bytes: () => pdfOf(onePage(), '/Size 5 /Root 1 0 R /X 1.2.3'),
    refused: /^the PDF cannot be read at byte \d+: its syntax is not valid$/,
  },
  {
    name: 'a catalog whose /AcroForm is a number',
    bytes: () =>
      pdfOf(onePage().map(([n, body]) => [n, n === 1 ? '<< /Type /Catalog /Pages 2 0 R /AcroForm 7 >>' : body])),
    refused: "the PDF's catalog has an /AcroForm that is not a dictionary",
  },
  {
    name: 'an empty object, as ImageMagick writes',
    bytes: () => pdfOf([...onePage(), [5, '']]),
    signed: { earlier: 0, pages: 1 },
  },
  {
    name: 'a reference whose number is not an integer',
    bytes: () => pdfOf(onePage('/MediaBox [0 0 595 842] /Annots [0.0000001 0 R]')),
    refused: 'object 3 0 R holds the reference 0.0000001 0 R, whose numbers are not an object number and a generation',
  },
  {
    name: 'an object whose header gives a generation beyond 65535',
    bytes: () =>
      Uint8Array.from(bytesToText(pdfOf(onePage())).replace('\n4 0 obj', '\n4 4294967296 obj'), (c) => c.charCodeAt(0)),
    refused: 'the PDF defines object 4 4294967296 R, whose numbers are not an object number and a generation',
  },
  {
    name: 'a page-tree node without /Kids',
    bytes: () => pdfOf(onePage(undefined, '/Kidz [3 0 R] /Count 1')),
    refused: 'the page tree node 2 0 R has no /Kids array',
  },
  {
    name: 'a signed PDF whose page tree lost its /Count',
    bytes: () => signedThen([[2, '<< /Type /Pages /Kids [3 0 R] >>']]),
    refused: 'the page tree node 2 0 R has no /Count, which readers need to find its pages',
  },
  {
    name: 'a wrong /Count',
    bytes: () => pdfOf(onePage(undefined, '/Kids [3 0 R] /Count 5')),
    refused: "the PDF's page count and its pages disagree: the page tree node 2 0 R counts 5 pages but holds 1",
  },
  {
    name: 'three kids under /Count 2',
    bytes: () =>
      pdfOf([
        ...onePage(undefined, '/Kids [3 0 R 5 0 R 6 0 R] /Count 2'),
        [5, '<< /Type /Page /Parent 2 0 R >>'],
        [6, '<< /Type /Page /Parent 2 0 R >>'],
      ]),
    refused: "the PDF's page count and its pages disagree: the page tree node 2 0 R counts 2 pages but holds 3",
  },
  ...(['afterEof', 'listedTwice', 'prevIntoStream', 'hybrid'] as const).map((how) => ({
    name: `an unsigned PDF whose chain and front-to-back reading differ (${how})`,
    bytes: twoReadings[how],
    refused: 'the PDF holds two versions of object 2 0 R: viewers show one and the signature would cover the other',
  })),
  {
    name: 'a PDF with 1,000 bytes cut from its middle, from the content of page 12 on',
    bytes: () => cutOut(twentyPages, objectAt(twentyPages, 34) + 6, 1000),
    refused: 'the PDF is damaged: page 12 (14 0 R) refers to object 34 0 R, which is missing',
  },
  {
    name: 'a PDF with 1,000 bytes cut from its middle, from inside the content of page 11',
    bytes: () => cutOut(twentyPages, objectAt(twentyPages, 33) + 40, 1000),
    refused: /^the PDF is damaged: object 33 0 R at byte \d+ cannot be read: a stream has no end$/,
  },
  {
    name: 'a PDF with 1,000 bytes cut from its middle, from the content of page 1 on',
    bytes: () => cutOut(twentyPages, Math.floor((twentyPages.length - 1000) / 2), 1000),
    refused: 'the PDF is damaged: page 2 (4 0 R) refers to object 24 0 R, which is missing',
  },
  {
    name: 'a PDF with 10 bytes cut from the content of page 3',
    bytes: () => cutOut(twentyPages, objectAt(twentyPages, 25) + 40, 10),
    refused:
      'the PDF is damaged: the content of page 3 (5 0 R) cannot be read: its data runs to 69 bytes where its /Length gives 79',
  },
  {
    name: 'a PDF whose cross-reference table lost 5 bytes, repaired by reading it front to back',
    bytes: () => cutOut(twentyPages, bytesToText(twentyPages).lastIndexOf('\nxref') + 1, 5),
    signed: { earlier: 0, pages: 20 },
  },
  {
    name: 'one page listed 100,000 times',
    bytes: () => pdfOf(onePage(undefined, `/Kids [${'3 0 R '.repeat(100_000)}] /Count 100000`)),
    refused: 'the page tree lists 3 0 R more than once (again under 2 0 R)',
  },
  {
    name: 'a page with /MediaBox [0 0 0 0]',
    bytes: () => pdfOf(onePage('/MediaBox [0 0 0 0]')),
    refused: 'the last page, 3 0 R, is 0 x 0 pt: too small for the 220 x 56 pt signature stamp 36 pt from its corner',
  },
  {
    name: 'a page with a huge /MediaBox',
    bytes: () => pdfOf(onePage(`/MediaBox [0 0 1${'0'.repeat(21)} 1${'0'.repeat(21)}]`)),
    refused:
      'the last page, 3 0 R, is 1000000000000000000000 x 1000000000000000000000 pt: too large to place the signature stamp on',
  },
];

describe('the signing core on broken and hostile files', () => {
  for (const c of cases) {
    it(`${c.refused !== undefined ? 'refuses' : 'signs'} ${c.name}`, async () => {
      const input = c.bytes();
      if (c.refused !== undefined) {
        await assert.rejects(openAndSign(input), (error: unknown) => {
          assert.ok(
            error instanceof CoreError && !(error instanceof InternalFaultError),
            `not our own refusal: ${String(error)}`,
          );
          if (typeof c.refused === 'string') assert.equal(error.message, c.refused);
          else assert.match(error.message, c.refused!);
          return true;
        });
        return;
      }
      const { signed } = await openAndSign(input);
      const expected = c.signed!;
      qpdfCheck(signed);
      const verdicts = pdfsigVerdicts(signed);
      assert.equal(verdicts.length, expected.earlier + 1);
      assert.ok(
        verdicts.every(([valid]) => valid),
        `every signature valid: ${JSON.stringify(verdicts)}`,
      );
      assert.equal(pdfinfoPages(signed), expected.pages);
      if (expected.earlier > 0) assert.deepEqual(signed.subarray(0, input.length), input, 'an incremental update');
      if (expected.fields) {
        const names = listFormFields(await loadPdfDocument(signed)).map((field) => field.name);
        assert.deepEqual(names.sort(), expected.fields);
      }
    });
  }

  it("carries /Info and /ID that only an earlier trailer gives into the update's trailer", async () => {
    const withInfo = pdfOf(
      [...onePage(), [5, '<< /Title (t) >>']],
      '/Size 6 /Root 1 0 R /Info 5 0 R /ID [<0102> <0304>]',
    );
    const signed = (await signPdf(await loadForViewing(withInfo), signer)).pdf;
    const later = appendUpdate(
      signed,
      [[1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>']],
      `/Size ${sizeOf(signed)} /Root 1 0 R`,
    );
    const { signed: again } = await openAndSign(later);
    const text = bytesToText(again);
    assert.match(
      text.slice(text.lastIndexOf('trailer')),
      /^trailer\n<< \/Size \d+ \/Root 1 0 R \/Info 5 0 R \/ID \[ <0102> <0304> \] \/Prev \d+ >>/,
    );
  });
});
