import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Font, FontNames } from '@pdf-lib/standard-fonts';
import helveticaMetrics from '@pdf-lib/standard-fonts/es/Helvetica.compressed.json';
import { decompressJson } from '@pdf-lib/standard-fonts/lib/utils.js';
import { StandardFontEmbedder } from 'pdf-lib';
import { metricsText } from './standard_font_metrics.ts';

test("Helvetica's metrics decode to the font package's own text, and pdf-lib measures with them", () => {
  assert.equal(metricsText(helveticaMetrics), decompressJson(helveticaMetrics));
  const embedder = StandardFontEmbedder.for(FontNames.Helvetica);
  assert.equal(embedder.font, Font.load(FontNames.Helvetica));
  // Helvetica's metrics: A and V are 667 wide, and the pair A V is kerned by -70.
  assert.equal(embedder.widthOfTextAtSize('A', 1000), 667);
  assert.equal(embedder.widthOfTextAtSize('AV', 1000), 1264);
  assert.equal(Font.load(FontNames.Courier).getWidthOfGlyph('A'), 600);
});
