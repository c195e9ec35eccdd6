// Test builds only: renders page 1 of a PDF with the page's own PDF.js set-up and reports
// how much ink it holds and its text, so real-window tests can see that images decoded by
// the run-time decoders and text through the character maps come out.
import { loadPdfjs, pdfResourceOptions } from '../pdf_resources.ts';

export interface RenderCheck {
  width: number;
  height: number;
  inkPixels: number;
  text: string;
}

export async function renderFirstPage(data: Uint8Array): Promise<RenderCheck> {
  const { getDocument } = await loadPdfjs();
  const doc = await getDocument({ data, ...pdfResourceOptions() }).promise;
  try {
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2D canvas');
    await page.render({ canvas, canvasContext: context, viewport }).promise;
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let inkPixels = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] > 0 && pixels[i] + pixels[i + 1] + pixels[i + 2] < 3 * 128) inkPixels++;
    }
    const content = await page.getTextContent();
    const text = content.items.map((item) => ('str' in item ? item.str : '')).join('');
    return { width: canvas.width, height: canvas.height, inkPixels, text };
  } finally {
    await doc.cleanup();
    await doc.loadingTask.destroy();
  }
}
