// Helpers for the stamp tests.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { PDFDocument } from 'pdf-lib';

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
  const dir = mkdtempSync(join(tmpdir(), 'stamp-'));
  try {
    const file = join(dir, 'stamps.pdf');
    writeFileSync(file, await pdf.save({ useObjectStreams: false }));
    execFileSync('qpdf', ['--check', file]);
    const html = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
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
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
