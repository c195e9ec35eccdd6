// Knowing which loaded objects a signing changed without serialising every one of them:
// while a recording runs, every dictionary and array changed is noted. pdf-lib changes
// dictionaries and arrays only through these methods (set and delete; push, insert, remove
// and set), so an object holding none that a recording noted holds exactly what it held
// before. The core's own parser builds what it reads without them, so a reading during a
// recording notes nothing.

import { PDFArray, PDFDict } from 'pdf-lib';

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
