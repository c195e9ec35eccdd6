import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import {
  drawMark,
  fitColumn,
  formatStampDate,
  layoutAppearance,
  normalisePageRotation,
  splitStampWords,
  StampColumnError,
  stampTurn,
  wrapWords,
  type Matrix,
} from './stamp_layout.ts';
import { withTimeZone } from './testdata/stamp_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

const helvetica = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
const pdfMeasure = (text: string) => helvetica.widthOfTextAtSize(text, 1);
/** Every character 0.5 wide at size 1: 1 point per character at the smallest size 2. */
const halfWide = (text: string) => text.length * 0.5;
const round4 = (n: number) => Math.round(n * 1e4) / 1e4;

describe('layoutAppearance', () => {
  it('lays out the 220 x 66 example with the Helvetica metrics', () => {
    const layout = withTimeZone('Europe/Madrid', () =>
      layoutAppearance('ANA GARCÍA LÓPEZ', new Date(2026, 2, 5, 9, 7, 3), 220, 66, pdfMeasure),
    );
    const seen = layout.lines.map((l) => [l.text, round4(l.size), round4(l.x), round4(l.y)]);
    assert.deepEqual(seen, [
      ['ANA GARCÍA', 16.5499, 5.28, 38.7925],
      ['LÓPEZ', 16.5499, 5.28, 19.7601],
      ['Firmado digitalmente', 9.6417, 112.64, 53.0065],
      ['por', 9.6417, 112.64, 41.9186],
      ['ANA GARCÍA LÓPEZ', 9.6417, 112.64, 30.8306],
      ['Fecha: 2026.03.05', 9.6417, 112.64, 19.7427],
      ["09:07:03 +01'00'", 9.6417, 112.64, 8.6547],
    ]);
  });

  it('centres the mark in the whole box', () => {
    const { mark } = layoutAppearance('X', new Date(0), 220, 66, pdfMeasure);
    assert.deepEqual([mark.x, mark.y, mark.scale, mark.lineWidth].map(round4), [59.51, 4.95, 56.1, 2.5245]);
    // A tall narrow box: the width bounds the mark.
    const tall = layoutAppearance('X', new Date(0), 66, 220, (t) => t.length * 0.1).mark;
    assert.equal(round4(tall.scale), round4((0.9 * 66) / 1.8));
    assert.equal(round4(tall.x + (1.8 * tall.scale) / 2), 33);
  });

  it('gives an empty name one empty line in the left column', () => {
    const layout = layoutAppearance('', new Date(0), 220, 66, pdfMeasure);
    const left = layout.lines.filter((l) => l.x < 50);
    assert.equal(left.length, 1);
    assert.equal(left[0]!.text, '');
    assert.ok(left[0]!.size > 2 && left[0]!.y > 0 && left[0]!.y < 66);
  });

  it('fits each column on its own and keeps its size unrounded', () => {
    const layout = layoutAppearance('ANA', new Date(0), 220, 66, pdfMeasure);
    const sizes = new Set(layout.lines.map((l) => l.size));
    assert.equal(sizes.size, 2);
    for (const size of sizes) assert.notEqual(size, Math.round(size * 100) / 100);
  });

  it('fails with the column error when a word is wider than the column at size 2', () => {
    const word = 'W'.repeat(40);
    assert.throws(
      () => layoutAppearance(word, new Date(0), 80, 24, halfWide),
      (e: unknown) =>
        e instanceof StampColumnError &&
        e.message === 'a 37.1 x 20.2 pt column is too small for the signature text' &&
        Math.abs(e.columnWidth - 37.12) < 1e-9 &&
        Math.abs(e.columnHeight - 20.16) < 1e-9,
    );
    // The same letters with spaces wrap.
    const spaced = 'WWWWWWWWWW '.repeat(4).trim();
    assert.ok(layoutAppearance(spaced, new Date(0), 80, 24, halfWide).lines.length > 0);
  });

  it('passes the measure’s own error through', () => {
    assert.throws(
      () => layoutAppearance('Őz', new Date(0), 220, 66, pdfMeasure),
      (e: unknown) => e instanceof Error && !(e instanceof StampColumnError),
    );
  });
});

describe('fitColumn', () => {
  // The 80 x 24 stamp's column, 37.12 x 20.16: at size 2 it holds 8 lines (18.4), not 9 (20.7).
  const cases: { name: string; words: number; fits: boolean }[] = [
    { name: 'eight lines', words: 8, fits: true },
    { name: 'nine lines', words: 9, fits: false },
  ];
  for (const c of cases) {
    it(`${c.fits ? 'fits' : 'refuses'} ${c.name} in the smallest stamp's column`, () => {
      // Each word is 30 points wide at size 2, so no two share a line.
      const paragraph = Array.from({ length: c.words }, () => 'x'.repeat(30)).join(' ');
      const fit = () => fitColumn([paragraph], 37.12, 20.16, halfWide);
      if (c.fits) {
        const column = fit();
        assert.equal(column.lines.length, 8);
        assert.ok(column.size >= 2 && column.lines.length * column.size * 1.15 <= 20.16);
      } else {
        assert.throws(fit, StampColumnError);
      }
    });
  }

  it('takes the largest size that fits, breaking lines where that helps', () => {
    const column = fitColumn(['aaaa bbbb'], 100, 100, halfWide);
    // One line of 4.5 units would need size 22.2 for the width; two lines of 2 units may grow
    // to 100 / 2.3 = 43.48 for the height and 50 for the width.
    assert.deepEqual(column.lines, ['aaaa', 'bbbb']);
    assert.ok(Math.abs(column.size - 100 / 2.3) < 1e-3);
  });
});

describe('splitStampWords', () => {
  const cases: [string, string[]][] = [
    ["Fecha: 2026.03.05 09:07:03 +01'00'", ['Fecha:', '2026.03.05', "09:07:03 +01'00'"]],
    ["09:07:03 -03'30'", ["09:07:03 -03'30'"]],
    ['ANA - 12345678Z', ['ANA -', '12345678Z']],
    ['A  B', ['A', '', 'B']],
    ['-1 x', ['-1', 'x']],
    ['A -B +C', ['A', '-B', '+C']],
    ['', ['']],
  ];
  for (const [input, words] of cases) {
    it(`splits ${JSON.stringify(input)}`, () => assert.deepEqual(splitStampWords(input), words));
  }
});

describe('wrapWords', () => {
  it('starts every paragraph on a new line and closes empty ones', () => {
    assert.deepEqual(wrapWords(['ab', '', 'cd ef'], 2, 100, halfWide), ['ab', '', 'cd ef']);
  });
  it('moves a word that does not fit to the next line and never breaks one', () => {
    assert.deepEqual(wrapWords(['ab cd'], 2, 3, halfWide), ['ab', 'cd']);
    assert.equal(wrapWords(['ab cdef'], 2, 3, halfWide), null);
  });
});

describe('formatStampDate', () => {
  const cases: [string, string][] = [
    ['Europe/Madrid', "2026.03.05 09:07:03 +01'00'"],
    ['America/St_Johns', "2026.03.05 09:07:03 -03'30'"],
    ['UTC', "2026.03.05 09:07:03 +00'00'"],
    ['Asia/Kathmandu', "2026.03.05 09:07:03 +05'45'"],
  ];
  for (const [zone, text] of cases) {
    it(`writes local time and offset in ${zone}`, () => {
      assert.equal(
        withTimeZone(zone, () => formatStampDate(new Date(2026, 2, 5, 9, 7, 3))),
        text,
      );
    });
  }
});

describe('drawMark', () => {
  it('walks the four sub-paths, each stroked by itself, placed by the mark', () => {
    const calls: string[] = [];
    drawMark(
      { x: 10, y: 20, scale: 100, lineWidth: 4.5 },
      {
        moveTo: (x, y) => calls.push(`m ${round4(x)} ${round4(y)}`),
        lineTo: (x, y) => calls.push(`l ${round4(x)} ${round4(y)}`),
        curveTo: (...p) => calls.push(`c ${p.map(round4).join(' ')}`),
        stroke: () => calls.push('S'),
      },
    );
    assert.deepEqual(calls.map((c) => c[0]).join(''), 'mclllcS' + 'mlS' + 'mccS' + 'mcS');
    assert.equal(calls[0], 'm 36 45.3');
    assert.equal(calls.at(-2), 'c 85 18 125 22 182 40');
  });
});

describe('stampTurn', () => {
  const apply = (m: Matrix, x: number, y: number) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
  for (const turns of [0, 1, 2, 3, 5, -1]) {
    it(`maps the layout box onto the stamp box for ${turns} quarter turns`, () => {
      const turn = stampTurn(66, 220, turns);
      const odd = ((turns % 2) + 2) % 2 === 1;
      assert.deepEqual([turn.width, turn.height], odd ? [220, 66] : [66, 220]);
      const m = turn.matrix ?? ([1, 0, 0, 1, 0, 0] as const);
      const corners = [
        [0, 0],
        [turn.width, 0],
        [turn.width, turn.height],
        [0, turn.height],
      ].map(([x, y]) => apply(m, x!, y!).join(','));
      assert.deepEqual(new Set(corners), new Set(['0,0', '66,0', '66,220', '0,220']));
      // Counter-clockwise: the layout's x axis turns by that many quarters.
      const [dx, dy] = [apply(m, 1, 0)[0]! - apply(m, 0, 0)[0]!, apply(m, 1, 0)[1]! - apply(m, 0, 0)[1]!];
      const expected = [
        [1, 0],
        [0, 1],
        [-1, 0],
        [0, -1],
      ][((turns % 4) + 4) % 4]!;
      assert.deepEqual([dx + 0, dy + 0], expected);
    });
  }
});

describe('normalisePageRotation', () => {
  const cases: [number, number][] = [
    [0, 0],
    [90, 90],
    [-90, 270],
    [450, 90],
    [180, 180],
    [45, 0],
    [90.5, 0],
    [-720, 0],
  ];
  for (const [rotate, degrees] of cases) {
    it(`reads /Rotate ${rotate} as ${degrees}`, () => assert.equal(normalisePageRotation(rotate), degrees));
  }
});
