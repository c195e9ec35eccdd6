// The canvas drawing in a real browser engine: Debian's Chromium, driven headless.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import type { DrawRequest, StampProbe } from './test_page/stamp_canvas_fixtures.ts';

declare global {
  interface Window {
    stampProbe: StampProbe;
  }
}

const here = dirname(fileURLToPath(import.meta.url));
const pixelRatio = 2;
let browser: BrowserContext;
let page: Page;
let profile: string;

before(async () => {
  const bundle = await build({
    entryPoints: [join(here, 'test_page', 'stamp_canvas_fixtures.ts')],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
  });
  profile = mkdtempSync(join(tmpdir(), 'stamp-chromium-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    deviceScaleFactor: pixelRatio,
  });
  page = browser.pages()[0] ?? (await browser.newPage());
  await page.setContent('<!doctype html><body style="margin:0"></body>');
  await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
});

after(async () => {
  await browser?.close();
  rmSync(profile, { recursive: true, force: true });
});

const draw = (request: DrawRequest) => page.evaluate((r) => window.stampProbe.draw(r), request);

describe('drawStamp', () => {
  it('draws the shared layout at the zoom and pixel ratio', async () => {
    const scale = 1.5;
    const r = await draw({ w: 220 * scale, h: 66 * scale, scale, name: 'ANA GARCÍA LÓPEZ', vertical: false });
    assert.equal(r.error, null);
    assert.deepEqual([r.width, r.height], [660, 198]);
    const k = pixelRatio * scale;
    const expected = r.lines!.map((l) => ({
      text: l.text,
      font: `${l.size}px Helvetica, Arial, sans-serif`,
      fill: '#000000',
      m: [k, 0, 0, k, k * l.x, pixelRatio * 66 * scale - k * l.y],
    }));
    assert.equal(r.filled.length, expected.length);
    r.filled.forEach((f, i) => {
      const e = expected[i]!;
      assert.deepEqual([f.text, f.fill], [e.text, e.fill]);
      // The browser may write the size with fewer digits.
      assert.match(f.font, /px Helvetica, Arial, sans-serif$/);
      assert.ok(Math.abs(parseFloat(f.font) - parseFloat(e.font)) < 1e-4, `${f.font} vs ${e.font}`);
      // The canvas keeps its transform in single precision.
      f.m.forEach((v, j) => assert.ok(Math.abs(v - e.m[j]!) < 1e-3, `${f.text}: ${f.m} vs ${e.m}`));
    });
    // Where lines break depends on the engine's Helvetica; the words and their order do not.
    const shown = r.filled.map((f) => f.text).join(' ');
    assert.ok(shown.startsWith('ANA GARCÍA LÓPEZ Firmado digitalmente por ANA GARCÍA LÓPEZ Fecha: 2026.03.05 '), shown);
    // The grey border on the left edge, and the light blue mark.
    assert.deepEqual(r.edge.slice(0, 3).map((c) => Math.round(c)), [179, 179, 179]);
    assert.ok(r.markBlue > 100, `${r.markBlue} mark pixels`);
  });

  it('turns a vertical stamp so that its text reads upwards', async () => {
    const r = await draw({ w: 66, h: 220, scale: 1, name: 'ANA GARCÍA LÓPEZ', vertical: true });
    assert.equal(r.error, null);
    assert.deepEqual([r.width, r.height], [132, 440]);
    assert.equal(r.filled.length, r.lines!.length);
    for (const f of r.filled) {
      // The text's x axis points up the screen (device y decreasing).
      assert.ok(Math.abs(f.m[0]!) < 1e-9 && f.m[1]! < 0, `${f.text}: ${f.m}`);
    }
  });

  it('draws letters that the PDF font cannot encode', async () => {
    const r = await draw({ w: 220, h: 66, scale: 1, name: 'ŐRI Борис', vertical: false });
    assert.equal(r.error, null);
    assert.ok(r.filled.some((f) => f.text.includes('Борис')));
  });

  it('reports a box too small for the text and leaves the canvas sized and empty', async () => {
    const r = await draw({ w: 80, h: 24, scale: 1, name: 'M'.repeat(30), vertical: false });
    assert.deepEqual(r.error, {
      name: 'StampColumnError',
      message: 'a 37.1 x 20.2 pt column is too small for the signature text',
    });
    assert.deepEqual([r.width, r.height, r.inked, r.filled.length], [160, 48, 0, 0]);
  });

  it('leaves a sized, empty canvas without a stamp text', async () => {
    const r = await draw({ w: 100.25, h: 30.25, scale: 1, name: null, vertical: false });
    assert.deepEqual([r.error, r.width, r.height, r.inked], [null, 201, 61, 0]);
  });
});

describe('drawPreview', () => {
  it('draws a 220 x 66 stamp as wide as the canvas is laid out', async () => {
    const r = await page.evaluate(() => window.stampProbe.preview(330));
    assert.deepEqual({ ...r, lines: r.lines >= 4 }, {
      error: null,
      aspectRatio: '220 / 66',
      size: [660, 198],
      cssHeight: 99,
      lines: true,
    });
  });

  it('leaves a canvas that is not laid out untouched', async () => {
    const r = await page.evaluate(() => window.stampProbe.preview(null));
    assert.deepEqual([r.error, r.size, r.lines], [null, [300, 150], 0]);
  });
});

describe('measureCanvasText', () => {
  it('gives the width at size 1 in the stamp font', async () => {
    for (const text of ['Firmado digitalmente por', "Fecha: 2026.03.05 09:07:03 +01'00'", '']) {
      const m = await page.evaluate((t) => window.stampProbe.measure(t), text);
      assert.ok(Math.abs(m.stamp - m.at10px) <= 0.01 * m.stamp, `${text}: ${m.stamp} vs ${m.at10px}`);
      assert.ok(text === '' ? m.stamp === 0 : m.stamp > 0.4 * text.length);
    }
  });
});
