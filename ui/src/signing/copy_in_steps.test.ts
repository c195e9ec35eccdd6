// The stepwise copy: the same bytes, at every length around the step, and the thread given
// back between steps.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { copyInSteps } from './copy_in_steps.ts';

describe('copy in steps', () => {
  it('copies every length around the step exactly, into its own buffer', async () => {
    for (const length of [0, 1, 7, 8, 9, 16, 17, 100]) {
      const source = Uint8Array.from({ length }, (_, i) => (i * 37 + 11) & 0xff);
      const copy = await copyInSteps(source, 8);
      assert.deepEqual(copy, source, `length ${length}`);
      assert.notEqual(copy.buffer, source.buffer);
    }
  });

  it('lets waiting work run between its steps', async () => {
    const source = new Uint8Array(64);
    let ranBetween = false;
    setTimeout(() => (ranBetween = true), 0);
    const copying = copyInSteps(source, 16).then(() => ranBetween);
    assert.equal(await copying, true);
  });
});
