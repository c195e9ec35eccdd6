import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PDFArray, PDFContentStream, PDFDict, PDFDocument, PDFName, PDFPage, PDFRef, StandardFonts } from 'pdf-lib';
import {
  addWidgetToPage,
  defaultStamp,
  drawExtraStamp,
  findUnique,
  nextFieldName,
  pageRotation,
  pageViewBox,
  validateStamps,
} from './sign_helpers.ts';
import { appearanceXObject } from './stamp_appearance.ts';
import { shownWords } from './testdata/stamp_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

describe('validateStamps', () => {
  const ok = { pageIndex: 0, rect: [10, 10, 230, 76] };
  const cases: { name: string; stamps: unknown; message: string | null }[] = [
    { name: 'a good list', stamps: [ok, { pageIndex: 2, rect: [0, 0, 1, 1], vertical: true }], message: null },
    { name: 'an empty list', stamps: [], message: 'stamps must be a non-empty array' },
    { name: 'no list', stamps: { 0: ok }, message: 'stamps must be a non-empty array' },
    {
      name: 'page index 3 of 3 pages',
      stamps: [{ ...ok, pageIndex: 3 }],
      message: 'stamp page index 3 is outside this 3-page PDF',
    },
    {
      name: 'page index 1.5',
      stamps: [{ ...ok, pageIndex: 1.5 }],
      message: 'stamp page index 1.5 is outside this 3-page PDF',
    },
    {
      name: 'page index -1',
      stamps: [{ ...ok, pageIndex: -1 }],
      message: 'stamp page index -1 is outside this 3-page PDF',
    },
    {
      name: 'a page index as text',
      stamps: [{ ...ok, pageIndex: '1' }],
      message: 'stamp page index 1 is outside this 3-page PDF',
    },
    { name: 'a null entry', stamps: [null], message: 'stamp page index undefined is outside this 3-page PDF' },
    {
      name: 'two stamps on page 0',
      stamps: [ok, { ...ok, rect: [1, 2, 3, 4] }],
      message: 'page index 0 has more than one stamp',
    },
    {
      name: 'a rect without width',
      stamps: [{ ...ok, rect: [10, 10, 10, 50] }],
      message: 'stamp rectangle [10,10,10,50] is not [left, bottom, right, top] with a positive size',
    },
    {
      name: 'a rect with a non-finite number',
      stamps: [{ ...ok, rect: [0, 0, Infinity, 5] }],
      message: 'stamp rectangle [0,0,Infinity,5] is not [left, bottom, right, top] with a positive size',
    },
    {
      name: 'a rect of five numbers',
      stamps: [{ ...ok, rect: [0, 0, 5, 5, 5] }],
      message: 'stamp rectangle [0,0,5,5,5] is not [left, bottom, right, top] with a positive size',
    },
    {
      name: 'a missing rect',
      stamps: [{ pageIndex: 0 }],
      message: 'stamp rectangle undefined is not [left, bottom, right, top] with a positive size',
    },
    {
      name: 'vertical as text',
      stamps: [{ ...ok, vertical: 'yes' }],
      message: 'stamp vertical must be a boolean, got yes',
    },
    {
      name: 'vertical null',
      stamps: [{ ...ok, vertical: null }],
      message: 'stamp vertical must be a boolean, got null',
    },
    // The tests run in order: the page index is judged before the rectangle.
    {
      name: 'two faults',
      stamps: [{ pageIndex: 7, rect: [] }],
      message: 'stamp page index 7 is outside this 3-page PDF',
    },
  ];
  for (const c of cases) {
    it(`${c.message ? 'refuses' : 'accepts'} ${c.name}`, () => {
      if (c.message === null) validateStamps(c.stamps, 3);
      else assert.throws(() => validateStamps(c.stamps, 3), { message: c.message });
    });
  }
});

type Box = [number, number, number, number];

async function pdfWithLastPage(set: { media?: Box; crop?: Box; rotate?: number; inherit?: boolean }) {
  const pdf = await PDFDocument.create();
  pdf.addPage([100, 100]);
  const page = pdf.addPage([595, 842]);
  const node = set.inherit ? pdf.catalog.Pages() : page.node;
  if (set.inherit) page.node.delete(PDFName.of('MediaBox'));
  if (set.media) node.set(PDFName.of('MediaBox'), pdf.context.obj(set.media));
  if (set.crop) node.set(PDFName.of('CropBox'), pdf.context.obj(set.crop));
  if (set.rotate !== undefined) node.set(PDFName.of('Rotate'), pdf.context.obj(set.rotate));
  return { pdf, page };
}

describe('defaultStamp', () => {
  const cases: { name: string; set: Parameters<typeof pdfWithLastPage>[0]; rect: Box }[] = [
    { name: 'an A4 page', set: {}, rect: [339, 36, 559, 92] },
    { name: 'a crop box with reversed corners', set: { crop: [595, 842, 0, 0] }, rect: [339, 36, 559, 92] },
    { name: 'a media box with reversed corners', set: { media: [595, 0, 0, 842] }, rect: [339, 36, 559, 92] },
    { name: 'an offset crop box', set: { crop: [100.5, 200.25, 500.5, 700] }, rect: [244.5, 236.25, 464.5, 292.25] },
    { name: 'a crop box larger than the media box', set: { crop: [-100, -100, 900, 900] }, rect: [339, 36, 559, 92] },
    { name: 'a crop box outside the media box', set: { crop: [1000, 1000, 2000, 2000] }, rect: [339, 36, 559, 92] },
    {
      name: 'boxes inherited from the page tree',
      set: { inherit: true, media: [0, 0, 612, 792] },
      rect: [356, 36, 576, 92],
    },
    // Turned pages: 220 x 56 as displayed, at the displayed lower-right corner.
    { name: 'a page turned by 90°', set: { rotate: 90 }, rect: [503, 586, 559, 806] },
    { name: 'a page turned by 180°', set: { rotate: 180 }, rect: [36, 750, 256, 806] },
    { name: 'a page turned by 270°', set: { rotate: 270 }, rect: [36, 36, 92, 256] },
    { name: 'a page turned by -90°', set: { rotate: -90 }, rect: [36, 36, 92, 256] },
    { name: 'a /Rotate that is no multiple of 90', set: { rotate: 45 }, rect: [339, 36, 559, 92] },
  ];
  for (const c of cases) {
    it(`places the stamp on ${c.name}`, async () => {
      const { pdf } = await pdfWithLastPage(c.set);
      assert.deepEqual(defaultStamp(pdf), { pageIndex: 1, rect: c.rect, vertical: false });
    });
  }

  it('shows the default stamp upright at the displayed lower-right corner', async () => {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const rotations = [0, 90, 180, 270];
    const pages: PDFPage[] = [];
    for (const rotate of rotations) {
      // Each page becomes the last one while its default stamp is made.
      const page = pdf.addPage([595, 842]);
      page.node.set(PDFName.of('Rotate'), pdf.context.obj(rotate));
      const { rect } = defaultStamp(pdf);
      const [l, b, r, t] = rect;
      drawExtraStamp(
        page,
        rect,
        appearanceXObject(pdf, font, 'ANA GARCÍA LÓPEZ', new Date(0), r - l, t - b, false, pageRotation(page)),
      );
      pages.push(page);
    }
    for (const [k, words] of (await shownWords(pdf)).entries()) {
      const [width, height] = rotations[k]! % 180 === 0 ? [595, 842] : [842, 595];
      assert.ok(words.length > 5, `page ${k + 1}`);
      for (const w of words) {
        const where = `page ${k + 1}: ${JSON.stringify(w)}`;
        assert.ok(w.xMin >= width - 36 - 220 - 1 && w.xMax <= width - 36 + 1, where);
        assert.ok(w.yMin >= height - 36 - 56 - 1 && w.yMax <= height - 36 + 1, where);
      }
      const long = words.find((w) => w.text === 'digitalmente')!;
      assert.ok(long.xMax - long.xMin > 3 * (long.yMax - long.yMin), `page ${k + 1} upright`);
    }
    assert.equal(pages.length, 4);
  });
});

describe('drawExtraStamp', () => {
  it('appends the painted stamp after the page content, which it encloses in q and Q', async () => {
    const source = await PDFDocument.create();
    const blank = source.addPage([595, 842]);
    blank.node.set(PDFName.of('Contents'), source.context.register(source.context.stream('0 0 m 10 10 l S')));
    const pdf = await PDFDocument.load(await source.save({ useObjectStreams: false }));
    const page = pdf.getPage(0);
    const original = page.node.get(PDFName.of('Contents'));
    const appearance = pdf.context.register(pdf.context.stream('', { Type: 'XObject', Subtype: 'Form' }));

    drawExtraStamp(page, [339.5, 36, 559.5, 92], appearance);

    const xobjects = page.node.Resources()!.lookup(PDFName.of('XObject'), PDFDict);
    const [key] = xobjects.keys();
    assert.match(key!.asString(), /^\/FirmaSello-\d{1,10}$/);
    assert.equal(xobjects.get(key!), appearance);
    const contents = page.node.lookup(PDFName.of('Contents'), PDFArray);
    assert.equal(contents.size(), 4);
    assert.equal(contents.get(1), original);
    const text = (k: number) => {
      const stream = pdf.context.lookup(contents.get(k));
      return stream instanceof PDFContentStream ? new TextDecoder().decode(stream.getUnencodedContents()) : '';
    };
    assert.deepEqual([text(0), text(2)], ['q\n', 'Q\n']);
    assert.equal(text(3), `q\n1 0 0 1 339.5 36 cm\n${key!.asString()} Do\nQ\n`);
  });
});

describe('addWidgetToPage', () => {
  async function loadedPage(annots: 'none' | 'direct' | 'indirect') {
    const source = await PDFDocument.create();
    const page = source.addPage([595, 842]);
    page.drawText('content', { x: 50, y: 50, size: 12 });
    const old = source.context.register(source.context.obj({ Type: 'Annot', Subtype: 'Text', Rect: [0, 0, 1, 1] }));
    if (annots === 'direct') page.node.set(PDFName.of('Annots'), source.context.obj([old]));
    if (annots === 'indirect') page.node.set(PDFName.of('Annots'), source.context.register(source.context.obj([old])));
    const pdf = await PDFDocument.load(await source.save({ useObjectStreams: false }));
    const snapshot = () =>
      new Map(pdf.context.enumerateIndirectObjects().map(([ref, obj]) => [ref.toString(), obj.toString()]));
    return { page: pdf.getPage(0), snapshot };
  }

  const cases: { annots: 'none' | 'direct' | 'indirect'; changes: 'page' | 'array'; widgets: number }[] = [
    { annots: 'none', changes: 'page', widgets: 1 },
    { annots: 'direct', changes: 'page', widgets: 2 },
    { annots: 'indirect', changes: 'array', widgets: 2 },
  ];
  for (const c of cases) {
    it(`changes only the ${c.changes === 'page' ? 'page dictionary' : '/Annots array'} with ${c.annots} /Annots`, async () => {
      const { page, snapshot } = await loadedPage(c.annots);
      const before = snapshot();
      const widget = PDFRef.of(900);
      addWidgetToPage(page, widget);
      const after = snapshot();
      const changed = [...after].filter(([ref, text]) => before.get(ref) !== text).map(([ref]) => ref);
      const annots = page.node.lookup(PDFName.of('Annots'), PDFArray);
      const changedRef = c.changes === 'page' ? page.ref : page.node.get(PDFName.of('Annots'));
      assert.deepEqual(changed, [String(changedRef)]);
      assert.equal(after.size, before.size);
      assert.equal(annots.size(), c.widgets);
      assert.equal(annots.get(annots.size() - 1), widget);
      // The page's own entries, /Annots aside, are untouched: no normalised contents or resources.
      const keys = page.node.keys().map(String).sort();
      assert.deepEqual(keys, ['/Annots', '/Contents', '/MediaBox', '/Parent', '/Resources', '/Type']);
    });
  }
});

describe('pageViewBox and pageRotation', () => {
  it('reads an inherited /Rotate and ignores one that is not a number', async () => {
    const { page } = await pdfWithLastPage({ inherit: true, media: [0, 0, 10, 10], rotate: 270 });
    assert.equal(pageRotation(page), 270);
    page.node.set(PDFName.of('Rotate'), PDFName.of('Ninety'));
    assert.equal(pageRotation(page), 0);
    assert.deepEqual(pageViewBox(page), [0, 0, 10, 10]);
  });
});

describe('nextFieldName', () => {
  const named = (...names: string[]) => names.map((name) => ({ name }));
  const cases: [string, string[], string][] = [
    ['no fields', [], 'Firma1'],
    ['Firma1 taken', ['Firma1'], 'Firma2'],
    ['a gap', ['Firma1', 'Firma3'], 'Firma2'],
    ['only a nested Firma1', ['X.Firma1'], 'Firma1'],
    ['another case', ['firma1', 'FIRMA1'], 'Firma1'],
    ['Firma1 to Firma10', Array.from({ length: 10 }, (_, i) => `Firma${i + 1}`), 'Firma11'],
  ];
  for (const [name, fields, expected] of cases) {
    it(`names the field ${expected} with ${name}`, () => assert.equal(nextFieldName(named(...fields)), expected));
  }
});

describe('findUnique', () => {
  const cases: [string, string, number | null][] = [
    ['ab<00>cd', '<00>', 2],
    ['no placeholder', '<00>', null],
    ['<00> and <00>', '<00>', null],
    // A second occurrence overlapping the first also counts.
    ['aaa', 'aa', null],
  ];
  for (const [text, needle, at] of cases) {
    for (const haystack of [text, Uint8Array.from(text, (c) => c.charCodeAt(0))]) {
      it(`finds ${JSON.stringify(needle)} in ${JSON.stringify(text)} as ${typeof haystack === 'string' ? 'text' : 'bytes'}`, () => {
        if (at !== null) assert.equal(findUnique(haystack, needle, 'the x'), at);
        else
          assert.throws(() => findUnique(haystack, needle, 'the /Contents placeholder'), {
            message: 'expected exactly one the /Contents placeholder in the prepared PDF',
          });
      });
    }
  }

  it('searches from the given position on and finds a match at the very end', () => {
    const bytes = Uint8Array.from('<00>xx<0<00>', (c) => c.charCodeAt(0));
    assert.equal(findUnique(bytes, '<00>', 'the x', 1), 8);
    assert.equal(findUnique('<00>xx<0<00>', '<00>', 'the x', 1), 8);
  });

  it('counts only the matches that end by the given end', () => {
    for (const text of ['<00>x<00>', Uint8Array.from('<00>x<00>', (c) => c.charCodeAt(0))]) {
      assert.equal(findUnique(text, '<00>', 'the x', 0, 8), 0);
      assert.equal(findUnique(text, '<00>', 'the x', 1, 9), 5);
      assert.throws(() => findUnique(text, '<00>', 'the x', 1, 8), {
        message: 'expected exactly one the x in the prepared PDF',
      });
    }
  });
});
