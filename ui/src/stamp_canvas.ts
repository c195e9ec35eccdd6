// The stamp drawn on a canvas: the stamp boxes on the pages and the preview in the signing
// panel. Same layout as the PDF appearance, measured with the browser's Helvetica.
import {
  defaultStampSize,
  drawMark,
  layoutAppearance,
  stampBorder,
  stampColours,
  stampTurn,
  type Rgb,
  type StampLayout,
  type StampText,
} from './core/stamp_layout.ts';

const fontFamily = 'px Helvetica, Arial, sans-serif';
const measureSize = 100;

// One hidden canvas, made when the page script loads, serves every measurement.
const measuring = document.createElement('canvas').getContext('2d');

// The layout's search for the largest size that fits measures the same words and lines again
// and again, and a box being resized is laid out anew at every pointer move: widths are kept.
const measured = new Map<string, number>();
const measuredKept = 4096;

/** Width of the text at size 1 in the canvas's Helvetica (measured at 100px for precision). */
export function measureCanvasText(text: string): number {
  let width = measured.get(text);
  if (width !== undefined) return width;
  if (!measuring) throw new Error('the browser offers no 2D canvas for measuring text');
  measuring.font = `${measureSize}${fontFamily}`;
  width = measuring.measureText(text).width / measureSize;
  if (measured.size >= measuredKept) measured.clear();
  measured.set(text, width);
  return width;
}

const cssColour = (rgb: Rgb) => `rgb(${rgb.map((c) => c * 255).join(' ')})`;

/**
 * Draws one stamp into a canvas whose box is boxWidth × boxHeight CSS pixels, at `scale` CSS
 * pixels per point; a null text leaves the canvas sized and empty.
 *
 * Returns null when done, or the error that kept the stamp from being drawn (a
 * StampColumnError when the box is too small for the text). The canvas is then sized and
 * empty, never half drawn, so the caller can draw its own fallback and go on.
 */
export function drawStamp(
  canvas: HTMLCanvasElement,
  boxWidth: number,
  boxHeight: number,
  scale: number,
  stampText: StampText | null,
  vertical: boolean,
): Error | null {
  const ratio = window.devicePixelRatio || 1;
  // Setting the size clears the canvas and resets its drawing state.
  canvas.width = Math.round(boxWidth * ratio);
  canvas.height = Math.round(boxHeight * ratio);
  if (stampText === null) return null;

  const wPt = boxWidth / scale;
  const hPt = boxHeight / scale;
  const turn = stampTurn(wPt, hPt, vertical ? 1 : 0);
  let layout: StampLayout;
  try {
    layout = layoutAppearance(stampText.name, stampText.date, turn.width, turn.height, measureCanvasText);
  } catch (error) {
    if (error instanceof Error) return error;
    throw error;
  }
  const ctx = canvas.getContext('2d');
  if (!ctx) return new Error('the stamp canvas offers no 2D context');

  // Points, y upwards, origin at the box's lower-left corner.
  ctx.setTransform(ratio * scale, 0, 0, -ratio * scale, 0, boxHeight * ratio);
  if (turn.matrix) ctx.transform(...turn.matrix);
  paintLayout(ctx, layout, turn.width, turn.height);
  return null;
}

function paintLayout(ctx: CanvasRenderingContext2D, layout: StampLayout, width: number, height: number): void {
  ctx.strokeStyle = cssColour(stampColours.mark);
  ctx.lineWidth = layout.mark.lineWidth;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  drawMark(layout.mark, {
    moveTo: (x, y) => {
      ctx.beginPath();
      ctx.moveTo(x, y);
    },
    lineTo: (x, y) => ctx.lineTo(x, y),
    curveTo: (x1, y1, x2, y2, x3, y3) => ctx.bezierCurveTo(x1, y1, x2, y2, x3, y3),
    stroke: () => ctx.stroke(),
  });

  ctx.strokeStyle = cssColour(stampColours.border);
  ctx.lineWidth = stampBorder.width;
  const inset = stampBorder.inset;
  ctx.strokeRect(inset, inset, width - 2 * inset, height - 2 * inset);

  ctx.fillStyle = cssColour(stampColours.text);
  for (const line of layout.lines) {
    ctx.save();
    ctx.translate(line.x, line.y);
    // Text is drawn with y downwards, so flip back for the glyphs.
    ctx.scale(1, -1);
    ctx.font = `${line.size}${fontFamily}`;
    ctx.fillText(line.text, 0, 0);
    ctx.restore();
  }
}

/**
 * The signing panel's preview: a stamp of the proportions of one placed by a click, as wide
 * as the canvas is laid out. A canvas of width 0 (hidden) is left untouched. Returns what
 * drawStamp returns.
 */
export function drawPreview(canvas: HTMLCanvasElement, stampText: StampText | null): Error | null {
  const { width, height } = defaultStampSize;
  canvas.style.aspectRatio = `${width} / ${height}`;
  const scale = canvas.getBoundingClientRect().width / width;
  if (scale === 0) return null;
  return drawStamp(canvas, width * scale, height * scale, scale, stampText, false);
}

/**
 * What a box shows when the stamp's text does not fit it: the stamp's border and the
 * signer's name on one line, shrunk to the box and cut at its edge, so the user still sees
 * which signature it is and can make the box larger.
 */
export function drawStampFallback(
  canvas: HTMLCanvasElement,
  boxWidth: number,
  boxHeight: number,
  stampText: StampText | null,
  vertical: boolean,
): void {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(boxWidth * ratio);
  canvas.height = Math.round(boxHeight * ratio);
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.scale(ratio, ratio);
  ctx.strokeStyle = cssColour(stampColours.border);
  ctx.lineWidth = 1;
  ctx.strokeRect(0.5, 0.5, boxWidth - 1, boxHeight - 1);
  if (stampText === null) return;
  // Along the box's long side when the stamp is turned.
  const [along, across] = vertical ? [boxHeight, boxWidth] : [boxWidth, boxHeight];
  ctx.translate(boxWidth / 2, boxHeight / 2);
  if (vertical) ctx.rotate(-Math.PI / 2);
  const size = Math.max(1, Math.min(across * 0.5, (along * 0.9) / Math.max(measureCanvasText(stampText.name), 0.01)));
  ctx.beginPath();
  ctx.rect(-along / 2, -across / 2, along, across);
  ctx.clip();
  ctx.fillStyle = cssColour(stampColours.text);
  ctx.font = `${size}${fontFamily}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(stampText.name, 0, 0);
}
