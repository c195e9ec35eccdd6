// The native file commands as the page uses them. The page never hands a path over: the
// native side reads the file last picked or dropped and saves next to the file last read.
import type { InvokeArgs, InvokeOptions } from '../bridge.ts';

export type Invoke = <T>(name: string, args?: InvokeArgs, options?: InvokeOptions) => Promise<T>;

export interface DocumentFiles {
  /** Shows the open dialog; the chosen file's display path, or null when cancelled. */
  pickPdf(): Promise<string | null>;
  /**
   * Reads the file last picked or dropped, `path` being its display path as announced; the
   * native side refuses when another file was picked or dropped since.
   */
  readPdf(path: string): Promise<Uint8Array>;
  /** Tells the native side the page shows the file last read: it becomes the open file. */
  acceptPdf(path: string): Promise<void>;
  /** Shows the save dialog and writes the signed copy; its display path, or null when cancelled. */
  savePdf(pdf: Uint8Array, suffix: string): Promise<string | null>;
  openFile(): Promise<void>;
  revealFile(): Promise<void>;
}

export function nativeFiles(invoke: Invoke): DocumentFiles {
  return {
    pickPdf: () => invoke<string | null>('pick_pdf'),
    readPdf: async (path) => new Uint8Array(await invoke<ArrayBuffer>('read_pdf', { path })),
    acceptPdf: async (path) => {
      await invoke('accept_pdf', { path });
    },
    savePdf: (pdf, suffix) => invoke<string | null>('save_pdf', pdf, { headers: { 'x-signed-suffix': suffix } }),
    openFile: async () => {
      await invoke('open_file');
    },
    revealFile: async () => {
      await invoke('reveal_file');
    },
  };
}
