// Entry of the test build's page: the product page plus hooks for the real-window tests.
// Release builds bundle src/main.ts alone and carry none of this.
import { started } from '../main.ts';
import { closeView, currentZoom, openView, setStampText, type Stamp } from '../document_view.ts';
import { renderFirstPage } from './render_check.ts';
import './stamp_canvas_fixtures.ts';

const reports: Stamp[][] = [];
let zoomedEvents = 0;

const byId = (id: string) => document.getElementById(id)!;
byId('pages').addEventListener('zoomed', () => zoomedEvents++);

/** Shows a document in the pane as the open flow does: placeable, or read-only. */
async function showDocument(base64: string, placeable = true): Promise<void> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  reports.length = 0;
  byId('empty').hidden = true;
  byId('zoom-bar').hidden = false;
  await openView(byId('pages'), bytes, placeable ? (stamps) => reports.push(stamps) : null);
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
    })),
  };
}

Object.assign(window, {
  zartoTest: { started, renderFirstPage, showDocument, closeView, setStampText, paneState },
});
