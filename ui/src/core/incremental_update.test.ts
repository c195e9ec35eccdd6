import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFDict, PDFDocument, PDFName, PDFRef, PDFStream, PDFString } from 'pdf-lib';
import { bytesToText } from './bytes.ts';
import { IncrementalUpdateError } from './errors.ts';
import { checkStreamOffset, consecutiveRuns, takeSnapshot, writeIncrementalUpdate } from './incremental_update.ts';
import { openPdfFile } from './object_reader.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { checkLoadedObjects } from './structure_check.ts';
import { readCrossReferences } from './xref_reader.ts';
import { qpdfCheck } from './testdata/pdf_tools.ts';
import { FREE_HEAD, basicBuilder, classicPdf, objectStreamPdf, xrefStreamPdf } from './testdata/pdf_fixtures.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

/** Loads and checks `input`, lets `change` edit the model, and writes the update. */
async function update(input: Uint8Array, change: (doc: PDFDocument) => void): Promise<Uint8Array> {
  const doc = await loadPdfDocument(input);
  const snapshot = takeSnapshot(doc, checkLoadedObjects(input, doc));
  change(doc);
  await doc.flush();
  return writeIncrementalUpdate(input, doc, snapshot);
}

/** A signature-like change: a new dictionary linked from the catalog. */
function addMarker(doc: PDFDocument): PDFRef {
  const ref = doc.context.register(doc.context.obj({ Type: 'Marker', Text: PDFString.of('new') }));
  doc.catalog.set(PDFName.of('Marker'), ref);
  return ref;
}

describe('writeIncrementalUpdate', () => {
  test('appends exactly the changed objects and a classic table after a classic input', async () => {
    const input = classicPdf();
    const result = await update(input, addMarker);
    assert.deepEqual(result.subarray(0, input.length), input, 'the input is an unchanged prefix');
    const tail = bytesToText(result, input.length);
    const catalogAt = input.length + 1;
    const catalog = '1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n/Marker 5 0 R\n>>\nendobj\n';
    const markerAt = catalogAt + catalog.length;
    const marker = '5 0 obj\n<<\n/Type /Marker\n/Text (new)\n>>\nendobj\n';
    const tableAt = markerAt + marker.length;
    const prev = /startxref\n(\d+)/.exec(bytesToText(input))![1];
    assert.equal(
      tail,
      '\n' +
        catalog +
        marker +
        'xref\n1 1\n' +
        `${String(catalogAt).padStart(10, '0')} 00000 n\r\n` +
        '5 1\n' +
        `${String(markerAt).padStart(10, '0')} 00000 n\r\n` +
        `trailer\n<< /Size 6 /Root 1 0 R /Prev ${prev} >>\n` +
        `startxref\n${tableAt}\n%%EOF\n`,
    );
    assert.match(qpdfCheck(result), /No syntax or stream encoding errors/);
    const again = await loadPdfDocument(result);
    const info = checkLoadedObjects(result, again);
    assert.equal(info.offset, tableAt);
    assert.ok(again.context.lookup(PDFRef.of(5)) instanceof PDFDict);
  });

  test('writes a cross-reference stream after a stream input, listing itself last', async () => {
    const input = objectStreamPdf();
    // Object 2 lived in object stream 5; changed, it is written as a plain object.
    const result = await update(input, (doc) => {
      addMarker(doc);
      doc.context.lookup(PDFRef.of(2), PDFDict).set(PDFName.of('Changed'), PDFName.of('Yes'));
    });
    const text = bytesToText(result);
    const xrefAt = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
    const dict = /^8 0 obj\n<< (.*) >>\nstream\n/.exec(text.slice(xrefAt))!;
    assert.equal(
      dict[1],
      `/Type /XRef /Size 9 /Index [1 2 7 2] /W [1 4 2] /Root 1 0 R /Prev ${/startxref\n(\d+)/.exec(bytesToText(input))![1]} /Length 28`,
    );
    const rows = result.subarray(xrefAt + dict[0].length, xrefAt + dict[0].length + 28);
    const offsets: Record<number, number> = {};
    [1, 2, 7, 8].forEach((number, i) => {
      const row = Buffer.from(rows.subarray(i * 7, i * 7 + 7));
      assert.equal(row[0], 1);
      assert.equal(row.readUInt16BE(5), 0);
      offsets[number] = row.readUInt32BE(1);
    });
    for (const number of [1, 2, 7, 8]) {
      assert.ok(text.startsWith(`${number} 0 obj\n`, offsets[number]), `entry of ${number} points at its header`);
    }
    assert.equal(offsets[8], xrefAt);
    assert.match(qpdfCheck(result), /No syntax or stream encoding errors/);
    const again = await loadPdfDocument(result);
    assert.equal(checkLoadedObjects(result, again).usesXrefStream, true);
    assert.equal(String(again.context.lookup(PDFRef.of(2), PDFDict).get(PDFName.of('Changed'))), '/Yes');
  });

  test('a hybrid input gets a classic table without /XRefStm', async () => {
    const b = basicBuilder();
    b.objectStream(5, [[6, '(six)']]);
    const streamAt = b.size;
    const stream = b.xrefStream(
      7,
      [
        ...b.inUse(5),
        { number: 6, type: 'stream', stream: 5, index: 0 },
        { number: 7, type: 'offset', offset: streamAt },
      ],
      { size: 8 },
    );
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], `/Size 8 /Root 1 0 R /XRefStm ${stream}`));
    const result = await update(b.bytes(), addMarker);
    const tail = bytesToText(result, b.size);
    assert.match(tail, /trailer\n<< \/Size 9 \/Root 1 0 R \/Prev \d+ >>\n/);
    assert.ok(!tail.includes('XRefStm'));
    assert.match(qpdfCheck(result), /No syntax or stream encoding errors/);
  });

  test('copies /Info and /ID of the newest trailer; an input without them gets neither', async () => {
    const b = basicBuilder();
    b.object(5, '<< /Producer (fixture) >>');
    const id = '[<00112233445566778899aabbccddeeff> <ffeeddccbbaa99887766554433221100>]';
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 5)], `/Size 6 /Root 1 0 R /Info 5 0 R /ID ${id}`));
    const withIds = bytesToText(await update(b.bytes(), addMarker), b.size);
    assert.match(
      withIds,
      /<< \/Size 7 \/Root 1 0 R \/Info 5 0 R \/ID \[ <00112233445566778899aabbccddeeff> <ffeeddccbbaa99887766554433221100> \] \/Prev \d+ >>/,
    );
    const without = bytesToText(await update(xrefStreamPdf(), addMarker));
    assert.ok(!/\/Info|\/ID/.test(without));
  });

  test('takes /Info and /ID as pdf-lib carries them over from older classic trailers', async () => {
    const b = basicBuilder();
    b.object(5, '<< /Producer (old) >>');
    const older = b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4, 5)], '/Size 6 /Root 1 0 R /Info 5 0 R /ID [<01> <02>]');
    b.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 /Changed true >>');
    b.startxref(b.table(b.inUse(2), `/Size 6 /Root 1 0 R /Prev ${older}`));
    const input = b.bytes();
    const doc = await loadPdfDocument(input);
    assert.equal(String(doc.context.trailerInfo.Info), '5 0 R', 'pdf-lib merges older trailers');
    const tail = bytesToText(await update(input, addMarker), input.length);
    assert.match(tail, /trailer\n<< \/Size 7 \/Root 1 0 R \/Info 5 0 R \/ID \[ <01> <02> \] \/Prev \d+ >>/);
  });

  test('new objects take numbers from the newest /Size up, past a leftover listed nowhere', async () => {
    const b = basicBuilder();
    b.object(30, '(left over, listed nowhere)');
    b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 20 /Root 1 0 R'));
    const result = await update(b.bytes(), addMarker);
    assert.match(bytesToText(result, b.size), /\n20 0 obj\n<<\n\/Type \/Marker/);
    assert.match(bytesToText(result, b.size), /<< \/Size 21 /);
  });

  test('writes an unchanged object never again, even after it was touched', async () => {
    const input = classicPdf();
    const result = await update(input, (doc) => {
      doc.catalog.set(PDFName.of('Pages'), doc.catalog.get(PDFName.of('Pages'))!);
    });
    assert.equal(
      bytesToText(result, input.length),
      `\nxref\ntrailer\n<< /Size 5 /Root 1 0 R /Prev ${/startxref\n(\d+)/.exec(bytesToText(input))![1]} >>\nstartxref\n${input.length + 1}\n%%EOF\n`,
    );
  });

  test('refuses to rewrite a stream of the signed PDF, naming the first', async () => {
    const input = classicPdf();
    await assert.rejects(
      update(input, (doc) => doc.context.lookup(PDFRef.of(4), PDFStream).dict.set(PDFName.of('X'), PDFName.of('Y'))),
      (error: unknown) => {
        assert.ok(error instanceof IncrementalUpdateError);
        assert.equal(error.message, 'signing would rewrite stream 4 0 R of the signed PDF');
        assert.equal(error.object, '4 0 R');
        return true;
      },
    );
  });

  test('refuses an encrypted PDF, also when /Encrypt points nowhere or only the newest trailer has it', async () => {
    const dangling = basicBuilder();
    dangling.startxref(
      dangling.table([FREE_HEAD, ...dangling.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R /Encrypt 9 0 R'),
    );

    // The newest section carries /Encrypt; a cross-reference stream outside
    // the chain, later in the file, is what pdf-lib reads last.
    const hidden = basicBuilder();
    const newest = hidden.table([FREE_HEAD, ...hidden.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R /Encrypt 9 0 R');
    hidden.xrefStream(6, hidden.inUse(1), { extra: '/Root 1 0 R', size: 7 });
    hidden.startxref(newest);

    // The structure check refuses the hidden one itself; the snapshot reads
    // the newest trailer all the same.
    for (const [input, checked] of [
      [dangling.bytes(), true],
      [hidden.bytes(), false],
    ] as const) {
      const doc = await loadPdfDocument(input);
      const info = checked ? checkLoadedObjects(input, doc) : readCrossReferences(openPdfFile(input));
      assert.throws(
        () => takeSnapshot(doc, info),
        (error: unknown) => {
          assert.ok(error instanceof IncrementalUpdateError);
          assert.equal(error.message, 'the signed PDF is encrypted, which is not supported');
          return true;
        },
      );
    }
  });

  test('a cross-reference stream may start at byte 4294967295 but not one byte later', () => {
    assert.doesNotThrow(() => checkStreamOffset(4294967295));
    assert.throws(
      () => checkStreamOffset(4294967296),
      (error: unknown) => {
        assert.ok(error instanceof IncrementalUpdateError);
        assert.equal(error.message, 'the signed PDF is 4294967296 bytes, too large for 4-byte offsets');
        return true;
      },
    );
  });
});

describe('consecutiveRuns', () => {
  test('splits ascending entries into maximal stretches', () => {
    const entry = (number: number) => ({ number, generation: 0, offset: number * 10 });
    const runs = consecutiveRuns([1, 2, 3, 7, 9, 10].map(entry));
    assert.deepEqual(
      runs.map((r) => [r.first, r.count]),
      [
        [1, 3],
        [7, 1],
        [9, 2],
      ],
    );
    assert.deepEqual(runs[2].entries, [entry(9), entry(10)]);
    assert.deepEqual(consecutiveRuns([]), []);
  });
});
