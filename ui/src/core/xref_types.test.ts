import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { XrefEntries, type XrefEntry } from './xref_types.ts';

describe('XrefEntries', () => {
  // The same steps on a plain map and on the typed entries leave the same entries, in the
  // same order: near numbers, numbers far beyond the others, and numbers no array holds,
  // with room made ahead in the arrays at random.
  test('holds what a map holds after any sequence of sets, deletes and merges', () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed % n;
    };
    const numbers = [...Array.from({ length: 40 }, (_, i) => i), 3000, 4100, 6000, 1e6, 2 ** 40, 2 ** 53 + 2, 0.5, -1];
    const entryOf = (): XrefEntry =>
      [
        { type: 'offset', offset: random(1e9) * 7, generation: random(3) } as const,
        { type: 'stream', stream: random(50), index: random(2 ** 31) * 3 } as const,
        { type: 'free' } as const,
      ][random(3)]!;
    for (let round = 0; round < 20; round++) {
      const map = new Map<number, XrefEntry>();
      const typed = new XrefEntries();
      for (let step = 0; step < 300; step++) {
        const number = numbers[random(numbers.length)]!;
        // Room made ahead, as a cross-reference stream makes it, changes nothing held.
        if (random(10) === 0) typed.reserve(numbers[random(numbers.length)]! + random(3000), random(3000));
        const choice = random(10);
        if (choice < 6) {
          const entry = entryOf();
          map.set(number, entry);
          if (entry.type === 'offset') typed.setOffset(number, entry.offset, entry.generation);
          else typed.set(number, entry);
        } else if (choice < 9) {
          assert.equal(typed.delete(number), map.delete(number));
        } else {
          const older = new XrefEntries();
          for (let i = 0; i < 20; i++) older.set(numbers[random(numbers.length)]!, entryOf());
          for (const [n, entry] of older) if (!map.has(n)) map.set(n, entry);
          typed.addMissing(older);
        }
        assert.equal(typed.size, map.size);
      }
      assert.deepEqual([...typed], [...map]);
      assert.deepEqual([...typed.numbers()], [...map.keys()]);
      for (const number of [...numbers, 41, 4999, 0.25]) {
        const entry = map.get(number);
        assert.deepEqual(typed.get(number), entry);
        assert.equal(typed.typeOf(number), entry?.type);
        if (entry?.type === 'offset')
          assert.deepEqual(
            [typed.offsetOrStream(number), typed.generationOrIndex(number)],
            [entry.offset, entry.generation],
          );
        if (entry?.type === 'stream')
          assert.deepEqual(
            [typed.offsetOrStream(number), typed.generationOrIndex(number)],
            [entry.stream, entry.index],
          );
      }
    }
  });
});
