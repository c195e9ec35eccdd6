// pdf-lib as the signing core uses it: its replaced methods (replacements.ts, standard_font_metrics.ts) put in place
// once, by the worker at its start and by whatever else runs the core in-process (tests,
// benches), never by importing a module. The core's entry points refuse to run before.

import { keepReferencesByNumber, noteContainerChanges, replaceStreamCopy, shareSmallNumbers } from './replacements.ts';
import { loadHelveticaInOneCall } from './standard_font_metrics.ts';

let fenced = false;

/** Puts this program's replacements of pdf-lib's methods in place; later calls do nothing. */
export function fencePdfLib(): void {
  if (fenced) return;
  replaceStreamCopy();
  shareSmallNumbers();
  keepReferencesByNumber();
  noteContainerChanges();
  loadHelveticaInOneCall();
  fenced = true;
}

/** Thrown when the signing core runs on pdf-lib as shipped: a fault of the program that started it. */
export class PdfLibNotFencedError extends Error {
  constructor() {
    super('the signing core ran before pdf-lib was fenced: call fencePdfLib() once before using it');
    this.name = 'PdfLibNotFencedError';
  }
}

/** Throws unless `fencePdfLib` has run. */
export function requirePdfLibFence(): void {
  if (!fenced) throw new PdfLibNotFencedError();
}
