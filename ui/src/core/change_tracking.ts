// Knowing which loaded objects a signing changed without serialising every one of them: a
// watched object (with the dictionaries and arrays written inside it) calls its `touched`
// hook before the first change made through pdf-lib's own methods, while it still holds
// what was loaded. pdf-lib changes dictionaries and arrays only through these methods
// (set and delete; push, insert, remove and set), so an object whose hook was never called
// holds exactly what was loaded.

import { PDFArray, PDFDict, PDFObject, PDFRawStream } from 'pdf-lib';

type Container = PDFDict | PDFArray;
const hooks = new WeakMap<object, () => void>();

function wrap(prototype: object, names: string[]): void {
  const methods = prototype as Record<string, (...args: unknown[]) => unknown>;
  for (const name of names) {
    const original = methods[name]!;
    methods[name] = function changing(this: object, ...args: unknown[]) {
      hooks.get(this)?.();
      return original.apply(this, args);
    };
  }
}
wrap(PDFDict.prototype, ['set', 'delete']);
wrap(PDFArray.prototype, ['push', 'insert', 'remove', 'set']);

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
    hooks.set(next, hook);
    if (next instanceof PDFDict) for (const value of (next as unknown as { dict: Map<unknown, PDFObject> }).dict.values()) pending.push(value);
    else for (let i = 0; i < next.size(); i++) pending.push(next.get(i));
  }
}
