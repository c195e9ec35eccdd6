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
import type { StampText } from './core/stamp_layout.ts';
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
  pageScale,
  pixelsPerPoint,
  rectFromPoints,
  resizeDelayMs,
  resizedRect,
  turnedRect,
  zoomLevelAfter,
  zoomLevels,
  type Rect,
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
    return { sheet, viewport, canvas: null };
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
let earlyPicture: { page: PDFPageProxy; key: string; task: RenderTask; canvas: Promise<HTMLCanvasElement | null> } | null =
  null;

const pictureKey = (viewport: PageViewport) => `${viewport.scale} ${window.devicePixelRatio || 1}`;

function paintEarly(page: PDFPageProxy, target: HTMLElement): void {
  dropEarlyPicture();
  // The scale the first render will give the page, unless the pane's width changes meanwhile.
  const viewport = page.getViewport({ scale: pageScale(zoomMode, target.clientWidth, page.getViewport({ scale: 1 }).width) });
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
    if (records.length > 0) void paintNearby(generation, paintAhead).catch((error) => console.error(error));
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

function clampToPage(pageIndex: number, rect: Rect): Rect {
  return clampToBox(rect, records[pageIndex]!.viewport.viewBox);
}

function reportStamps(): void {
  onChange?.(stamps.reported());
}

function turnStamp(pageIndex: number): void {
  const stamp = stamps.of(pageIndex);
  if (!stamp) return;
  stamps.set(pageIndex, { rect: clampToPage(pageIndex, turnedRect(stamp.rect)), vertical: !stamp.vertical });
}

function copyStampToAllPages(pageIndex: number): void {
  const source = stamps.of(pageIndex);
  if (!source) return;
  const from = records[pageIndex]!.viewport.viewBox;
  records.forEach((record, i) => {
    if (i !== pageIndex) stamps.set(i, { rect: copiedRect(source.rect, from, record.viewport.viewBox), vertical: source.vertical });
  });
}

function stampControls(pageIndex: number, below: boolean): [HTMLElement, HTMLElement] {
  const row = document.createElement('div');
  row.className = below ? 'stamp-controls below' : 'stamp-controls';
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
  if (pages.length !== 1) button('all', uiText('allPages'), uiText('allPagesTitle'), () => copyStampToAllPages(pageIndex));
  button('remove', '✕', uiText('remove'), () => stamps.set(pageIndex, null));
  const handle = document.createElement('div');
  handle.className = 'stamp-resize';
  handle.title = uiText('resize');
  return [row, handle];
}

/** Rebuilds every stamp box from the stamp list; boxes keep no state. */
function drawStampBoxes(): void {
  container?.querySelectorAll('.signature-box').forEach((box) => box.remove());
  for (const stamp of stamps.all) {
    const record = records[stamp.pageIndex];
    if (!record) continue;
    const { viewport, sheet } = record;
    const [l, b, r, t] = stamp.rect;
    const [x1, y1] = viewport.convertToViewportPoint(l, t) as [number, number];
    const [x2, y2] = viewport.convertToViewportPoint(r, b) as [number, number];
    const [left, top, width, height] = [Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1)];
    const box = document.createElement('div');
    box.className = 'signature-box';
    Object.assign(box.style, { left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` });
    const canvas = document.createElement('canvas');
    box.append(canvas);
    if (onChange) box.append(...stampControls(stamp.pageIndex, top < controlsBelowWithin));
    sheet.append(box);
    // A box too small for its text gets a plain drawing; the other boxes are still drawn.
    const failure = drawStamp(canvas, width, height, viewport.scale, stampText, stamp.vertical);
    if (failure) drawStampFallback(canvas, width, height, stampText, stamp.vertical);
  }
}

// --- Placement by pointer ------------------------------------------------------------------

type GestureMode = 'draw' | 'move' | 'resize';

function attachPlacement(sheet: HTMLElement, pageIndex: number): void {
  let start: { x: number; y: number } | null = null;
  let mode: GestureMode = 'draw';
  let startStamp: Stamp | null = null;
  let dragging = false;
  const viewport = () => records[pageIndex]!.viewport;

  const pagePoint = (event: PointerEvent) => {
    const box = sheet.getBoundingClientRect();
    return {
      x: Math.min(Math.max(event.clientX - box.left, 0), box.width),
      y: Math.min(Math.max(event.clientY - box.top, 0), box.height),
    };
  };
  const pdfPoint = (p: { x: number; y: number }) => viewport().convertToPdfPoint(p.x, p.y) as [number, number];

  const gestureStamp = (p: { x: number; y: number }): Omit<Stamp, 'pageIndex'> => {
    const [px, py] = pdfPoint(p);
    if (mode === 'move' && startStamp) {
      const [sx, sy] = pdfPoint(start!);
      return { rect: clampToPage(pageIndex, movedRect(startStamp.rect, px - sx, py - sy)), vertical: startStamp.vertical };
    }
    if (mode === 'resize' && startStamp) {
      return { rect: resizedRect(startStamp.rect, px, py, startStamp.vertical), vertical: startStamp.vertical };
    }
    const vertical = startStamp?.vertical ?? false;
    return { rect: enlargedTo(rectFromPoints(pdfPoint(start!), [px, py]), orientedMinimum(vertical)), vertical };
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
    mode = target.closest('.stamp-resize') ? 'resize' : target.closest('.signature-box') ? 'move' : 'draw';
    dragging = false;
    sheet.setPointerCapture(event.pointerId);
    sheet.classList.toggle('moving', mode === 'move');
  });

  sheet.addEventListener('pointermove', (event) => {
    if (!start) return;
    const p = pagePoint(event);
    if (!dragging && Math.hypot(p.x - start.x, p.y - start.y) < dragThreshold) return;
    dragging = true;
    stamps.set(pageIndex, gestureStamp(p));
    drawStampBoxes();
  });

  sheet.addEventListener('pointerup', (event) => {
    if (!start) return;
    const p = pagePoint(event);
    let result: Omit<Stamp, 'pageIndex'>;
    if (dragging) result = gestureStamp(p);
    else if (mode === 'draw') {
      const [x, y] = pdfPoint(p);
      const size = startStamp
        ? { width: startStamp.rect[2] - startStamp.rect[0], height: startStamp.rect[3] - startStamp.rect[1] }
        : defaultStampSize;
      result = { rect: centredRect(x, y, size.width, size.height), vertical: startStamp?.vertical ?? false };
    } else result = startStamp!;
    end();
    stamps.set(pageIndex, { rect: clampToPage(pageIndex, result.rect), vertical: result.vertical });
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
