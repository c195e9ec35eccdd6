// The native file commands as the page uses them. The page never hands a path over: the
// native side reads the file last picked or dropped and saves next to the file last read.
import type { InvokeArgs, InvokeOptions } from '../bridge.ts';

export type Invoke = <T>(name: string, args?: InvokeArgs, options?: InvokeOptions) => Promise<T>;

export interface DocumentFiles {
  /** Shows the open dialog; the chosen file's display path, or null when cancelled. */
  pickPdf(): Promise<string | null>;
  /** Reads the file last picked or dropped; `path` names it when the native side says. */
  readPdf(): Promise<{ bytes: Uint8Array; path: string | null }>;
  /** Tells the native side the page accepted the file last read as its open document. */
  acceptPdf(): Promise<void>;
  /** Shows the save dialog and writes the signed copy; its display path, or null when cancelled. */
  savePdf(pdf: Uint8Array, suffix: string): Promise<string | null>;
  openFile(): Promise<void>;
  revealFile(): Promise<void>;
}

export function nativeFiles(invoke: Invoke): DocumentFiles {
  return {
    pickPdf: () => invoke<string | null>('pick_pdf'),
    readPdf: async () => ({ bytes: new Uint8Array(await invoke<ArrayBuffer>('read_pdf')), path: null }),
    acceptPdf: async () => undefined,
    savePdf: (pdf, suffix) => invoke<string | null>('save_pdf', pdf, { headers: { 'x-signed-suffix': suffix } }),
    openFile: async () => {
      await invoke('open_file');
    },
    revealFile: async () => {
      await invoke('reveal_file');
    },
  };
}
