// The user's zoom and keyboard input: the zoom bar, Ctrl with the wheel, the touchpad pinch
// (forwarded by the window shell as gesture events), the page's shortcuts, and the outline
// of the document pane while files are dragged over the window.
import { listen } from './bridge.ts';
import { currentZoom, nearestZoomLevel, nextZoomLevel, zoomLevels, zoomTo, type ZoomMode } from './document_view.ts';
import { uiText, type PerPlatform } from './texts.ts';
import { newWheelBurst, wheelBurstStep } from './wheel_burst.ts';

const pinchTolerance = 0.001;

/** The select's value for a level: "fit", or the level's shortest decimal text. */
const optionValue = (level: ZoomMode) => String(level);

export interface ZoomInputOptions {
  /** The answer of the `platform` command. */
  platform: string;
  shortcutLabel: (key: string) => string;
  forPlatform: (value: PerPlatform) => string;
  pickPdf: () => unknown;
  newDocument: () => unknown;
}

const byId = <T extends HTMLElement>(id: string) => {
  const element = document.getElementById(id);
  if (!element) throw new Error(`the page has no element #${id}`);
  return element as T;
};

let zoomSelect: HTMLSelectElement | null = null;

/** Shows the level in the zoom select, then renders at it. */
export async function setZoom(level: ZoomMode, anchor: { x: number; y: number } | null = null): Promise<void> {
  if (zoomSelect) zoomSelect.value = optionValue(level);
  await zoomTo(level, anchor);
}

export async function stepZoom(direction: number, anchor: { x: number; y: number } | null = null): Promise<void> {
  const level = nextZoomLevel(direction);
  if (level !== null) await setZoom(level, anchor);
}

interface GestureLike extends Event {
  scale?: number;
  clientX?: number;
  clientY?: number;
}

const started = (work: Promise<void>) => void work.catch((error: unknown) => console.error(error));

/** Installs the handlers once, at the page's start-up; they live as long as the page. */
export function installZoomInput(options: ZoomInputOptions): void {
  if (zoomSelect) return;
  const zoom = byId<HTMLSelectElement>('zoom');
  const zoomIn = byId('zoom-in');
  const zoomOut = byId('zoom-out');
  const zoomBar = byId('zoom-bar');
  const viewer = byId('viewer');
  const pages = byId('pages');
  zoomSelect = zoom;

  const fitText = (percent: number) => uiText('zoomFit')(percent);
  zoom.replaceChildren(
    new Option(fitText(100), 'fit'),
    ...zoomLevels.map((level) => new Option(`${level * 100} %`, optionValue(level))),
  );

  zoom.addEventListener('change', () => started(setZoom(zoom.value === 'fit' ? 'fit' : Number(zoom.value))));
  zoomIn.addEventListener('click', () => started(stepZoom(+1)));
  zoomOut.title = uiText('zoomOut')(options.shortcutLabel('\u2212'));
  zoomIn.title = uiText('zoomIn')(options.shortcutLabel('+'));
  zoom.title = uiText('zoomTitle')(options.shortcutLabel('0'), options.forPlatform(uiText('zoomWheel')));
  zoomOut.addEventListener('click', () => started(stepZoom(-1)));
  pages.addEventListener('zoomed', () => {
    // Halves upward, as Math.round does.
    zoom.options[0]!.text = fitText(Math.round(currentZoom() * 100));
  });

  const burst = newWheelBurst();
  window.addEventListener(
    'wheel',
    (event) => {
      if (!event.ctrlKey && !event.metaKey) return;
      // The web view's own zoom never runs.
      event.preventDefault();
      if (zoomBar.hidden || !(event.target instanceof Node) || !viewer.contains(event.target) || event.deltaY === 0)
        return;
      const direction = wheelBurstStep(burst, event.deltaY, event.deltaMode, event.timeStamp);
      if (direction !== 0) started(stepZoom(direction, { x: event.clientX, y: event.clientY }));
    },
    { passive: false },
  );

  let pinchStartZoom: number | null = null;
  viewer.addEventListener('gesturestart', (event) => {
    event.preventDefault();
    pinchStartZoom = zoomBar.hidden ? null : currentZoom();
  });
  viewer.addEventListener('gesturechange', (event: GestureLike) => {
    event.preventDefault();
    if (pinchStartZoom === null || typeof event.scale !== 'number') return;
    const level = nearestZoomLevel(pinchStartZoom * event.scale);
    if (Math.abs(level - currentZoom()) > pinchTolerance) {
      started(setZoom(level, { x: event.clientX ?? 0, y: event.clientY ?? 0 }));
    }
  });
  viewer.addEventListener('gestureend', (event) => event.preventDefault());

  const modifier = options.platform === 'macos' ? 'metaKey' : 'ctrlKey';
  const actions: Record<string, () => unknown> = {
    n: options.newDocument,
    o: options.pickPdf,
    '+': () => stepZoom(+1),
    '=': () => stepZoom(+1),
    '-': () => stepZoom(-1),
    '0': () => setZoom('fit'),
  };
  document.addEventListener('keydown', (event) => {
    if (!event[modifier] || !Object.hasOwn(actions, event.key)) return;
    event.preventDefault();
    const result = actions[event.key]!();
    if (result instanceof Promise) started(result);
  });

  const outline = (on: boolean) => () => viewer.classList.toggle('dropping', on);
  for (const [notice, on] of [
    ['enter', true],
    ['over', true],
    ['drop', false],
    ['leave', false],
  ] as const) {
    void listen(`shell:drag-${notice}`, outline(on));
  }
}
