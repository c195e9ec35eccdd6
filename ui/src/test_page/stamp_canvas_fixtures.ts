// Browser side of the canvas tests, bundled into the test page: draws stamps and reports
// what reached the canvas (the texts filled with their transform, and the pixels).
import { drawPreview, drawStamp, measureCanvasText } from '../stamp_canvas.ts';
import { layoutAppearance, type LayoutLine, type StampText } from '../core/stamp_layout.ts';

export interface Filled {
  text: string;
  font: string;
  fill: string;
  /** The transform in effect, [a b c d e f], in device pixels. */
  m: number[];
}

export interface DrawRequest {
  w: number;
  h: number;
  scale: number;
  name: string | null;
  vertical: boolean;
}

export interface DrawReport {
  error: { name: string; message: string } | null;
  width: number;
  height: number;
  /** Pixels with any ink, and pixels of the mark's light blue. */
  inked: number;
  markBlue: number;
  /** RGBA of the pixel one device pixel in from the left edge, halfway down. */
  edge: number[];
  filled: Filled[];
  /** The layout drawStamp made, run again with the canvas measure (null without text). */
  lines: LayoutLine[] | null;
}

export const stampDate = new Date(Date.UTC(2026, 2, 5, 8, 7, 3));

let filled: Filled[] = [];
const fillText = CanvasRenderingContext2D.prototype.fillText;
function recordingFillText(this: CanvasRenderingContext2D, text: string, x: number, y: number, maxWidth?: number) {
  const m = this.getTransform();
  filled.push({ text, font: this.font, fill: String(this.fillStyle), m: [m.a, m.b, m.c, m.d, m.e, m.f] });
  fillText.call(this, text, x, y, maxWidth);
}

/** Runs `work` with the canvas's fillText recorded, and only then: the page's own drawing is left alone. */
function recording<T>(work: () => T): T {
  filled = [];
  CanvasRenderingContext2D.prototype.fillText = recordingFillText;
  try {
    return work();
  } finally {
    CanvasRenderingContext2D.prototype.fillText = fillText;
  }
}

function errorReport(error: Error | null) {
  return error && { name: error.name, message: error.message };
}

function draw(request: DrawRequest): DrawReport {
  const canvas = document.createElement('canvas');
  const text: StampText | null = request.name === null ? null : { name: request.name, date: stampDate };
  const error = recording(() => drawStamp(canvas, request.w, request.h, request.scale, text, request.vertical));
  const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
  let inked = 0;
  let markBlue = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    if (pixels[i + 3]! > 0) inked++;
    if (pixels[i]! > 190 && pixels[i]! < 215 && pixels[i + 2]! > 235 && pixels[i + 3] === 255) markBlue++;
  }
  const edgeAt = 4 * (Math.floor(canvas.height / 2) * canvas.width + 1);
  const [wPt, hPt] = [request.w / request.scale, request.h / request.scale];
  const [lw, lh] = request.vertical ? [hPt, wPt] : [wPt, hPt];
  return {
    error: errorReport(error),
    width: canvas.width,
    height: canvas.height,
    inked,
    markBlue,
    edge: Array.from(pixels.slice(edgeAt, edgeAt + 4)),
    filled,
    lines: text && !error ? layoutAppearance(text.name, text.date, lw, lh, measureCanvasText).lines : null,
  };
}

/** drawPreview on a canvas laid out `cssWidth` pixels wide, or not laid out at all (null). */
function preview(cssWidth: number | null) {
  const canvas = document.createElement('canvas');
  if (cssWidth !== null) {
    canvas.style.width = `${cssWidth}px`;
    canvas.style.display = 'block';
    document.body.append(canvas);
  }
  const error = recording(() => drawPreview(canvas, { name: 'ANA', date: stampDate }));
  const report = {
    error: errorReport(error),
    aspectRatio: canvas.style.aspectRatio,
    size: [canvas.width, canvas.height],
    cssHeight: canvas.getBoundingClientRect().height,
    lines: filled.length,
  };
  canvas.remove();
  return report;
}

/** The stamp measure, and the same text measured at 60px in the stamp's font list. */
function measure(text: string) {
  const ctx = document.createElement('canvas').getContext('2d')!;
  ctx.font = '60px Helvetica, Arial, sans-serif';
  return { stamp: measureCanvasText(text), at60px: ctx.measureText(text).width / 60 };
}

const probe = { draw, preview, measure };
export type StampProbe = typeof probe;
(window as unknown as { stampProbe: StampProbe }).stampProbe = probe;
