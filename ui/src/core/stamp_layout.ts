// What a signature stamp shows and where each piece goes. The PDF appearance and the canvas
// drawing both run this one layout, each with its own text measure, so the screen shows
// what the signed PDF will hold. Coordinates are points, origin at the lower-left corner
// of the unturned stamp, y upwards. No state, no DOM, no PDF objects.

/** What a stamp shows: the signer's display name and the signing instant (shown in local time). */
export interface StampText {
  name: string;
  date: Date;
}

export interface LayoutLine {
  text: string;
  /** Font size in points; every line of one column has the same size. */
  size: number;
  /** Start of the baseline. */
  x: number;
  y: number;
}

export interface MarkPlacement {
  /** Lower-left corner of the mark's unit box. */
  x: number;
  y: number;
  /** Points per unit of `markPath`. */
  scale: number;
  lineWidth: number;
}

export interface StampLayout {
  /** The left column's lines from top to bottom, then the right column's. */
  lines: LayoutLine[];
  mark: MarkPlacement;
}

/** Width of a text at font size 1, in points. */
export type MeasureText = (text: string) => number;

export type Rgb = readonly [number, number, number];

export const stampColours: { readonly text: Rgb; readonly border: Rgb; readonly mark: Rgb } = {
  text: [0, 0, 0],
  border: [0.7, 0.7, 0.7],
  mark: [0.8, 0.86, 0.96],
};

/** The stamp of a click, and the proportions of the panel preview (width × height, points). */
export const defaultStampSize = { width: 220, height: 66 } as const;

/** The border's stroke; its outer edge lies on the box's edge. */
export const stampBorder = { width: 0.75, inset: 0.375 } as const;

export const stampTexts = {
  signedBy: 'Firmado digitalmente por',
  datePrefix: 'Fecha: ',
} as const;

type Point = readonly [number, number];
export type MarkSegment = { line: Point } | { curve: readonly [Point, Point, Point] };
export interface MarkSubpath {
  start: Point;
  segments: readonly MarkSegment[];
}

/**
 * The pen-nib mark in a unit box 1.8 wide and 1 high: four open sub-paths, each stroked by
 * itself (nib outline, slit, breather hole, flourish).
 */
export const markPath: readonly MarkSubpath[] = [
  {
    start: [0.26, 0.253],
    segments: [
      {
        curve: [
          [0.297, 0.402],
          [0.31, 0.57],
          [0.374, 0.678],
        ],
      },
      { line: [0.654, 0.935] },
      { line: [0.826, 0.8] },
      { line: [0.645, 0.467] },
      {
        curve: [
          [0.556, 0.378],
          [0.396, 0.325],
          [0.26, 0.253],
        ],
      },
    ],
  },
  { start: [0.26, 0.253], segments: [{ line: [0.471, 0.523] }] },
  {
    start: [0.482, 0.594],
    segments: [
      {
        curve: [
          [0.508, 0.628],
          [0.564, 0.584],
          [0.537, 0.551],
        ],
      },
      {
        curve: [
          [0.511, 0.517],
          [0.456, 0.56],
          [0.482, 0.594],
        ],
      },
    ],
  },
  {
    start: [0.26, 0.253],
    segments: [
      {
        curve: [
          [0.75, -0.02],
          [1.15, 0.02],
          [1.72, 0.2],
        ],
      },
    ],
  },
];

const insetFactor = 0.08;
const markBoxRatio = 1.8;
const markHeightBound = 0.85;
const markWidthBound = 0.9;
const markLineWidthFactor = 0.045;
const lineHeightFactor = 1.15;
const firstBaselineFactor = 0.8;
const minimumFontSize = 2;
const bisectionSteps = 20;

/** A column of the stamp cannot hold its text even at the smallest font size. */
export class StampColumnError extends Error {
  constructor(
    readonly columnWidth: number,
    readonly columnHeight: number,
  ) {
    super(`a ${columnWidth.toFixed(1)} x ${columnHeight.toFixed(1)} pt column is too small for the signature text`);
    this.name = 'StampColumnError';
  }
}

/**
 * Lays out a stamp of width × height points. Throws StampColumnError when a column cannot
 * hold its text; measure's own errors (a character the font cannot encode) pass through.
 */
export function layoutAppearance(
  name: string,
  date: Date,
  width: number,
  height: number,
  measure: MeasureText,
): StampLayout {
  const inset = insetFactor * Math.min(width, height);
  const columnWidth = (width - 3 * inset) / 2;
  const columnHeight = height - 2 * inset;
  const left = fitColumn([name], columnWidth, columnHeight, measure);
  const right = fitColumn(
    [stampTexts.signedBy, name, stampTexts.datePrefix + formatStampDate(date)],
    columnWidth,
    columnHeight,
    measure,
  );
  const lines = [...placeColumn(left, inset, height), ...placeColumn(right, 2 * inset + columnWidth, height)];
  const scale = Math.min(markHeightBound * height, (markWidthBound * width) / markBoxRatio);
  const mark = {
    x: (width - markBoxRatio * scale) / 2,
    y: (height - scale) / 2,
    scale,
    lineWidth: markLineWidthFactor * scale,
  };
  return { lines, mark };
}

/**
 * The words of one paragraph: pieces between single spaces (two adjacent spaces give an
 * empty word). A lone "-", or a piece starting with a sign and a digit, stays with the word
 * before it, so "ANA - 1234Z" keeps "ANA -" and a time keeps its "+01'00'" zone.
 */
export function splitStampWords(paragraph: string): string[] {
  const words: string[] = [];
  for (const piece of paragraph.split(' ')) {
    if (words.length > 0 && (piece === '-' || /^[+-][0-9]/.test(piece))) {
      words[words.length - 1] += ' ' + piece;
    } else {
      words.push(piece);
    }
  }
  return words;
}

/** Lines of the paragraphs at font size `size` within `width`, or null when a word is too wide. */
export function wrapWords(
  paragraphs: readonly string[],
  size: number,
  width: number,
  measure: MeasureText,
): string[] | null {
  const lines: string[] = [];
  for (const paragraph of paragraphs) {
    let current = '';
    for (const word of splitStampWords(paragraph)) {
      const candidate = current === '' ? word : current + ' ' + word;
      if (measure(candidate) * size <= width) {
        current = candidate;
      } else if (current === '' || measure(word) * size > width) {
        return null;
      } else {
        lines.push(current);
        current = word;
      }
    }
    // Closed even when empty: every paragraph starts a line of its own.
    lines.push(current);
  }
  return lines;
}

export interface FittedColumn {
  lines: string[];
  size: number;
}

/** The largest font size (found by bisection) at which the paragraphs fit width × height. */
export function fitColumn(
  paragraphs: readonly string[],
  width: number,
  height: number,
  measure: MeasureText,
): FittedColumn {
  let lines = wrapWords(paragraphs, minimumFontSize, width, measure);
  if (lines === null || lines.length * minimumFontSize * lineHeightFactor > height) {
    throw new StampColumnError(width, height);
  }
  let low = minimumFontSize;
  let high = height;
  for (let step = 0; step < bisectionSteps; step++) {
    const mid = (low + high) / 2;
    const wrapped = wrapWords(paragraphs, mid, width, measure);
    if (wrapped !== null && wrapped.length * mid * lineHeightFactor <= height) {
      low = mid;
      lines = wrapped;
    } else {
      high = mid;
    }
  }
  return { lines, size: low };
}

/** Left-aligned lines at x, the block centred in the box height. */
export function placeColumn(column: FittedColumn, x: number, boxHeight: number): LayoutLine[] {
  const { lines, size } = column;
  const top = (boxHeight + lines.length * size * lineHeightFactor) / 2;
  return lines.map((text, k) => ({
    text,
    size,
    x,
    y: top - size * (firstBaselineFactor + lineHeightFactor * k),
  }));
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "2026.03.05 09:07:03 +01'00'": the machine's local time and its offset from UTC. */
export function formatStampDate(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return (
    `${date.getFullYear()}.${twoDigits(date.getMonth() + 1)}.${twoDigits(date.getDate())} ` +
    `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())} ` +
    `${sign}${twoDigits(Math.floor(abs / 60))}'${twoDigits(abs % 60)}'`
  );
}

export interface PathSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  curveTo(x1: number, y1: number, x2: number, y2: number, x3: number, y3: number): void;
  stroke(): void;
}

/** Walks `markPath` placed by `mark`, each sub-path stroked by itself. */
export function drawMark(mark: MarkPlacement, sink: PathSink): void {
  const px = (p: Point) => mark.x + p[0] * mark.scale;
  const py = (p: Point) => mark.y + p[1] * mark.scale;
  for (const sub of markPath) {
    sink.moveTo(px(sub.start), py(sub.start));
    for (const seg of sub.segments) {
      if ('line' in seg) {
        sink.lineTo(px(seg.line), py(seg.line));
      } else {
        const [a, b, c] = seg.curve;
        sink.curveTo(px(a), py(a), px(b), py(b), px(c), py(c));
      }
    }
    sink.stroke();
  }
}

/** Affine matrix [a b c d e f]: (x, y) → (a x + c y + e, b x + d y + f). */
export type Matrix = readonly [number, number, number, number, number, number];

export interface StampTurn {
  /** The box the layout is made for. */
  width: number;
  height: number;
  /** Maps the layout box onto the stamp's box; null when nothing turns. */
  matrix: Matrix | null;
}

/**
 * The layout box and the turn for a stamp box of width × height drawn turned by
 * `quarterTurns` × 90° counter-clockwise. One quarter turn is a `vertical` stamp (text reading
 * upwards); on a page displayed rotated, the page's rotation adds its own quarter turns so
 * that the stamp appears upright on screen.
 */
export function stampTurn(width: number, height: number, quarterTurns: number): StampTurn {
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1:
      return { width: height, height: width, matrix: [0, 1, -1, 0, width, 0] };
    case 2:
      return { width, height, matrix: [-1, 0, 0, -1, width, height] };
    case 3:
      return { width: height, height: width, matrix: [0, -1, 1, 0, 0, height] };
    default:
      return { width, height, matrix: null };
  }
}

/**
 * A page's /Rotate as a clockwise display rotation of 0, 90, 180 or 270 degrees. Like
 * PDF viewers, a value that is not a multiple of 90 counts as 0.
 */
export function normalisePageRotation(rotate: number): 0 | 90 | 180 | 270 {
  if (!Number.isInteger(rotate) || rotate % 90 !== 0) return 0;
  return (((rotate % 360) + 360) % 360) as 0 | 90 | 180 | 270;
}
