import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import pako from 'pako';
import { degrees, PDFDict, PDFDocument, PDFName, PDFRawStream, PDFRef, StandardFonts } from 'pdf-lib';
import { drawExtraStamp } from './sign_helpers.ts';
import { appearanceXObject, pdfNumber } from './stamp_appearance.ts';
import { layoutAppearance, StampColumnError } from './stamp_layout.ts';
import { inTemporaryFolder, shownWords, withTimeZone } from './testdata/stamp_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

const signer = 'ANA GARCÍA LÓPEZ';
const madridMorning = () => withTimeZone('Europe/Madrid', () => new Date(2026, 2, 5, 9, 7, 3));

async function newDocument() {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  return { pdf, font };
}

function objectCount(pdf: PDFDocument): number {
  return pdf.context.enumerateIndirectObjects().length;
}

/** The registered XObject: its dictionary and its inflated content, one operator a line. */
function readXObject(pdf: PDFDocument, ref: PDFRef) {
  const stream = pdf.context.lookup(ref);
  assert.ok(stream instanceof PDFRawStream);
  const content = new TextDecoder('latin1').decode(pako.inflate(stream.contents));
  return { dict: stream.dict, content, lines: content.split('\n').slice(0, -1) };
}

const operatorOf = (line: string) => line.slice(line.lastIndexOf(' ') + 1);

describe('appearanceXObject', () => {
  it('writes the 220 x 66 stamp with the exact operator sequence', async () => {
    const { pdf, font } = await newDocument();
    const date = madridMorning();
    const before = objectCount(pdf);
    const ref = withTimeZone('Europe/Madrid', () => appearanceXObject(pdf, font, signer, date, 220, 66, false));
    assert.equal(objectCount(pdf), before + 1);

    const { dict, content, lines } = readXObject(pdf, ref);
    assert.equal(String(dict.get(PDFName.of('BBox'))), '[ 0 0 220 66 ]');
    assert.equal(String(dict.get(PDFName.of('Matrix'))), '[ 1 0 0 1 0 0 ]');
    assert.equal(String(dict.get(PDFName.of('Type'))), '/XObject');
    assert.equal(String(dict.get(PDFName.of('Subtype'))), '/Form');
    assert.equal(String(dict.get(PDFName.of('Filter'))), '/FlateDecode');
    const fonts = (dict.get(PDFName.of('Resources')) as PDFDict).get(PDFName.of('Font')) as PDFDict;
    assert.equal(fonts.get(PDFName.of('Helv')), font.ref);
    assert.ok(content.endsWith('Q\n'));

    // Mark: colour, width, caps, joins, four stroked sub-paths; then border; then texts.
    assert.deepEqual(lines.slice(0, 5), ['q', '0.8 0.86 0.96 RG', '2.5245 w', '1 J', '1 j']);
    const ops = lines.map(operatorOf).join(' ');
    const mark = 'm c l l l c S m l S m c c S m c S';
    const border = 'RG w re S';
    const text = Array(7).fill('BT Tf Td Tj ET').join(' ');
    assert.equal(ops, `q RG w J j ${mark} ${border} rg ${text} Q`);
    assert.ok(lines.includes('0.7 0.7 0.7 RG'));
    assert.ok(lines.includes('0.75 w'));
    assert.ok(lines.includes('0.375 0.375 219.25 65.25 re'));
    assert.ok(lines.includes('0 0 0 rg'));
    // The mark starts at (59.51 + 0.26 × 56.1, 4.95 + 0.253 × 56.1), written at full precision.
    const firstMove = lines[5]!.split(' ').map(Number);
    assert.ok(Math.abs(firstMove[0]! - (59.51 + 0.26 * 56.1)) < 1e-9);
    assert.ok(Math.abs(firstMove[1]! - (4.95 + 0.253 * 56.1)) < 1e-9);

    // Texts: WinAnsi codes in upper-case hexadecimal, each line at its layout position.
    const layout = withTimeZone('Europe/Madrid', () =>
      layoutAppearance(signer, date, 220, 66, (t) => font.widthOfTextAtSize(t, 1)),
    );
    const shown = lines.filter((l) => l.endsWith(' Tj'));
    assert.equal(shown[0], '<414E412047415243CD41> Tj');
    assert.equal(shown[5], '<46656368613A20323032362E30332E3035> Tj');
    layout.lines.forEach((line, k) => {
      const at = lines.indexOf('BT') + 5 * k;
      assert.equal(lines[at + 1], `/Helv ${line.size} Tf`);
      assert.equal(lines[at + 2], `${line.x} ${line.y} Td`);
    });
  });

  it('turns a vertical stamp and lays it out for the exchanged box', async () => {
    const { pdf, font } = await newDocument();
    const date = madridMorning();
    const flat = readXObject(pdf, appearanceXObject(pdf, font, signer, date, 220, 66, false));
    const turned = readXObject(pdf, appearanceXObject(pdf, font, signer, date, 66, 220, true));
    assert.equal(String(turned.dict.get(PDFName.of('BBox'))), '[ 0 0 66 220 ]');
    assert.deepEqual(turned.lines.slice(0, 2), ['q', '0 1 -1 0 66 0 cm']);
    assert.deepEqual(turned.lines.slice(2), flat.lines.slice(1));
  });

  // Page rotation: the stamp's rect is in unrotated page space; on screen the page turns
  // clockwise, so the drawing turns the other way to stand upright.
  const rotations: { rotate: number; vertical: boolean; cm: string | null }[] = [
    { rotate: 90, vertical: false, cm: '0 1 -1 0 66 0 cm' },
    { rotate: 180, vertical: false, cm: '-1 0 0 -1 66 220 cm' },
    { rotate: 270, vertical: false, cm: '0 -1 1 0 0 220 cm' },
    { rotate: -90, vertical: false, cm: '0 -1 1 0 0 220 cm' },
    { rotate: 270, vertical: true, cm: null },
    { rotate: 90, vertical: true, cm: '-1 0 0 -1 66 220 cm' },
  ];
  for (const r of rotations) {
    it(`turns the drawing back for /Rotate ${r.rotate}${r.vertical ? ' on a vertical stamp' : ''}`, async () => {
      const { pdf, font } = await newDocument();
      const { lines } = readXObject(pdf, appearanceXObject(pdf, font, 'A', new Date(0), 66, 220, r.vertical, r.rotate));
      assert.equal(lines[1], r.cm ?? '0.8 0.86 0.96 RG');
      const border = lines.find((l) => l.endsWith(' re'));
      const odd = (r.rotate / 90 + (r.vertical ? 1 : 0)) % 2 !== 0;
      assert.equal(border, odd ? '0.375 0.375 219.25 65.25 re' : '0.375 0.375 65.25 219.25 re');
    });
  }

  it('throws the column error and registers nothing when the text does not fit', async () => {
    const { pdf, font } = await newDocument();
    const before = objectCount(pdf);
    assert.throws(
      () => appearanceXObject(pdf, font, 'M'.repeat(30), new Date(0), 80, 24, false),
      (e: unknown) =>
        e instanceof StampColumnError && e.message === 'a 37.1 x 20.2 pt column is too small for the signature text',
    );
    assert.equal(objectCount(pdf), before);
  });

  it('refuses a name outside WinAnsiEncoding with pdf-lib’s error and registers nothing', async () => {
    const { pdf, font } = await newDocument();
    const before = objectCount(pdf);
    assert.throws(
      () => appearanceXObject(pdf, font, 'ZOLTÁN ŐRI', new Date(0), 220, 66, false),
      /WinAnsi cannot encode "Ő"/,
    );
    assert.equal(objectCount(pdf), before);
  });

  it('reads upright in a viewer on plain and rotated pages', async () => {
    const { pdf, font } = await newDocument();
    // Each stamp is 220 x 66 as displayed: on a page turned by 90° its rect is 66 wide.
    const pages: { rotate: number; rect: [number, number, number, number] }[] = [
      { rotate: 0, rect: [300, 100, 520, 166] },
      { rotate: 90, rect: [100, 300, 166, 520] },
      { rotate: 180, rect: [300, 100, 520, 166] },
      { rotate: 270, rect: [100, 300, 166, 520] },
    ];
    for (const p of pages) {
      const page = pdf.addPage([595, 842]);
      page.setRotation(degrees(p.rotate));
      const [l, b, r, t] = p.rect;
      drawExtraStamp(page, p.rect, appearanceXObject(pdf, font, signer, new Date(0), r - l, t - b, false, p.rotate));
    }
    const expected = ['ANA', 'ANA', 'GARCÍA', 'GARCÍA', 'LÓPEZ', 'LÓPEZ', 'Firmado', 'digitalmente', 'por'];
    expected.push('Fecha:', '1970.01.01', '00:00:00', "+00'00'");
    for (const [k, words] of (await shownWords(pdf)).entries()) {
      assert.deepEqual(words.map((w) => w.text).sort(), expected.sort(), `page ${k + 1}`);
      // Upright text: a long word is much wider than high on the displayed page.
      const long = words.find((w) => w.text === 'digitalmente')!;
      assert.ok(long.xMax - long.xMin > 3 * (long.yMax - long.yMin), `page ${k + 1}: ${JSON.stringify(long)}`);
    }
  });
});

describe('appearance as a widget', () => {
  it('looks the same as the stamp painted into a rotated page', async () => {
    const { pdf, font } = await newDocument();
    const rect: [number, number, number, number] = [100, 300, 166, 520];
    const pages = [pdf.addPage([400, 600]), pdf.addPage([400, 600])];
    for (const page of pages) page.setRotation(degrees(90));
    const make = () => appearanceXObject(pdf, font, signer, new Date(0), 66, 220, false, 90);
    drawExtraStamp(pages[0]!, rect, make());
    const widget = pdf.context.obj({ Type: 'Annot', Subtype: 'Widget', F: 4, Rect: rect, AP: { N: make() } });
    pages[1]!.node.set(PDFName.of('Annots'), pdf.context.obj([pdf.context.register(widget)]));
    const bytes = await pdf.save({ useObjectStreams: false });
    const [painted, annotated] = inTemporaryFolder((dir) => {
      writeFileSync(join(dir, 'two.pdf'), bytes);
      return [1, 2].map((n) =>
        execFileSync('pdftoppm', ['-r', '72', '-gray', '-f', `${n}`, '-l', `${n}`, join(dir, 'two.pdf')]),
      );
    });
    // Same picture, and not a blank one.
    assert.equal(painted!.length, annotated!.length);
    let differing = 0;
    let inked = 0;
    for (let i = 20; i < painted!.length; i++) {
      if (Math.abs(painted![i]! - annotated![i]!) > 8) differing++;
      if (painted![i]! < 128) inked++;
    }
    assert.ok(inked > 200, `${inked} dark pixels`);
    assert.ok(differing < inked / 50, `${differing} of ${inked} differ`);
  });
});

describe('pdfNumber', () => {
  const cases: [number, string][] = [
    [0, '0'],
    [-0, '0'],
    [5.28, '5.28'],
    [-1, '-1'],
    [16.549915771484375, '16.549915771484375'],
    [1e-7, '0.0000001'],
    [-2.5e-8, '-0.000000025'],
    [1.2345e-10, '0.00000000012345'],
    [1e21, '1000000000000000000000'],
    [1.5e22, '15000000000000000000000'],
    [123456789012345680000, '123456789012345680000'],
  ];
  for (const [value, text] of cases) {
    it(`writes ${value} as ${text}`, () => {
      assert.equal(pdfNumber(value), text);
      assert.equal(Number(text), value + 0);
    });
  }
  it('refuses values PDF cannot hold', () => {
    for (const v of [NaN, Infinity, -Infinity]) assert.throws(() => pdfNumber(v), RangeError);
  });
});
