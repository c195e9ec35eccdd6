import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { Font, FontNames } from '@pdf-lib/standard-fonts';
import { PDFArray, PDFContext, PDFDict, PDFName, PDFNumber, PDFRawStream, PDFRef, PDFStream } from 'pdf-lib';
import { recordChanges } from '../change_tracking.ts';
import { countSignatures, loadForViewing, signPdf } from '../sign_pdf.ts';
import { classicPdf } from '../testdata/pdf_fixtures.ts';
import { PdfLibNotFencedError, fencePdfLib } from './fence.ts';

// Taken before anything is fenced: what the replacements must reproduce or wrap.
const shipped = {
  streamCopy: PDFStream.prototype.copyBytesInto,
  numberOf: PDFNumber.of,
  refOf: PDFRef.of,
  dictSet: PDFDict.prototype.set,
  arrayPush: PDFArray.prototype.push,
  fontLoad: Font.load,
};

describe('pdf-lib fenced', () => {
  test('pdf-lib is the version whose pieces are replaced, and they keep their shape', () => {
    const pdfLib = JSON.parse(
      readFileSync(new URL('../../../node_modules/pdf-lib/package.json', import.meta.url), 'utf8'),
    ) as { version: string };
    assert.equal(pdfLib.version, '1.17.1');
    const shapes: [string, unknown, number][] = [
      ['PDFStream.copyBytesInto', PDFStream.prototype.copyBytesInto, 2],
      ['PDFNumber.of', PDFNumber.of, 1],
      ['PDFRef.of', PDFRef.of, 2],
      ['PDFDict.set', PDFDict.prototype.set, 2],
      ['PDFDict.delete', PDFDict.prototype.delete, 1],
      ['PDFArray.push', PDFArray.prototype.push, 1],
      ['PDFArray.insert', PDFArray.prototype.insert, 2],
      ['PDFArray.remove', PDFArray.prototype.remove, 1],
      ['PDFArray.set', PDFArray.prototype.set, 2],
      ['Font.load', Font.load, 1],
    ];
    for (const [name, method, arity] of shapes) {
      assert.equal(typeof method, 'function', name);
      assert.equal((method as (...args: unknown[]) => unknown).length, arity, name);
    }
    const ref = PDFRef.of(3, 1);
    assert.deepEqual([ref.objectNumber, ref.generationNumber, ref.tag], [3, 1, '3 1 R']);
    for (const name of ['updateDict', 'getContents'] as const)
      assert.equal(typeof PDFStream.prototype[name], 'function', name);
  });

  test('the entry points refuse to run before the fence, and importing changed nothing', async () => {
    const signer = { certificates: [new Uint8Array(1)], sign: async () => new Uint8Array(0) };
    for (const run of [
      () => loadForViewing(classicPdf()),
      () => countSignatures(classicPdf()),
      () => signPdf(classicPdf(), signer),
    ]) {
      await assert.rejects(run, PdfLibNotFencedError);
    }
    assert.throws(() => recordChanges(), PdfLibNotFencedError);
    assert.equal(PDFStream.prototype.copyBytesInto, shipped.streamCopy);
    assert.equal(PDFNumber.of, shipped.numberOf);
    assert.equal(PDFRef.of, shipped.refOf);
    assert.equal(PDFDict.prototype.set, shipped.dictSet);
    assert.equal(Font.load, shipped.fontLoad);
  });

  test('fencing twice is fencing once, and the replacements give what pdf-lib gave', () => {
    fencePdfLib();
    const once = {
      numberOf: PDFNumber.of,
      refOf: PDFRef.of,
      dictSet: PDFDict.prototype.set,
      arrayPush: PDFArray.prototype.push,
    };
    fencePdfLib();
    assert.deepEqual(
      { numberOf: PDFNumber.of, refOf: PDFRef.of, dictSet: PDFDict.prototype.set, arrayPush: PDFArray.prototype.push },
      once,
    );
    assert.notEqual(once.dictSet, shipped.dictSet);

    assert.equal(PDFRef.of(7), PDFRef.of(7, 0));
    assert.equal(PDFRef.of(7).tag, '7 0 R');
    assert.equal(PDFRef.of(7, 2), PDFRef.of(7, 2));
    assert.equal(PDFNumber.of(12), PDFNumber.of(12));
    assert.equal(PDFNumber.of(1.5).asNumber(), 1.5);
    const [helvetica, shippedHelvetica] = [Font.load(FontNames.Helvetica), shipped.fontLoad(FontNames.Helvetica)];
    assert.deepEqual(
      ['A', 'W', 'y'].map((glyph) => helvetica.getWidthOfGlyph(glyph)),
      ['A', 'W', 'y'].map((glyph) => shippedHelvetica.getWidthOfGlyph(glyph)),
    );

    const context = PDFContext.create();
    const stream = PDFRawStream.of(context.obj({ Length: 3 }) as PDFDict, new Uint8Array([1, 2, 3]));
    const [ours, theirs] = [new Uint8Array(stream.sizeInBytes()), new Uint8Array(stream.sizeInBytes())];
    assert.equal(stream.copyBytesInto(ours, 0), shipped.streamCopy.call(stream, theirs, 0));
    assert.deepEqual(ours, theirs);

    const recording = recordChanges();
    const dict = context.obj({});
    const array = context.obj([]);
    dict.set(PDFName.of('A'), array);
    array.push(PDFNumber.of(1));
    recording.stop();
    assert.deepEqual([...recording.changed], [dict, array]);
  });
});
