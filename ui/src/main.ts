import { GlobalWorkerOptions, PDFWorker } from 'pdfjs-dist';
import { invoke } from './bridge.ts';
import { workerUrl } from './pdf_resources.ts';

async function start(): Promise<void> {
  GlobalWorkerOptions.workerSrc = workerUrl();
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
