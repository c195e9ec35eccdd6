import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PDFContext, PDFDict } from 'pdf-lib';
import { undoPngPredictor } from './png_predictor.ts';
import { pngEncode } from './testdata/pdf_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

test('undoes every PNG filter, alone and mixed, for rows of every width', () => {
  const context = PDFContext.create();
  let seed = 11;
  // The high byte of a linear congruential generator: its low bits repeat in short cycles.
  const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  for (const columns of [1, 2, 3, 5, 7, 20]) {
    // Random bytes wrap around in every filter; rows of one value are ties for Paeth.
    const rows = Array.from({ length: 40 }, (_, r) =>
      Array.from({ length: columns }, () => (r % 4 === 3 ? 200 : random())),
    );
    for (const filters of [[0], [1], [2], [3], [4], [4, 3, 2, 1, 0], [2, 4, 1, 4, 3]]) {
      const dict = context.obj({ DecodeParms: { Predictor: 12, Columns: columns } }) as unknown as PDFDict;
      const undone = undoPngPredictor(pngEncode(rows, filters), dict, columns, 0);
      assert.deepEqual(undone, Uint8Array.from(rows.flat()), `filters ${filters} over ${columns} columns`);
    }
  }
});
