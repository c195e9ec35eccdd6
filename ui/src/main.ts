import './polyfills/readable_stream_iteration.ts';
import { GlobalWorkerOptions, PDFWorker } from 'pdfjs-dist';
import { invoke } from './bridge.ts';
import { workerUrl } from './pdf_resources.ts';
import { renderFirstPage } from './render_check.ts';

declare const __TEST_HOOKS__: boolean;

async function start(): Promise<void> {
  GlobalWorkerOptions.workerSrc = workerUrl();
  if (__TEST_HOOKS__) Object.assign(window, { zartoTest: { renderFirstPage } });
  const worker = new PDFWorker();
  const status = document.getElementById('app-status');
  const footer = document.getElementById('app-version');
  const [platform, version] = [await invoke<string>('platform'), await invoke<string>('version')];
  if (footer) footer.textContent = `${version} (${platform})`;
  await worker.promise;
  if (status) {
    status.textContent = 'ready';
    status.dataset.state = 'ready';
  }
}

start().catch((error: unknown) => {
  const status = document.getElementById('app-status');
  if (status) {
    status.textContent = String(error);
    status.dataset.state = 'failed';
  }
});
