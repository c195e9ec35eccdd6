// Test builds only: renders page 1 of a PDF with the page's own PDF.js set-up and reports
// how much ink it holds and its text, so real-window tests can see that images decoded by
// the run-time decoders and text through the character maps come out.
import { loadPdfjs, pdfResourceOptions } from '../pdf_resources.ts';
import type { PDFPageProxy } from 'pdfjs-dist';
import { documentLimits } from '../document_view.ts';

export interface RenderCheck {
  width: number;
  height: number;
  inkPixels: number;
  text: string;
}

/** Renders page 1 of `data`, opened with `options`, at `scale`, and hands it to `read`. */
async function withFirstPage<T>(
  data: Uint8Array,
  options: object,
  scale: number,
  read: (page: PDFPageProxy, context: CanvasRenderingContext2D) => Promise<T>,
): Promise<T> {
  const { getDocument } = await loadPdfjs();
  const doc = await getDocument({ data, ...options }).promise;
  try {
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2D canvas');
    await page.render({ canvas, canvasContext: context, viewport }).promise;
    return await read(page, context);
  } finally {
    await doc.cleanup();
    await doc.loadingTask.destroy();
  }
}

export function renderFirstPage(data: Uint8Array): Promise<RenderCheck> {
  return withFirstPage(data, pdfResourceOptions(), 1, async (page, context) => {
    const { width, height } = context.canvas;
    const pixels = context.getImageData(0, 0, width, height).data;
    let inkPixels = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] > 0 && pixels[i] + pixels[i + 1] + pixels[i + 2] < 3 * 128) inkPixels++;
    }
    const content = await page.getTextContent();
    const text = content.items.map((item) => ('str' in item ? item.str : '')).join('');
    return { width, height, inkPixels, text };
  });
}

/** An image of page 1 as the view decodes it: its size in the document and as decoded. */
export interface DecodedImage {
  width: number;
  height: number;
  decodedWidth: number;
  decodedHeight: number;
}

/**
 * Renders page 1 of a PDF with the view's own limits and reports what became of its images:
 * those left out are missing, those reduced are decoded smaller than they are.
 */
export async function decodedImages(data: Uint8Array): Promise<DecodedImage[]> {
  const { OPS } = await loadPdfjs();
  return withFirstPage(data, documentLimits(), 0.25, async (page) => {
    const list = await page.getOperatorList();
    const images: DecodedImage[] = [];
    for (const [i, fn] of list.fnArray.entries()) {
      if (fn !== OPS.paintImageXObject) continue;
      const [id, width, height] = list.argsArray[i] as [string, number, number];
      // The operator list may name an image that the worker is still sending.
      const decoded = await new Promise<{ width: number; height: number }>((resolve) => page.objs.get(id, resolve));
      images.push({ width, height, decodedWidth: decoded.width, decodedHeight: decoded.height });
    }
    return images;
  });
}
