// Where PDF.js finds what it loads at run time, all among the program's own files.
// Absolute addresses: the worker resolves them against its own location, not the page's.
import { importPart } from './page_parts.ts';

export function pdfResourceOptions(base: string = document.baseURI) {
  const at = (path: string) => new URL(path, base).href;
  return {
    cMapUrl: at('pdfjs/cmaps/'),
    cMapPacked: true,
    standardFontDataUrl: at('pdfjs/standard_fonts/'),
    wasmUrl: at('pdfjs/wasm/'),
    // The policy admits no WebAssembly: the decoders run from their JavaScript fallbacks.
    useWasm: false,
  };
}

export function workerUrl(base: string = document.baseURI): string {
  return new URL('pdf.worker.min.js', base).href;
}

/**
 * PDF.js's display layer, about half of the page's script, fetched apart on first use (once
 * the panel is up, or when a document is opened) so that the window is usable sooner.
 */
let pdfjsLoading: Promise<typeof import('pdfjs-dist')> | null = null;
export function loadPdfjs(): Promise<typeof import('pdfjs-dist')> {
  pdfjsLoading ??= importPart<typeof import('pdfjs-dist')>('pdf_display.js').then((module) => {
    module.GlobalWorkerOptions.workerSrc = workerUrl();
    return module;
  });
  return pdfjsLoading;
}
