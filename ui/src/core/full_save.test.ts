import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { PDFDocument, PDFName, PDFRawStream } from 'pdf-lib';
import { fullSaveOptions, keepNewestGenerations, saveInFull } from './full_save.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { reusedObjectNumberPdf } from './testdata/full_save_fixtures.ts';
import { inTemporaryFolder } from './testdata/stamp_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

/** qpdf's verdict: its exit status (0 clean, 3 warnings, 2 errors) and what it said. */
function qpdfVerdict(bytes: Uint8Array) {
  return inTemporaryFolder((dir) => {
    writeFileSync(join(dir, 'saved.pdf'), bytes);
    const r = spawnSync('qpdf', ['--check', join(dir, 'saved.pdf')], { encoding: 'utf8' });
    return { status: r.status, said: r.stdout + r.stderr };
  });
}

describe('saveInFull', () => {
  it('writes a file whose update reused an object number with a correct table', async () => {
    const input = reusedObjectNumberPdf();
    assert.equal(qpdfVerdict(input).status, 0);

    // pdf-lib alone loads both generations and misnumbers the table.
    const plain = await PDFDocument.load(input, { updateMetadata: false });
    assert.equal(qpdfVerdict(await plain.save(fullSaveOptions)).status, 3);

    const pdf = await loadPdfDocument(input);
    const saved = await saveInFull(pdf);
    const verdict = qpdfVerdict(saved);
    assert.equal(verdict.status, 0, verdict.said);
    const reloaded = await PDFDocument.load(saved);
    const contents = reloaded.getPage(0).node.lookup(PDFName.of('Contents'));
    assert.ok(contents instanceof PDFRawStream);
    assert.equal(new TextDecoder().decode(contents.contents), '0 0 m 99 99 l S');
  });

  it('removes only the older generations', async () => {
    const pdf = await loadPdfDocument(reusedObjectNumberPdf());
    const removed = keepNewestGenerations(pdf).map(String);
    assert.deepEqual(removed, ['4 0 R']);
    assert.deepEqual(keepNewestGenerations(pdf), []);
  });

  it('writes the same bytes as pdf-lib’s default pace', async () => {
    const source = await PDFDocument.create();
    for (let i = 0; i < 120; i++) source.addPage().drawText(`page ${i}`);
    const bytes = await source.save({ useObjectStreams: false });
    const slow = await (
      await PDFDocument.load(bytes, { updateMetadata: false })
    ).save({
      useObjectStreams: false,
      updateFieldAppearances: false,
    });
    const fast = await saveInFull(await loadPdfDocument(bytes));
    assert.deepEqual(fast, slow);
  });
});
