// Knowing which loaded objects a signing changed without serialising every one of them: a
// watched object (with the dictionaries and arrays written inside it) calls its `touched`
// hook before the first change made through pdf-lib's own methods, while it still holds
// what was loaded. pdf-lib changes dictionaries and arrays only through these methods
// (set and delete; push, insert, remove and set), so an object whose hook was never called
// holds exactly what was loaded.

import { PDFArray, PDFDict, PDFObject, PDFRawStream } from 'pdf-lib';

type Container = PDFDict | PDFArray;
// Set only on watched dictionaries and arrays; every other one (all the objects a large
// array holds while it is parsed) pays one missing-property read per change.
const HOOK = Symbol('before its first change');
type Hooked = { [HOOK]?: () => void };

// pdf-lib's own methods, called with their fixed arguments after the hook.
const dict = PDFDict.prototype as unknown as Record<'set' | 'delete', (this: PDFDict, ...args: unknown[]) => unknown>;
const array = PDFArray.prototype as unknown as Record<'push' | 'insert' | 'remove' | 'set', (this: PDFArray, ...args: unknown[]) => unknown>;
const { set: dictSet, delete: dictDelete } = dict;
const { push, insert, remove, set: arraySet } = array;
dict.set = function set(key, value) {
  (this as unknown as Hooked)[HOOK]?.();
  return dictSet.call(this, key, value);
};
dict.delete = function del(key) {
  (this as unknown as Hooked)[HOOK]?.();
  return dictDelete.call(this, key);
};
array.push = function pushing(object) {
  (this as unknown as Hooked)[HOOK]?.();
  return push.call(this, object);
};
array.insert = function inserting(index, object) {
  (this as unknown as Hooked)[HOOK]?.();
  return insert.call(this, index, object);
};
array.remove = function removing(index) {
  (this as unknown as Hooked)[HOOK]?.();
  return remove.call(this, index);
};
array.set = function setting(index, object) {
  (this as unknown as Hooked)[HOOK]?.();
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
  const pending: PDFObject[] = [object instanceof PDFRawStream ? object.dict : object];
  while (pending.length > 0) {
    const next = pending.pop() as Container;
    if (!(next instanceof PDFDict) && !(next instanceof PDFArray)) continue;
    (next as unknown as Hooked)[HOOK] = hook;
    if (next instanceof PDFDict) for (const value of (next as unknown as { dict: Map<unknown, PDFObject> }).dict.values()) pending.push(value);
    else for (let i = 0; i < next.size(); i++) pending.push(next.get(i));
  }
}
