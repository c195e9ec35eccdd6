// Knowing which loaded objects a signing changed without serialising every one of them:
// while a recording runs, every dictionary and array changed is noted. pdf-lib changes
// dictionaries and arrays only through these methods (set and delete; push, insert, remove
// and set), so an object holding none that a recording noted holds exactly what it held
// before. The core's own parser builds what it reads without them, so a reading during a
// recording notes nothing.

import { PDFArray, PDFDict, PDFObject, PDFStream } from 'pdf-lib';
import { elementsOf, entriesOf } from './pdf_internals.ts';

type Container = PDFDict | PDFArray;

// The recordings running now, usually none: pdf-lib's own parser pushes every element of
// every array through these methods, so the common case costs one size check.
const recordings = new Set<Set<Container>>();
function beforeChange(target: Container): void {
  if (recordings.size !== 0) for (const changed of recordings) changed.add(target);
}

// pdf-lib's own methods, called with their fixed arguments after the hook.
const dict = PDFDict.prototype as unknown as Record<'set' | 'delete', (this: PDFDict, ...args: unknown[]) => unknown>;
const array = PDFArray.prototype as unknown as Record<'push' | 'insert' | 'remove' | 'set', (this: PDFArray, ...args: unknown[]) => unknown>;
const { set: dictSet, delete: dictDelete } = dict;
const { push, insert, remove, set: arraySet } = array;
dict.set = function set(key, value) {
  beforeChange(this);
  return dictSet.call(this, key, value);
};
dict.delete = function del(key) {
  beforeChange(this);
  return dictDelete.call(this, key);
};
array.push = function pushing(object) {
  beforeChange(this);
  return push.call(this, object);
};
array.insert = function inserting(index, object) {
  beforeChange(this);
  return insert.call(this, index, object);
};
array.remove = function removing(index) {
  beforeChange(this);
  return remove.call(this, index);
};
array.set = function setting(index, object) {
  beforeChange(this);
  return arraySet.call(this, index, object);
};

/** A recording of the dictionaries and arrays changed while it runs. */
export interface ChangeRecording {
  /** Every dictionary and array changed since the recording began, in whichever PDF. */
  readonly changed: ReadonlySet<Container>;
  /** Ends the recording; `changed` stays as it is. */
  stop(): void;
}

/** Starts noting every dictionary and array changed through pdf-lib's methods. */
export function recordChanges(): ChangeRecording {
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
      for (const value of entriesOf(next).values()) if (value instanceof PDFDict || value instanceof PDFArray) pending.push(value);
    }
  }
  return false;
}
