// The document pane: every page of one PDF laid out at its size and painted by PDF.js, at a
// fixed zoom factor or fitted to the pane's width, and the signature stamps placed on it.
//
// Only sheets in or near the visible area get a picture: a long document would otherwise
// need a full-size canvas per page at every zoom (gigabytes, and blank pages once WebKit
// refuses canvases past its memory limit). Pictures are painted as the user scrolls and
// released far away; a render completes when the sheets are laid out and the visible pages
// are painted.
import type { PDFDocumentLoadingTask, PDFPageProxy, PDFWorker, PageViewport, RenderTask } from 'pdfjs-dist';
import { loadPdfjs, pdfResourceOptions } from './pdf_resources.ts';
import { formatStampDate, type StampText } from './core/stamp_layout.ts';
import { drawStamp, drawStampFallback } from './stamp_canvas.ts';
import {
  StampList,
  centredRect,
  clampToBox,
  controlsBelowWithin,
  copiedRect,
  defaultStampSize,
  dragThreshold,
  enlargedTo,
  movedRect,
  nearestZoomLevel,
  orientedMinimum,
  ownRect,
  pageScale,
  pixelsPerPoint,
  rectFromPoints,
  resizeDelayMs,
  resizedRect,
  seenPage,
  seenPoint,
  seenRect,
  turnedRect,
  zoomLevelAfter,
  zoomLevels,
  type Rect,
  type SeenPage,
  type Stamp,
} from './view_geometry.ts';
import { uiText } from './texts.ts';

export { defaultStampSize, nearestZoomLevel, zoomLevels, type Stamp };

export type ZoomMode = 'fit' | number;
export type StampsChange = (stamps: Stamp[]) => void;

/**
 * The most pixels an image of a page may have to be drawn at all: a 600 dpi A3 scan
 * (7,016 × 9,921, about 70 megapixels) with room to spare. A larger one (a 30,000 × 30,000
 * image of a few megabytes costs gigabytes to decode) is left out of the page's picture.
 */
const maxImagePixels = 100_000_000;

/**
 * Images larger than this (in RGBA bytes) are decoded at a reduced size; every image that is
 * drawn at all fits, so a scan is shown at full quality. Given outright, because without it
 * PDF.js finds the engine's own limit by allocating canvases of growing size, up to
 * gigabytes, the first time a page holds a large image (a scan): that probe cost about a
 * third of the time to a scanned page's first picture.
 */
const imageAreaLimitBytes = 4 * maxImagePixels;

/** What the view hands PDF.js with every document: its limits and its resources. */
export function documentLimits() {
  return { canvasMaxAreaInBytes: imageAreaLimitBytes, maxImageSize: maxImagePixels, ...pdfResourceOptions() };
}

let pdfWorker: PDFWorker | null = null;

/**
 * Starts PDF.js's worker, once, shared by every document: the page starts it once the panel is
 * interactive, so that opening the first document does not wait for the worker's script to load.
 */
export async function startPdfWorker(): Promise<PDFWorker> {
  const { PDFWorker } = await loadPdfjs();
  if (!pdfWorker || pdfWorker.destroyed) pdfWorker = new PDFWorker();
  return pdfWorker;
}

interface PageRecord {
  sheet: HTMLElement;
  viewport: PageViewport;
  /** The page as seen on screen, where stamps are shaped. */
  seen: SeenPage;
  /** The picture, or null while the sheet has none (not painted yet, or released). */
  canvas: HTMLCanvasElement | null;
}

let container: HTMLElement | null = null;
let loadingTask: PDFDocumentLoadingTask | null = null;
let pages: PDFPageProxy[] = [];
let records: PageRecord[] = [];
const stamps = new StampList();
let zoomMode: ZoomMode = 'fit';
let generation = 0;
let renderedWidth = 0;
let resizeTimer: ReturnType<typeof setTimeout> | null = null;
let stampText: StampText | null = null;
let onChange: StampsChange | null = null;
/** While a signature is being made, the stamps that are signed stay as the user saw them. */
let stampsLocked = false;

const resizeObserver = new ResizeObserver(() => {
  if (zoomMode !== 'fit' || !container || container.clientWidth === renderedWidth) return;
  if (resizeTimer !== null) clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    void renderPages(null);
  }, resizeDelayMs);
});

/**
 * Releases the previous document, loads this one and renders it; null `change` is read-only.
 * `yours`: the caller gives `bytes` away, so they are not copied.
 */
export async function openView(
  target: HTMLElement,
  bytes: Uint8Array,
  change: StampsChange | null,
  yours = false,
): Promise<void> {
  const { getDocument } = await loadPdfjs();
  const worker = await startPdfWorker();
  if (loadingTask) await releaseDocument();
  if (container) stopWatching(container);
  container = target;
  onChange = change;
  stamps.clear();
  dropStampBoxes();
  records = [];
  pages = [];
  // A copy unless given away: PDF.js moves the buffer it is given to its worker, and the
  // caller signs these bytes. This PDF.js compiles no code from a document's content at all
  // (it has no isEvalSupported switch any more), and the page's policy forbids eval besides.
  const task = getDocument({ data: yours ? bytes : bytes.slice(), worker, ...documentLimits() });
  loadingTask = task;
  let fetched: PDFPageProxy[] = [];
  try {
    const document = await task.promise;
    // A new document shows its top: its first page is painted while the others are fetched
    // (a long document takes as long to list its pages as to paint one). The paint is asked
    // for first, so the worker does not take it up behind every other page.
    const first = await document.getPage(1);
    if (loadingTask === task) paintEarly(first, target);
    const numbers = Array.from({ length: document.numPages - 1 }, (_, i) => i + 2);
    fetched = [first, ...(await Promise.all(numbers.map((n) => document.getPage(n))))];
    // A newer open or a close while this one loaded: this document is no longer wanted.
    if (loadingTask !== task) return;
    pages = fetched;
    await renderPages(null);
  } catch (error) {
    // Replaced by a newer open, or closed, while loading: that is no failure of this one.
    if (loadingTask !== task) return;
    // No sheet of the previous document may stay on screen, and clickable, under a failed one.
    generation++;
    dropEarlyPicture();
    target.replaceChildren();
    records = [];
    pages = [];
    await releaseDocument();
    throw error;
  }
  if (loadingTask !== task || pages !== fetched) return;
  resizeObserver.observe(target);
  watchScrolling(target);
}

export async function closeView(): Promise<void> {
  generation++;
  dropEarlyPicture();
  if (resizeTimer !== null) clearTimeout(resizeTimer);
  resizeTimer = null;
  if (loadingTask) await releaseDocument();
  if (container) {
    stopWatching(container);
    container.replaceChildren();
  }
  onChange = null;
  stamps.clear();
  dropStampBoxes();
  records = [];
  pages = [];
}

async function releaseDocument(): Promise<void> {
  const task = loadingTask;
  loadingTask = null;
  await task?.destroy();
}

/** Stores the mode and, with a document open, renders again keeping the anchor in place. */
export async function zoomTo(mode: ZoomMode, anchorPoint: { x: number; y: number } | null = null): Promise<void> {
  zoomMode = mode;
  if (pages.length > 0) await renderPages(anchorPoint);
}

export function currentZoom(): number {
  if (zoomMode !== 'fit') return zoomMode;
  return records.length > 0 ? records[0]!.viewport.scale / pixelsPerPoint : 1;
}

export function nextZoomLevel(direction: number): number | null {
  return zoomLevelAfter(currentZoom(), direction);
}

/** Stops (true) or allows again (false) every change of the placed stamps. */
export function lockStamps(locked: boolean): void {
  stampsLocked = locked;
}

export function setStampText(text: StampText | null): void {
  stampText = text;
  drawStampBoxes();
}

// --- Rendering ----------------------------------------------------------------------------

function scrollContainerOf(element: HTMLElement): HTMLElement {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return e;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

function defaultAnchorPoint(scroller: HTMLElement): { x: number; y: number } {
  const box = scroller.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

function locateAnchor(point: { x: number; y: number }): { pageIndex: number; x: number; y: number } | null {
  let best: { pageIndex: number; distance: number; box: DOMRect } | null = null;
  records.forEach((record, pageIndex) => {
    const box = record.sheet.getBoundingClientRect();
    const distance = Math.max(box.top - point.y, point.y - box.bottom, 0);
    if (!best || distance < best.distance) best = { pageIndex, distance, box };
  });
  if (!best) return null;
  const { pageIndex, box } = best as { pageIndex: number; box: DOMRect };
  return { pageIndex, x: (point.x - box.left) / box.width, y: (point.y - box.top) / box.height };
}

async function renderPages(anchorPoint: { x: number; y: number } | null): Promise<void> {
  const own = ++generation;
  // The page being painted belongs to the render this one replaces.
  activeTask?.cancel();
  const target = container!;
  const width = target.clientWidth;
  const scroller = scrollContainerOf(target);
  const anchor = locateAnchor(anchorPoint ?? defaultAnchorPoint(scroller));
  const previous = records;

  const fresh: PageRecord[] = pages.map((page) => {
    const scale = pageScale(zoomMode, width, page.getViewport({ scale: 1 }).width);
    const viewport = page.getViewport({ scale });
    const sheet = document.createElement('div');
    sheet.className = onChange ? 'page placeable' : 'page';
    sheet.style.width = `${viewport.width}px`;
    sheet.style.height = `${viewport.height}px`;
    return { sheet, viewport, seen: seenPage(viewport.viewBox, viewport.rotation), canvas: null };
  });
  // The previous pictures, stretched, stand in on the new sheets until their pages are
  // painted again, so a zoom never flashes blank pages.
  previous.forEach((record, i) => {
    const next = fresh[i];
    if (!record.canvas || !next) return;
    delete record.canvas.dataset.fresh;
    next.canvas = record.canvas;
    next.sheet.append(record.canvas);
  });

  target.replaceChildren(...fresh.map((r) => r.sheet));
  records = fresh;
  renderedWidth = width;
  if (onChange) fresh.forEach((r, pageIndex) => attachPlacement(r.sheet, pageIndex));
  drawStampBoxes();
  if (anchor) {
    const box = fresh[anchor.pageIndex]!.sheet.getBoundingClientRect();
    const point = anchorPoint ?? defaultAnchorPoint(scroller);
    scroller.scrollBy(box.left + anchor.x * box.width - point.x, box.top + anchor.y * box.height - point.y);
  }
  await paintNearby(own, 0);
  dropEarlyPicture();
  if (own !== generation) return;
  target.dispatchEvent(new Event('zoomed'));
  void paintNearby(own, paintAhead);
}

// --- Painting near the visible area ------------------------------------------------------

/** Screens above and below the visible area whose pages are painted ahead. */
const paintAhead = 1;
/** Pictures farther away than this many screens are released. */
const keepWithin = 3;

// Paint runs go one after another, so no page is painted twice at once.
let paintChain: Promise<void> = Promise.resolve();
let activeTask: RenderTask | null = null;

/** Indexes of the sheets within `screens` screen heights of the visible area. */
function sheetsWithin(screens: number): number[] {
  if (!container || records.length === 0) return [];
  const view = scrollContainerOf(container).getBoundingClientRect();
  const top = view.top - screens * view.height;
  const bottom = view.bottom + screens * view.height;
  // Sheets stack downwards, so the first one reaching the area is found by bisection.
  let lo = 0;
  let hi = records.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (records[mid]!.sheet.getBoundingClientRect().bottom < top) lo = mid + 1;
    else hi = mid;
  }
  const out: number[] = [];
  for (let i = lo; i < records.length && records[i]!.sheet.getBoundingClientRect().top <= bottom; i++) out.push(i);
  return out;
}

/** Paints every sheet within `screens` screens that has no picture of this render. */
function paintNearby(own: number, screens: number): Promise<void> {
  const run = paintChain.then(async () => {
    for (;;) {
      if (own !== generation) return;
      const next = sheetsWithin(screens).find((i) => !records[i]!.canvas?.dataset.fresh);
      if (next === undefined) break;
      await paintPage(next, own);
    }
    releaseFarPictures();
  });
  paintChain = run.catch(() => undefined);
  return run;
}

/** A page's picture at a scale, on a canvas of the device's pixels. */
function pagePicture(page: PDFPageProxy, viewport: PageViewport): { canvas: HTMLCanvasElement; task: RenderTask } {
  const ratio = window.devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width * ratio);
  canvas.height = Math.floor(viewport.height * ratio);
  return { canvas, task: page.render({ canvas, viewport, transform: [ratio, 0, 0, ratio, 0, 0] }) };
}

/** The first page's picture painted before its sheet exists, for the first render to use. */
let earlyPicture: {
  page: PDFPageProxy;
  key: string;
  task: RenderTask;
  canvas: Promise<HTMLCanvasElement | null>;
} | null = null;

const pictureKey = (viewport: PageViewport) => `${viewport.scale} ${window.devicePixelRatio || 1}`;

function paintEarly(page: PDFPageProxy, target: HTMLElement): void {
  dropEarlyPicture();
  // The scale the first render will give the page, unless the pane's width changes meanwhile.
  const viewport = page.getViewport({
    scale: pageScale(zoomMode, target.clientWidth, page.getViewport({ scale: 1 }).width),
  });
  const { canvas, task } = pagePicture(page, viewport);
  earlyPicture = {
    page,
    key: pictureKey(viewport),
    task,
    canvas: task.promise.then(
      () => canvas,
      () => (releaseCanvas(canvas), null),
    ),
  };
}

/** The early picture of this page at this viewport, handed out once; null when there is none. */
async function takeEarlyPicture(page: PDFPageProxy, viewport: PageViewport): Promise<HTMLCanvasElement | null> {
  const ahead = earlyPicture;
  if (!ahead || ahead.page !== page || ahead.key !== pictureKey(viewport)) return null;
  earlyPicture = null;
  return ahead.canvas;
}

function dropEarlyPicture(): void {
  const ahead = earlyPicture;
  if (!ahead) return;
  earlyPicture = null;
  ahead.task.cancel();
  void ahead.canvas.then((canvas) => canvas && releaseCanvas(canvas));
}

async function paintPage(index: number, own: number): Promise<void> {
  const record = records[index]!;
  const { viewport } = record;
  let canvas = await takeEarlyPicture(pages[index]!, viewport);
  if (!canvas) {
    const picture = pagePicture(pages[index]!, viewport);
    canvas = picture.canvas;
    activeTask = picture.task;
    try {
      await picture.task.promise;
    } catch (error) {
      // A paint cancelled because a newer render began is no failure.
      if (own !== generation) return;
      throw error;
    } finally {
      activeTask = null;
    }
  }
  if (own !== generation) {
    releaseCanvas(canvas);
    return;
  }
  canvas.dataset.fresh = '1';
  if (record.canvas) {
    releaseCanvas(record.canvas);
    record.canvas.remove();
  }
  record.canvas = canvas;
  record.sheet.prepend(canvas);
}

function releaseCanvas(canvas: HTMLCanvasElement): void {
  // A zero-sized canvas gives its backing store back at once, not at garbage collection.
  canvas.width = 0;
  canvas.height = 0;
}

function releaseFarPictures(): void {
  const keep = new Set(sheetsWithin(keepWithin));
  records.forEach((record, i) => {
    if (!record.canvas || keep.has(i)) return;
    releaseCanvas(record.canvas);
    record.canvas.remove();
    record.canvas = null;
    pages[i]?.cleanup();
  });
}

let scrollScheduled = false;
function onScroll(): void {
  if (scrollScheduled) return;
  scrollScheduled = true;
  requestAnimationFrame(() => {
    scrollScheduled = false;
    if (records.length === 0) return;
    drawNearStampPictures();
    void paintNearby(generation, paintAhead).catch((error) => console.error(error));
  });
}

let scrollWatched: HTMLElement | null = null;
function watchScrolling(target: HTMLElement): void {
  scrollWatched = scrollContainerOf(target);
  scrollWatched.addEventListener('scroll', onScroll, { passive: true });
}

function stopWatching(target: HTMLElement): void {
  resizeObserver.unobserve(target);
  scrollWatched?.removeEventListener('scroll', onScroll);
  scrollWatched = null;
  activeTask?.cancel();
}

// --- Stamps ------------------------------------------------------------------------------
//
// The user shapes stamps on the page as it is seen, whatever the page's rotation: every
// rule below works in the seen frame of the page (view_geometry.ts), and the stamp list
// keeps each rect in the page's own coordinates, as the signing flow takes it.

function reportStamps(): void {
  onChange?.(stamps.reported());
}

/** Stores a stamp given in the page's seen frame, moved inside the page. */
function placeSeen(pageIndex: number, rect: Rect, vertical: boolean): void {
  const { rotation, box } = records[pageIndex]!.seen;
  stamps.set(pageIndex, { rect: ownRect(rotation, clampToBox(rect, box)), vertical });
}

/** The page's stamp rect in its seen frame. */
function seenStampRect(pageIndex: number, stamp: Stamp): Rect {
  return seenRect(records[pageIndex]!.seen.rotation, stamp.rect);
}

function turnStamp(pageIndex: number): void {
  const stamp = stamps.of(pageIndex);
  if (!stamp) return;
  placeSeen(pageIndex, turnedRect(seenStampRect(pageIndex, stamp)), !stamp.vertical);
}

/** The same shape at the same place from the lower-left corner of every other page as seen. */
function copyStampToAllPages(pageIndex: number): void {
  const source = stamps.of(pageIndex);
  if (!source) return;
  const rect = seenStampRect(pageIndex, source);
  const from = records[pageIndex]!.seen.box;
  records.forEach(({ seen }, i) => {
    if (i !== pageIndex)
      stamps.set(i, { rect: ownRect(seen.rotation, copiedRect(rect, from, seen.box)), vertical: source.vertical });
  });
}

function stampControls(pageIndex: number): [HTMLElement, HTMLElement] {
  const row = document.createElement('div');
  row.className = 'stamp-controls';
  const button = (className: string, content: string, title: string, action: () => void) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = content;
    b.title = title;
    b.setAttribute('aria-label', title);
    b.addEventListener('click', () => {
      if (stampsLocked) return;
      action();
      drawStampBoxes();
      reportStamps();
    });
    row.append(b);
  };
  button('turn', '↻', uiText('turn'), () => turnStamp(pageIndex));
  if (pages.length !== 1)
    button('all', uiText('allPages'), uiText('allPagesTitle'), () => copyStampToAllPages(pageIndex));
  button('remove', '✕', uiText('remove'), () => stamps.set(pageIndex, null));
  const handle = document.createElement('div');
  handle.className = 'stamp-resize';
  handle.title = uiText('resize');
  return [row, handle];
}

/** One stamp's box on its sheet, kept while the sheet and the stamp last. */
interface StampBox {
  sheet: HTMLElement;
  element: HTMLElement;
  canvas: HTMLCanvasElement;
  controls: HTMLElement | null;
  /** Where the box is, so that an unmoved one is left alone. */
  placed: string;
  /** What its picture must show, and what it shows ('' for nothing). */
  wanted: string;
  drawn: string;
  draw: () => void;
}

/** The boxes on screen, by page index. */
const stampBoxes = new Map<number, StampBox>();

/**
 * Brings every stamp box in line with the stamp list. A box is made once per stamp and
 * sheet and then only moved and sized; its picture is drawn again only when its size, the
 * zoom or the stamp text changed, and only on the pages near the visible area, as the
 * pages' own pictures are (the others when they come near): copying a stamp to a thousand
 * pages, or a new stamp text, draws a handful of pictures, and a drag touches one box.
 */
function drawStampBoxes(): void {
  const near = new Set(sheetsWithin(paintAhead));
  const shown = new Set<number>();
  for (const stamp of stamps.all) {
    if (!records[stamp.pageIndex]) continue;
    shown.add(stamp.pageIndex);
    drawStampBox(stamp, near.has(stamp.pageIndex));
  }
  for (const [pageIndex, box] of stampBoxes) {
    if (shown.has(pageIndex)) continue;
    box.element.remove();
    stampBoxes.delete(pageIndex);
  }
}

function dropStampBoxes(): void {
  for (const box of stampBoxes.values()) box.element.remove();
  stampBoxes.clear();
}

/** Draws the pictures of the boxes near the visible area and releases those far away. */
function drawNearStampPictures(): void {
  if (stampBoxes.size === 0) return;
  const near = new Set(sheetsWithin(paintAhead));
  const keep = new Set(sheetsWithin(keepWithin));
  for (const [pageIndex, box] of stampBoxes) {
    if (near.has(pageIndex)) box.draw();
    else if (!keep.has(pageIndex) && box.drawn !== '') {
      releaseCanvas(box.canvas);
      box.drawn = '';
    }
  }
}

function drawStampBox(stamp: Stamp, near: boolean): void {
  const { viewport, sheet } = records[stamp.pageIndex]!;
  const [l, b, r, t] = stamp.rect;
  const [x1, y1] = viewport.convertToViewportPoint(l, t) as [number, number];
  const [x2, y2] = viewport.convertToViewportPoint(r, b) as [number, number];
  const [left, top, width, height] = [Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1)];

  let box = stampBoxes.get(stamp.pageIndex);
  if (box && (box.sheet !== sheet || !box.controls !== !onChange)) {
    box.element.remove();
    box = undefined;
  }
  if (!box) {
    const element = document.createElement('div');
    element.className = 'signature-box';
    const canvas = document.createElement('canvas');
    element.append(canvas);
    let controls: HTMLElement | null = null;
    if (onChange) {
      const [row, handle] = stampControls(stamp.pageIndex);
      controls = row;
      element.append(row, handle);
    }
    sheet.append(element);
    box = { sheet, element, canvas, controls, placed: '', wanted: '', drawn: '', draw: () => undefined };
    stampBoxes.set(stamp.pageIndex, box);
  }

  const placed = `${left} ${top} ${width} ${height}`;
  if (placed !== box.placed) {
    box.placed = placed;
    Object.assign(box.element.style, {
      left: `${left}px`,
      top: `${top}px`,
      width: `${width}px`,
      height: `${height}px`,
    });
    box.controls?.classList.toggle('below', top < controlsBelowWithin);
  }
  const text = stampText;
  const shows = text === null ? 'no text' : `${text.name}\n${formatStampDate(text.date)}`;
  const { scale } = viewport;
  const { vertical } = stamp;
  const kept = box;
  const { canvas } = kept;
  kept.wanted = `${width} ${height} ${scale} ${vertical} ${window.devicePixelRatio || 1} ${shows}`;
  kept.draw = () => {
    if (kept.drawn === kept.wanted) return;
    kept.drawn = kept.wanted;
    // A box too small for its text gets a plain drawing; the other boxes are still drawn.
    const failure = drawStamp(canvas, width, height, scale, text, vertical);
    if (failure) drawStampFallback(canvas, width, height, text, vertical);
  };
  if (near) kept.draw();
}

// --- Placement by pointer ------------------------------------------------------------------

type GestureMode = 'draw' | 'move' | 'resize';

function attachPlacement(sheet: HTMLElement, pageIndex: number): void {
  let start: { x: number; y: number } | null = null;
  let mode: GestureMode = 'draw';
  let startStamp: Stamp | null = null;
  /** The start stamp's rect as seen. */
  let startRect: Rect | null = null;
  let dragging = false;
  /** The frame that draws the dragged box's picture, while one is asked for. */
  let pictureFrame = 0;
  const record = () => records[pageIndex]!;

  const pagePoint = (event: PointerEvent) => {
    const box = sheet.getBoundingClientRect();
    return {
      x: Math.min(Math.max(event.clientX - box.left, 0), box.width),
      y: Math.min(Math.max(event.clientY - box.top, 0), box.height),
    };
  };
  /** A sheet point in the page's seen frame. */
  const seenAt = (p: { x: number; y: number }) =>
    seenPoint(record().seen.rotation, record().viewport.convertToPdfPoint(p.x, p.y) as [number, number]);

  /** The stamp for the pointer at p, in the seen frame and not yet moved inside the page. */
  const gestureStamp = (p: { x: number; y: number }): { rect: Rect; vertical: boolean } => {
    const [px, py] = seenAt(p);
    if (mode === 'move' && startStamp) {
      const [sx, sy] = seenAt(start!);
      return {
        rect: clampToBox(movedRect(startRect!, px - sx, py - sy), record().seen.box),
        vertical: startStamp.vertical,
      };
    }
    if (mode === 'resize' && startStamp) {
      return { rect: resizedRect(startRect!, px, py, startStamp.vertical), vertical: startStamp.vertical };
    }
    const vertical = startStamp?.vertical ?? false;
    return { rect: enlargedTo(rectFromPoints(seenAt(start!), [px, py]), orientedMinimum(vertical)), vertical };
  };

  const end = () => {
    start = null;
    dragging = false;
    sheet.classList.remove('moving');
  };

  sheet.addEventListener('pointerdown', (event) => {
    const target = event.target as Element;
    if (stampsLocked || event.button !== 0 || target.closest('.stamp-controls')) return;
    start = pagePoint(event);
    startStamp = stamps.of(pageIndex);
    startRect = startStamp && seenStampRect(pageIndex, startStamp);
    mode = target.closest('.stamp-resize') ? 'resize' : target.closest('.signature-box') ? 'move' : 'draw';
    dragging = false;
    sheet.setPointerCapture(event.pointerId);
    sheet.classList.toggle('moving', mode === 'move');
  });

  // Only this page's box follows the pointer: the other boxes stay as they are.
  sheet.addEventListener('pointermove', (event) => {
    if (!start) return;
    const p = pagePoint(event);
    if (!dragging && Math.hypot(p.x - start.x, p.y - start.y) < dragThreshold) return;
    dragging = true;
    const { rect, vertical } = gestureStamp(p);
    stamps.set(pageIndex, { rect: ownRect(record().seen.rotation, rect), vertical });
    // The box follows every move; its picture, drawn anew when the box's size changes, at
    // most once a frame: pointers move more often than the screen shows.
    drawStampBox(stamps.of(pageIndex)!, false);
    pictureFrame ||= requestAnimationFrame(() => {
      pictureFrame = 0;
      stampBoxes.get(pageIndex)?.draw();
    });
  });

  sheet.addEventListener('pointerup', (event) => {
    if (!start) return;
    const p = pagePoint(event);
    let result: { rect: Rect; vertical: boolean };
    if (dragging) result = gestureStamp(p);
    else if (mode === 'draw') {
      const [x, y] = seenAt(p);
      const size = startRect
        ? { width: startRect[2] - startRect[0], height: startRect[3] - startRect[1] }
        : defaultStampSize;
      result = { rect: centredRect(x, y, size.width, size.height), vertical: startStamp?.vertical ?? false };
    } else result = { rect: startRect!, vertical: startStamp!.vertical };
    end();
    placeSeen(pageIndex, result.rect, result.vertical);
    drawStampBoxes();
    reportStamps();
  });

  sheet.addEventListener('pointercancel', () => {
    if (!start) return;
    const changed = dragging;
    end();
    if (!changed) return;
    stamps.set(pageIndex, startStamp);
    drawStampBoxes();
    reportStamps();
  });
}
