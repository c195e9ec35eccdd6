// The signing core runs without a page: it imports nothing from outside core/ (the page,
// the bridge) and touches no DOM, so it can be exercised on PDF files alone.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const core = dirname(fileURLToPath(import.meta.url));

test('the signing core imports nothing of the page and touches no DOM', () => {
  const sources = readdirSync(core).filter((f) => f.endsWith('.ts') && !f.endsWith('.test.ts'));
  assert.ok(sources.length > 10);
  for (const file of sources) {
    const text = readFileSync(join(core, file), 'utf8');
    for (const [, from] of text.matchAll(/\bfrom\s+'([^']+)'/g)) {
      assert.ok(!from.startsWith('..'), `${file} imports ${from}`);
    }
    assert.doesNotMatch(text, /\b(document|window|navigator|localStorage)\s*\./, `${file} touches the page`);
  }
});
