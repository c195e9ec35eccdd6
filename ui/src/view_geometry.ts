// The arithmetic of the document view: zoom levels and scales, and the stamp rectangles
// in PDF units, in a page's own coordinates and as the page is seen on screen. No DOM here,
// so every rule is checked in Node.
import { defaultStampSize } from './core/stamp_layout.ts';

export { defaultStampSize };

/** [left, bottom, right, top] in PDF user units. */
export type Rect = [number, number, number, number];

/** A placed signature stamp (see the signing flow, which takes these records). */
export interface Stamp {
  pageIndex: number;
  rect: Rect;
  vertical: boolean;
}

export const zoomLevels: readonly number[] = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
/** CSS pixels per PDF point at zoom 1: a point is 1/72 inch, a CSS pixel 1/96 inch. */
export const pixelsPerPoint = 96 / 72;
export const fitZoomCap = 1.25;
export const minimumStampSize = { width: 80, height: 24 } as const;
export const dragThreshold = 8;
export const resizeDelayMs = 120;
/** Controls go below the box when its top lies less than this far below the sheet's top. */
export const controlsBelowWithin = 48;
export const zoomTolerance = 0.001;

export const clamp = (v: number, a: number, b: number): number => Math.min(Math.max(v, a), b);

/** Scale (CSS pixels per PDF unit) of a page whose width at scale 1 is `widthAtOne`. */
export function pageScale(mode: 'fit' | number, containerWidth: number, widthAtOne: number): number {
  if (mode === 'fit') return Math.min(containerWidth / widthAtOne, fitZoomCap * pixelsPerPoint);
  return mode * pixelsPerPoint;
}

/** The zoom level closest to a factor on a logarithmic scale; the smaller one on a tie. */
export function nearestZoomLevel(factor: number): number {
  let best = zoomLevels[0]!;
  for (const level of zoomLevels) {
    if (Math.abs(Math.log(level / factor)) < Math.abs(Math.log(best / factor))) best = level;
  }
  return best;
}

/** The next level beyond `zoom` (up for direction > 0), passing over one within the tolerance. */
export function zoomLevelAfter(zoom: number, direction: number): number | null {
  if (direction > 0) return zoomLevels.find((l) => l > zoom + zoomTolerance) ?? null;
  return zoomLevels.findLast((l) => l < zoom - zoomTolerance) ?? null;
}

/** Two decimals, exact halves going towards +∞ (0.125 → 0.13, −0.125 → −0.12). */
export const roundHundredths = (v: number): number => Math.round(v * 100) / 100;

export function reportedStamp(stamp: Stamp): Stamp {
  return { pageIndex: stamp.pageIndex, rect: stamp.rect.map(roundHundredths) as Rect, vertical: stamp.vertical };
}

export function orientedMinimum(vertical: boolean): { width: number; height: number } {
  const { width, height } = minimumStampSize;
  return vertical ? { width: height, height: width } : { width, height };
}

export function rectFromPoints(a: [number, number], b: [number, number]): Rect {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
}

export function movedRect(rect: Rect, dx: number, dy: number): Rect {
  return [rect[0] + dx, rect[1] + dy, rect[2] + dx, rect[3] + dy];
}

export function centredRect(x: number, y: number, width: number, height: number): Rect {
  return [x - width / 2, y - height / 2, x + width / 2, y + height / 2];
}

export function enlargedTo(rect: Rect, minimum: { width: number; height: number }): Rect {
  const [l, b, r, t] = rect;
  return centredRect((l + r) / 2, (b + t) / 2, Math.max(r - l, minimum.width), Math.max(t - b, minimum.height));
}

/** Shrinks the rect to the view box when larger, then moves it inside. */
export function clampToBox(rect: Rect, viewBox: readonly number[]): Rect {
  const [x0, y0, x1, y1] = viewBox as [number, number, number, number];
  const w = Math.min(rect[2] - rect[0], x1 - x0);
  const h = Math.min(rect[3] - rect[1], y1 - y0);
  const left = clamp(rect[0], x0, x1 - w);
  const bottom = clamp(rect[1], y0, y1 - h);
  return [left, bottom, left + w, bottom + h];
}

/** Keeps left and top; the right and bottom edges follow the pointer, down to the minimum. */
export function resizedRect(rect: Rect, x: number, y: number, vertical: boolean): Rect {
  const min = orientedMinimum(vertical);
  const [left, , , top] = rect;
  return [left, Math.min(y, top - min.height), Math.max(x, left + min.width), top];
}

/** Width and height change places about the centre. */
export function turnedRect(rect: Rect): Rect {
  const [l, b, r, t] = rect;
  return centredRect((l + r) / 2, (b + t) / 2, t - b, r - l);
}

/** The same size at the same offset from the lower-left corner, kept inside where it fits. */
export function copiedRect(rect: Rect, fromBox: readonly number[], toBox: readonly number[]): Rect {
  const [l, b, r, t] = rect;
  const [w, h] = [r - l, t - b];
  const [x0, y0, x1, y1] = toBox as [number, number, number, number];
  const left = x0 + clamp(l - fromBox[0]!, 0, x1 - x0 - w);
  const bottom = y0 + clamp(b - fromBox[1]!, 0, y1 - y0 - h);
  return [left, bottom, left + w, bottom + h];
}

/** A page's display rotation, clockwise, as the viewer turns it. */
export type Rotation = 0 | 90 | 180 | 270;

/**
 * A page as it is seen on screen. Stamps are stored in the page's own coordinates, but the
 * user shapes, turns and copies them on the page as displayed; that happens in the seen
 * frame: the page's coordinates turned clockwise about their origin by the page's rotation,
 * so that x runs to the right on screen and y upwards, as on an unturned page. Only swaps and
 * sign changes, so nothing is rounded, and on an unturned page the seen frame is the page's own.
 */
export interface SeenPage {
  rotation: Rotation;
  /** The page's view box in the seen frame. */
  box: Rect;
}

export function seenPage(viewBox: readonly number[], rotation: number): SeenPage {
  const turn = (((rotation % 360) + 360) % 360) as Rotation;
  return { rotation: turn, box: seenRect(turn, viewBox as Rect) };
}

/** A point of the page's own coordinates in the seen frame. */
export function seenPoint(rotation: Rotation, [x, y]: readonly [number, number]): [number, number] {
  switch (rotation) {
    case 90:
      return [y, -x];
    case 180:
      return [-x, -y];
    case 270:
      return [-y, x];
    default:
      return [x, y];
  }
}

/** A point of the seen frame in the page's own coordinates. */
function ownPoint(rotation: Rotation, [x, y]: readonly [number, number]): [number, number] {
  return seenPoint(((360 - rotation) % 360) as Rotation, [x, y]);
}

/** A rect of the page's own coordinates in the seen frame. */
export function seenRect(rotation: Rotation, [l, b, r, t]: Rect): Rect {
  return rectFromPoints(seenPoint(rotation, [l, b]), seenPoint(rotation, [r, t]));
}

/** A rect of the seen frame in the page's own coordinates. */
export function ownRect(rotation: Rotation, [l, b, r, t]: Rect): Rect {
  return rectFromPoints(ownPoint(rotation, [l, b]), ownPoint(rotation, [r, t]));
}

/** The stamp list: at most one a page, in the order the pages received theirs. */
export class StampList {
  private items: Stamp[] = [];

  get all(): readonly Stamp[] {
    return this.items;
  }

  of(pageIndex: number): Stamp | null {
    return this.items.find((s) => s.pageIndex === pageIndex) ?? null;
  }

  /** Replaces the page's stamp in its place, appends a new one, or removes it (null). */
  set(pageIndex: number, stamp: Omit<Stamp, 'pageIndex'> | null): void {
    const at = this.items.findIndex((s) => s.pageIndex === pageIndex);
    if (stamp === null) {
      if (at >= 0) this.items.splice(at, 1);
      return;
    }
    const record: Stamp = { pageIndex, rect: [...stamp.rect], vertical: stamp.vertical };
    if (at >= 0) this.items[at] = record;
    else this.items.push(record);
  }

  clear(): void {
    this.items = [];
  }

  reported(): Stamp[] {
    return this.items.map(reportedStamp);
  }
}
