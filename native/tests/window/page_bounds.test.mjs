// What one page may cost the view, in the program's real window: a page of a few megabytes
// whose image or content stream decodes to gigabytes is drawn without them, while a 600 dpi
// A3 scan is decoded at full size.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from '../../../shell/tests/window/driver.mjs';
import { a3ScanPdf, hugeContentPdf, hugeImagePdf } from './pdf_fixtures.mjs';

const binary = process.env.ZARTO_APP;
let page;
before(async () => {
  page = await startSession(binary, { env: { ZARTO_PDF_NO_STATS: '1', LANGUAGE: 'en' } });
  await page.waitForPage();
  await page.execAsync('const done = arguments[0]; window.zartoTest.started.then(() => done(true));');
});
after(() => page?.close());

/** Runs `call` (an expression of window.zartoTest taking `bytes`) on the PDF's bytes. */
const withBytes = (pdf, call) =>
  page.execAsync(
    `const [b64, done] = arguments;
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  window.zartoTest.${call}.then(done, (e) => done({ error: String(e) }));`,
    pdf.toString('base64'),
  );

/** Pixels of the blue square that every fixture draws beside its heavy part. */
const bluePixels = () =>
  page.exec(`const c = document.querySelector('#pages .page > canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] < 60 && d[i + 1] < 60 && d[i + 2] > 200) n++;
  return n;`);

const cases = [
  // [name, document, its images as the view decodes them; null: not looked at]
  ['a 30,000 x 30,000 image', hugeImagePdf(), []],
  ['a content stream of 1 GiB', hugeContentPdf(), null],
  ['a 600 dpi A3 scan', a3ScanPdf(), [{ width: 7016, height: 9921, decodedWidth: 7016, decodedHeight: 9921 }]],
];
for (const [name, pdf, images] of cases) {
  it(`shows a page with ${name}`, { timeout: 240_000 }, async () => {
    assert.equal(await withBytes(pdf, 'showBytes(bytes)'), null);
    const sheet = await page.exec(`return window.zartoTest.paneState().sheets[0]`);
    assert.ok(sheet.painted, 'the page is painted');
    assert.ok((await bluePixels()) > 0, 'the square drawn beside it');
    if (images) assert.deepEqual(await withBytes(pdf, 'decodedImages(bytes)'), images);
  });
}
