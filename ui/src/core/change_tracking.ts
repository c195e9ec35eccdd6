// Knowing which loaded objects a signing changed without serialising every one of them:
// while a recording runs, every dictionary and array changed is noted. pdf-lib changes
// dictionaries and arrays only through these methods (set and delete; push, insert, remove
// and set, hooked in pdf_lib_fence/replacements.ts), so an object holding none that a
// recording noted holds exactly what it held before. The core's own parser builds what it
// reads without them, so a reading during a recording notes nothing.

import { PDFArray, PDFDict, PDFObject, PDFStream } from 'pdf-lib';
import { requirePdfLibFence } from './pdf_lib_fence/fence.ts';
import { elementsOf, entriesOf } from './pdf_lib_fence/pdf_internals.ts';
import { recordings } from './pdf_lib_fence/replacements.ts';

type Container = PDFDict | PDFArray;

/** A recording of the dictionaries and arrays changed while it runs. */
export interface ChangeRecording {
  /** Every dictionary and array changed since the recording began, in whichever PDF. */
  readonly changed: ReadonlySet<Container>;
  /** Ends the recording; `changed` stays as it is. */
  stop(): void;
}

/** Starts noting every dictionary and array changed through pdf-lib's methods. */
export function recordChanges(): ChangeRecording {
  requirePdfLibFence();
  const changed = new Set<Container>();
  recordings.add(changed);
  return { changed, stop: () => recordings.delete(changed) };
}

// The containers still to visit: one stack for every search, so that a search over each of a
// long document's objects makes no arrays per object.
const pending: Container[] = [];

/**
 * True when `object` holds a dictionary or array in `changed`: as itself, as a stream's
 * dictionary, or written inside it (references are not followed).
 */
export function holdsChange(object: PDFObject | undefined, changed: ReadonlySet<Container>): boolean {
  const top = object instanceof PDFStream ? object.dict : object;
  if (changed.size === 0 || !(top instanceof PDFDict || top instanceof PDFArray)) return false;
  pending.length = 0;
  pending.push(top);
  while (pending.length > 0) {
    const next = pending.pop()!;
    if (changed.has(next)) {
      pending.length = 0;
      return true;
    }
    // Written out for each kind: one array can hold millions of numbers, and a callback
    // per value cost more than the search.
    if (next instanceof PDFArray) {
      const elements = elementsOf(next);
      for (let j = 0; j < elements.length; j++) {
        const value = elements[j];
        if (value instanceof PDFDict || value instanceof PDFArray) pending.push(value);
      }
    } else {
      for (const value of entriesOf(next).values())
        if (value instanceof PDFDict || value instanceof PDFArray) pending.push(value);
    }
  }
  return false;
}
