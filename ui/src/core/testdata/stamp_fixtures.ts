// Helpers for the stamp tests.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { PDFDocument } from 'pdf-lib';
import { inTempDir } from './pdf_tools.ts';

/** Runs fn with the process's local time zone set to `zone` (Node re-reads TZ when it changes). */
export function withTimeZone<T>(zone: string, fn: () => T): T {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    return fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

export interface ShownWord {
  text: string;
  /** Box on the page as displayed (rotation applied), y downwards from the top. */
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

/**
 * Saves the document, checks it with qpdf and returns the words poppler's pdftotext finds
 * on each page, in display coordinates.
 */
export async function shownWords(pdf: PDFDocument): Promise<ShownWord[][]> {
  return shownWordsOf(await pdf.save({ useObjectStreams: false }));
}

/** The same for the bytes of a PDF. */
export function shownWordsOf(bytes: Uint8Array): ShownWord[][] {
  const html = inTemporaryFolder((dir) => {
    const file = join(dir, 'stamps.pdf');
    writeFileSync(file, bytes);
    qpdfCheck(file);
    return execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
  });
  return html
    .split('<page ')
    .slice(1)
    .map((page) =>
      [...page.matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g)].map((m) => ({
        text: m[5]!.replaceAll('&apos;', "'"),
        xMin: Number(m[1]),
        yMin: Number(m[2]),
        xMax: Number(m[3]),
        yMax: Number(m[4]),
      })),
    );
}

/** Runs `qpdf --check` on a file, or on bytes written to a temporary one; throws on a fault. */
export function qpdfCheck(file: string | Uint8Array): void {
  if (typeof file === 'string') {
    execFileSync('qpdf', ['--check', file]);
    return;
  }
  inTemporaryFolder((dir) => {
    writeFileSync(join(dir, 'checked.pdf'), file);
    qpdfCheck(join(dir, 'checked.pdf'));
  });
}

/** Runs fn with a new temporary folder that is removed afterwards. */
export const inTemporaryFolder = inTempDir;
