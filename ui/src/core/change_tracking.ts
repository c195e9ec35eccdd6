// Knowing which loaded objects a signing changed without serialising every one of them: a
// watched object (with the dictionaries and arrays written inside it) calls its `touched`
// hook before the first change made through pdf-lib's own methods, while it still holds
// what was loaded; and while a recording runs, every dictionary and array changed is noted.
// pdf-lib changes dictionaries and arrays only through these methods (set and delete;
// push, insert, remove and set), so an object whose hook was never called, or that no
// recording noted, holds exactly what it held before.

import { PDFArray, PDFDict, PDFObject, PDFRawStream } from 'pdf-lib';
import { forEachHeld } from './pdf_internals.ts';

type Container = PDFDict | PDFArray;
// Set only on watched dictionaries and arrays; every other one (all the objects a large
// array holds while it is parsed) pays one missing-property read per change.
const HOOK = Symbol('before its first change');
type Hooked = { [HOOK]?: () => void };

// The recordings running now, usually none: a parse pushes every element of every array
// through these methods, so the common case costs one size check.
const recordings = new Set<Set<Container>>();
function beforeChange(target: Container): void {
  (target as unknown as Hooked)[HOOK]?.();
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

/**
 * Calls `touched` once, before the first change to `object` or to a dictionary or array
 * written inside it (references are not followed: what they name is an object of its own).
 */
export function watchObject(object: PDFObject, touched: () => void): void {
  let called = false;
  const hook = () => {
    if (called) return;
    called = true;
    touched();
  };
  const pending: Container[] = [];
  const keep = (value: PDFObject) => {
    if (value instanceof PDFDict || value instanceof PDFArray) pending.push(value);
  };
  keep(object instanceof PDFRawStream ? object.dict : object);
  while (pending.length > 0) {
    const next = pending.pop()!;
    (next as unknown as Hooked)[HOOK] = hook;
    forEachHeld(next, keep);
  }
}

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
