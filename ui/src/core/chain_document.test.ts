import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFDocument, PDFName, PDFRef, PDFString } from 'pdf-lib';
import { loadAlongChain } from './chain_document.ts';
import { takeSnapshot, writeIncrementalUpdate } from './incremental_update.ts';
import { definedOnceAlongChain } from './object_definitions.ts';
import { readPageTree } from './page_tree.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { addWidgetToPage } from './sign_helpers.ts';
import { countSignatures, loadForViewing } from './sign_pdf.ts';
import { checkLoadedObjects } from './structure_check.ts';
import { FREE_HEAD, PdfBuilder, type FixtureEntry } from './testdata/pdf_fixtures.ts';
import { ghostscriptPdf, pdfsigSign, transform } from './testdata/pdf_tools.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

const twoVersions = (object: string) =>
  `the PDF holds two versions of object ${object}: viewers show one and the signature would cover the other`;

/**
 * A signed one-page document (catalog 1, pages 2, page 3, contents 4, field 5 with its value
 * 6), the page's body as `page` gives it; `before` and `after` write further objects before and after them, and the classic
 * table lists 1-6 where the document wrote them, plus what `listed` adds.
 */
function signedWith({
  before = () => {},
  after = () => {},
  listed = () => [],
  value = '<< /Type /Sig >>',
  page = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R] >>',
}: {
  before?: (b: PdfBuilder) => void;
  after?: (b: PdfBuilder) => void;
  listed?: (b: PdfBuilder) => FixtureEntry[];
  value?: string;
  page?: string;
} = {}) {
  const b = new PdfBuilder();
  before(b);
  b.object(1, '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>');
  b.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  b.object(3, page);
  b.stream(4, '', 'BT /F1 12 Tf 20 100 Td (Shown by viewers) Tj ET');
  b.object(5, '<< /FT /Sig /T (Firma1) /V 6 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>');
  b.object(6, value);
  const first = b.inUse(1, 2, 3, 4, 5, 6);
  after(b);
  b.startxref(b.table([FREE_HEAD, ...first, ...listed(b)], '/Size 8 /Root 1 0 R'));
  return b.bytes();
}

const content = 'BT /F1 12 Tf 20 100 Td (Shown by viewers) Tj ET';

describe('a signed PDF loaded along its chain', () => {
  const cases: { name: string; bytes: () => Uint8Array; proven: boolean; refusal?: string }[] = [
    { name: 'a file that defines each object once', bytes: () => signedWith(), proven: true },
    {
      name: 'an object defined again after its listed definition',
      bytes: () => signedWith({ after: (b) => b.stream(4, '', 'BT /F1 12 Tf 20 100 Td (Read front to back) Tj ET') }),
      proven: false,
      refusal: twoVersions('4 0 R'),
    },
    {
      name: 'an object defined again, to the same bytes, after its listed definition',
      bytes: () => signedWith({ after: (b) => b.stream(4, '', content) }),
      proven: false,
    },
    {
      name: 'an object stream after the listed definition that defines the object again',
      bytes: () =>
        signedWith({
          after: (b) => b.objectStream(7, [[6, '<< /Type /Sig /Contents <00> >>']]),
          listed: (b) => b.inUse(7),
        }),
      proven: false,
      refusal: twoVersions('6 0 R'),
    },
    {
      name: 'an older definition before the listed one, as an update leaves it',
      bytes: () => signedWith({ before: (b) => b.object(6, '<< /Type /Sig /Reason (replaced) >>') }),
      proven: true,
    },
  ];
  for (const c of cases) {
    test(`${c.refusal ? 'refuses' : 'accepts'} ${c.name}`, async () => {
      const bytes = c.bytes();
      assert.equal(definedOnceAlongChain(loadAlongChain(bytes)), c.proven);
      if (c.refusal) await assert.rejects(loadForViewing(bytes), { message: c.refusal });
      else assert.equal(await loadForViewing(bytes), bytes);
    });
  }

  test('counts a signature value that no field leads to, as the complete reading does', async () => {
    const signature = '<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>';
    const bytes = signedWith({ value: signature, after: (b) => b.object(7, signature), listed: (b) => b.inUse(7) });
    assert.equal(await loadForViewing(bytes), bytes);
    assert.equal(await countSignatures(bytes.slice()), 2);
  });

  test('reads an object the chain does not list in use as null', () => {
    const bytes = signedWith({ after: (b) => b.object(7, '(unlisted)') });
    const { pdf } = loadAlongChain(bytes);
    assert.equal(pdf.context.lookup(PDFRef.of(7, 0)), undefined);
    assert.equal(pdf.context.lookup(PDFRef.of(6, 0))?.toString(), '<<\n/Type /Sig\n>>');
  });

  test('refuses, once looked up, an object holding a reference whose numbers name no object', () => {
    const cases: [string, string][] = [
      ['[0.0000001 0 R]', '0.0000001 0 R'],
      ['<< /A [1 0 R << /B 3 65536 R >>] >>', '3 65536 R'],
    ];
    for (const [body, bad] of cases) {
      const { pdf } = loadAlongChain(signedWith({ after: (b) => b.object(7, body), listed: (b) => b.inUse(7) }));
      assert.throws(() => pdf.context.lookup(PDFRef.of(7, 0)), {
        message: `object 7 0 R holds the reference ${bad}, whose numbers are not an object number and a generation`,
      });
      assert.equal(pdf.context.lookup(PDFRef.of(6, 0))?.toString(), '<<\n/Type /Sig\n>>');
    }
  });

  // The walk skims pages it has not loaded; its pages, their /Annots and its refusals stay
  // those of a walk over the same page read whole first.
  test('walks the page tree as over pages read whole', () => {
    const bodies = [
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R] >>',
      '<< /Type /Pages /Annots [] /Type /Page /Parent 2 0 R /Annots 9 0 R >>',
      '<</Type/Page%c\n/Parent 2 0 R/Resources<</Font<</F1 4 0 R>>/ProcSet[/PDF/Text]>>/MediaBox[0 0 200.5 -2]/Annots[5 0 R]>>',
      '<< /Type /Page /Parent 2 0 R /T (a (nested \\) one) two) /H <4142> /B [true false null] /Annots [5 0 R << /A 1 >>] >>',
      '<< /Type /Page /Parent 2 0 R /Annots [5 0 R] /X << /Length 0 >>\nstream\n\nendstream >>',
      '<< /Type /Page /Parent 2 0 R /Length 0 >>\nstream\n\nendstream',
      '<< /Parent 2 0 R /Annots [5 0 R] >>',
      '<< /Type /Catalog /Parent 2 0 R /Annots [5 0 R] /X << /Type /Page >> >>',
      '<< /Type /Page /Parent 5 0 R /Annots [5 0 R] >>',
      'null',
      '<< /Type /Page /Parent 2 0 R /Rotate --1 >>',
      '<< /Type /Page /Parent 2 0 R /Resources << /Font 0.5 0 R >> >>',
      '<< /Type /Page /Parent 2 0 R /A 1 >',
      `<< /Type /Page /Parent 2 0 R /X ${'['.repeat(2001)}${']'.repeat(2001)} >>`,
      '<< /Type /Page /Parent 2 0 R /T (open >>',
    ];
    const walked = (bytes: Uint8Array, wholeFirst: boolean) => {
      const { pdf } = loadAlongChain(bytes);
      try {
        if (wholeFirst) pdf.context.lookup(PDFRef.of(3, 0));
        return readPageTree(pdf).pages.map(({ ref, annots }) => `${ref}: ${annots}`);
      } catch (error) {
        return (error as Error).message;
      }
    };
    for (const page of bodies) {
      const bytes = signedWith({ page });
      assert.deepEqual(walked(bytes, false), walked(bytes, true), page);
    }
    assert.deepEqual(walked(signedWith({ page: bodies[1] }), false), ['3 0 R: 9 0 R']);
  });

  // The update written for a document loaded along its chain is the one written for the same
  // document loaded front to back and checked (which compares every object), also for
  // objects first looked up after the snapshot was taken and for changes deep inside one.
  const producers: [string, () => Uint8Array][] = [
    ['a classic table', () => pdfsigSign(ghostscriptPdf(3))],
    [
      'object streams',
      () => pdfsigSign(transform(ghostscriptPdf(3), 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf'])),
    ],
  ];
  for (const [name, make] of producers) {
    test(`writes the update the complete loader writes, over ${name}`, async () => {
      const bytes = make();
      const chain = loadAlongChain(bytes);
      assert.ok(definedOnceAlongChain(chain));
      const complete = await loadPdfDocument(bytes);
      const updates = [];
      for (const [pdf, xref] of [
        [chain.pdf, chain.xref],
        [complete, checkLoadedObjects(bytes, complete)],
      ] as const) {
        const snapshot = takeSnapshot(pdf, xref);
        const marker = pdf.context.register(pdf.context.obj({ Type: 'Marker', Text: PDFString.of('update') }));
        pdf.catalog.set(PDFName.of('Marker'), marker);
        addWidgetToPage(pdf.getPage(pdf.getPageCount() - 1), marker);
        pdf.catalog.getOrCreateAcroForm().addField(marker);
        // A change inside a dictionary written within the first page, or within what it names.
        const page = pdf.getPage(0).node;
        const resources = page.Resources() ?? page.context.obj({});
        resources.set(PDFName.of('Marker'), marker);
        page.set(PDFName.of('Resources'), page.get(PDFName.of('Resources')) ?? resources);
        // Read and set to what it holds: serialised the same, so not written again.
        pdf.getPage(1).node.set(PDFName.of('Type'), PDFName.of('Page'));
        // A loaded object put in place of another: written, though no dictionary it held changed.
        const info = pdf.context.trailerInfo.Info as PDFRef;
        pdf.context.lookup(info);
        pdf.context.assign(info, pdf.context.obj({ Producer: PDFString.of('replaced') }));
        await (pdf as PDFDocument).flush();
        updates.push(writeIncrementalUpdate(bytes, pdf, snapshot));
      }
      assert.deepEqual(updates[0], updates[1]);
    });
  }
});
