import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Font, FontNames } from '@pdf-lib/standard-fonts';
import helveticaMetrics from '@pdf-lib/standard-fonts/es/Helvetica.compressed.json';
import { decompressJson } from '@pdf-lib/standard-fonts/lib/utils.js';
import { StandardFontEmbedder } from 'pdf-lib';
import { metricsText } from './pdf_lib_fence/standard_font_metrics.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

test("Helvetica's metrics decode to the font package's own text, and pdf-lib measures with them", () => {
  assert.equal(metricsText(helveticaMetrics), decompressJson(helveticaMetrics));
  const embedder = StandardFontEmbedder.for(FontNames.Helvetica);
  assert.equal(embedder.font, Font.load(FontNames.Helvetica));
  // Helvetica's metrics: A and V are 667 wide, and the pair A V is kerned by -70.
  assert.equal(embedder.widthOfTextAtSize('A', 1000), 667);
  assert.equal(embedder.widthOfTextAtSize('AV', 1000), 1264);
  assert.equal(Font.load(FontNames.Courier).getWidthOfGlyph('A'), 600);
});

test("Helvetica's kerning is the font package's for every pair of its glyphs", () => {
  const own = JSON.parse(decompressJson(helveticaMetrics)) as {
    CharMetrics: { N: string }[];
    KernPairs: [string, string, number][];
  };
  const amounts = new Map(own.KernPairs.map(([left, right, width]) => [`${left} ${right}`, width]));
  const font = Font.load(FontNames.Helvetica);
  const names = own.CharMetrics.map((metric) => metric.N);
  for (const left of names) {
    for (const right of names)
      assert.equal(font.getXAxisKerningForPair(left, right), amounts.get(`${left} ${right}`), `${left} ${right}`);
  }
  assert.equal(font.getXAxisKerningForPair('nosuchglyph', 'A'), undefined);
  assert.deepEqual(font.KernPairs, own.KernPairs);
  const { KernPairXAmounts } = font as unknown as { KernPairXAmounts: Record<string, Record<string, number>> };
  assert.deepEqual(
    KernPairXAmounts.A,
    Object.fromEntries(own.KernPairs.filter(([left]) => left === 'A').map(([, r, w]) => [r, w])),
  );
});
