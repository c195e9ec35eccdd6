// The stamp as a PDF form XObject: the widget's normal appearance of a signature, or the
// picture painted into a page for a further stamp. Drawn from the shared stamp layout with
// the standard Helvetica metrics, so the stamp in the file matches the one on screen.
import { PDFDocument, PDFFont, PDFRef } from 'pdf-lib';
import {
  drawMark,
  layoutAppearance,
  normalisePageRotation,
  stampBorder,
  stampColours,
  stampTurn,
  type Rgb,
} from './stamp_layout.ts';

/** The resource name under which every stamp appearance finds its font. */
export const stampFontName = 'Helv';

/**
 * What one stamp shows and how it is placed: the signer's name, the signing time, the
 * stamp's rect width and height as placed, its `vertical` flag, and its page's /Rotate
 * (0 when absent).
 */
export type StampArguments = [
  name: string,
  date: Date,
  width: number,
  height: number,
  vertical: boolean,
  pageRotation?: number,
];

/**
 * Registers one new form XObject that draws the whole stamp in the box [0 0 width height]
 * and returns its reference; nothing else in the document changes. `font` is the standard
 * Helvetica (WinAnsiEncoding) embedded once by the caller. A vertical stamp is laid out for
 * the box with width and height exchanged and turned so that its text reads upwards.
 *
 * `pageRotation` is the /Rotate of the stamp's page. The stamp's box is given in the page's
 * unrotated coordinates, but the user placed it on the page as displayed; on a page turned
 * by 90° or 270° the layout is made for the box as it appears on screen and the drawing is
 * turned back, so the stamp reads upright in the viewer exactly as it did when placed.
 *
 * Throws StampColumnError when the text does not fit, and pdf-lib's encoding error for a
 * character outside WinAnsiEncoding; the document is unchanged then.
 */
export function appearanceXObject(pdf: PDFDocument, font: PDFFont, ...stamp: StampArguments): PDFRef {
  const [, , width, height] = stamp;
  const content = appearanceContent(font, ...stamp);
  const context = pdf.context;
  const stream = context.flateStream(content, {
    BBox: [0, 0, width, height],
    Matrix: [1, 0, 0, 1, 0, 0],
    Resources: { Font: { [stampFontName]: font.ref } },
    Type: 'XObject',
    Subtype: 'Form',
  });
  return context.register(stream);
}

/** The XObject's content stream, one operator a line. */
export function appearanceContent(
  font: PDFFont,
  ...[name, date, width, height, vertical, pageRotation = 0]: StampArguments
): string {
  const turns = (vertical ? 1 : 0) + normalisePageRotation(pageRotation) / 90;
  const turn = stampTurn(width, height, turns);
  const W = turn.width;
  const H = turn.height;
  // The layout's search for the largest size that fits measures the same words again and
  // again, and pdf-lib measures each by encoding it and summing its glyphs' widths anew.
  const widths = new Map<string, number>();
  const measure = (text: string) => {
    let width = widths.get(text);
    if (width === undefined) widths.set(text, (width = font.widthOfTextAtSize(text, 1)));
    return width;
  };
  const layout = layoutAppearance(name, date, W, H, measure);

  const ops: string[] = [];
  const op = (operator: string, ...operands: number[]) => ops.push([...operands.map(pdfNumber), operator].join(' '));
  const colour = (rgb: Rgb, operator: 'RG' | 'rg') => op(operator, ...rgb);

  op('q');
  if (turn.matrix) op('cm', ...turn.matrix);

  colour(stampColours.mark, 'RG');
  op('w', layout.mark.lineWidth);
  op('J', 1);
  op('j', 1);
  drawMark(layout.mark, {
    moveTo: (x, y) => op('m', x, y),
    lineTo: (x, y) => op('l', x, y),
    curveTo: (x1, y1, x2, y2, x3, y3) => op('c', x1, y1, x2, y2, x3, y3),
    stroke: () => op('S'),
  });

  colour(stampColours.border, 'RG');
  op('w', stampBorder.width);
  const inset = stampBorder.inset;
  op('re', inset, inset, W - 2 * inset, H - 2 * inset);
  op('S');

  colour(stampColours.text, 'rg');
  for (const line of layout.lines) {
    op('BT');
    ops.push(`/${stampFontName} ${pdfNumber(line.size)} Tf`);
    op('Td', line.x, line.y);
    // Shown without kerning, although measured with it: the widths differ by a hair.
    ops.push(`${font.encodeText(line.text).toString()} Tj`);
    op('ET');
  }
  op('Q');
  return ops.map((line) => line + '\n').join('');
}

/**
 * A number in plain decimal notation: the shortest digits that read back to the same
 * value, never an exponent (PDF has none), and no "-0".
 */
export function pdfNumber(value: number): string {
  if (!Number.isFinite(value)) throw new RangeError(`${value} cannot be written as a PDF number`);
  if (value === 0) return '0';
  const text = String(value);
  const e = text.indexOf('e');
  if (e < 0) return text;

  const negative = text.startsWith('-');
  const mantissa = text.slice(negative ? 1 : 0, e);
  const exponent = Number(text.slice(e + 1));
  const point = mantissa.indexOf('.');
  const digits = mantissa.replace('.', '');
  // Position of the decimal point within `digits` once the exponent is applied.
  const at = (point < 0 ? mantissa.length : point) + exponent;
  let plain: string;
  if (at <= 0) plain = '0.' + '0'.repeat(-at) + digits;
  else if (at >= digits.length) plain = digits + '0'.repeat(at - digits.length);
  else plain = digits.slice(0, at) + '.' + digits.slice(at);
  return (negative ? '-' : '') + plain;
}
