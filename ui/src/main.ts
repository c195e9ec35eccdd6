// The page's entry: the controller, started with the document view and its zoom and
// keyboard input.
import './polyfills/readable_stream_iteration.ts';
import { startApp } from './controller/app.ts';
import { closeView, lockStamps, openView, setStampText, startPdfWorker } from './document_view.ts';
import { installZoomInput } from './zoom_input.ts';

const logged = (work: Promise<unknown>) => void work.catch((error: unknown) => console.error(error));

export const started = startApp(document, {
  openView,
  closeView,
  setStampText,
  lockStamps,
  installInput: ({ platform, flows }) =>
    installZoomInput({
      platform: platform.name,
      shortcutLabel: platform.shortcutLabel,
      forPlatform: platform.forPlatform,
      pickPdf: () => logged(flows.pickPdf()),
      newDocument: () => logged(flows.newDocument()),
    }),
}).then((app) => {
  // PDF.js's worker loads while the user chooses a document, once the panel is interactive:
  // earlier, loading its script would slow the start-up down.
  void app.interactive.then(() => startPdfWorker());
});
started.catch((error: unknown) => console.error(error));
