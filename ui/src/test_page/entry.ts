// Entry of the test build's page: the product page plus hooks for the real-window tests.
// Release builds bundle src/main.ts alone and carry none of this.
import { started } from '../main.ts';
import { closeView, currentZoom, openView, setStampText, zoomTo, type Stamp } from '../document_view.ts';
import { decodedImages, renderFirstPage } from './render_check.ts';
import './stamp_canvas_fixtures.ts';

const reports: Stamp[][] = [];
let zoomedEvents = 0;

const byId = (id: string) => document.getElementById(id)!;
byId('pages').addEventListener('zoomed', () => zoomedEvents++);

/** Shows a document in the pane as the open flow does: placeable, or read-only. */
async function showBytes(bytes: Uint8Array, placeable = true): Promise<void> {
  reports.length = 0;
  byId('empty').hidden = true;
  byId('zoom-bar').hidden = false;
  await openView(byId('pages'), bytes, placeable ? (stamps) => reports.push(stamps) : null);
}

const showDocument = (base64: string, placeable = true) =>
  showBytes(
    Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)),
    placeable,
  );

/** Pixels with any ink in a canvas. */
function ink(canvas: HTMLCanvasElement | null): number {
  if (!canvas || canvas.width === 0) return 0;
  const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
  let inked = 0;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i]! > 0) inked++;
  return inked;
}

/** What the pane shows: its sheets and stamp boxes in client pixels, and the zoom. */
function paneState() {
  const box = (e: Element) => {
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  };
  const zoom = byId('zoom') as HTMLSelectElement;
  return {
    zoom: currentZoom(),
    zoomValue: zoom.value,
    fitText: zoom.options[0]?.text ?? null,
    zoomedEvents,
    reports,
    dropping: byId('viewer').classList.contains('dropping'),
    sheets: [...byId('pages').querySelectorAll('.page')].map((sheet) => ({
      ...box(sheet),
      className: sheet.className,
      painted: !!sheet.querySelector(':scope > canvas[data-fresh]'),
    })),
    boxes: [...byId('pages').querySelectorAll('.signature-box')].map((b) => ({
      ...box(b),
      page: [...byId('pages').children].indexOf(b.parentElement!),
      buttons: [...b.querySelectorAll('button')].map((button) => button.className),
      below: !!b.querySelector('.stamp-controls.below'),
      ink: ink(b.querySelector('canvas')),
    })),
  };
}

Object.assign(window, {
  zartoTest: {
    started,
    renderFirstPage,
    decodedImages,
    showBytes,
    showDocument,
    closeView,
    zoomTo,
    setStampText,
    paneState,
  },
});
