// The signing core across a message channel, as the page reaches it in its worker: structured
// cloning, moved buffers, relayed key and time-stamp calls, and error kinds that survive.
import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { classicPdf } from '../core/testdata/pdf_fixtures.ts';
import { pdfsigVerdicts } from '../core/testdata/pdf_tools.ts';
import { softwareSigner } from '../core/testdata/signing.ts';
import { httpTransport, pkiAndTsaForTests } from '../core/testdata/tsa_server.ts';
import { openPdf } from './open_pdf.ts';
import { coreClient } from './core_client.ts';
import { serveCore } from './serve_core.ts';
import { deferredWorker } from './deferred_worker.ts';

const fixture = pkiAndTsaForTests();
const channel = new MessageChannel();
channel.port1.start();
channel.port2.start();
serveCore(channel.port1);
const core = coreClient(channel.port2);
after(() => {
  channel.port1.close();
  channel.port2.close();
});

describe('signing core in its worker', () => {
  it('opens and signs with a time stamp through the relayed calls', async () => {
    const signer = await softwareSigner(fixture.pki.signer, [fixture.pki.intermediate.der]);
    const opened = await core.open(classicPdf());
    assert.deepEqual(opened, await openPdf(classicPdf()));
    const bytes = opened.bytes;
    const signingTime = new Date(Date.now() + 60_000);
    const signed = await core.signPdf(bytes, signer, {
      signingTime,
      stamps: [{ pageIndex: 0, rect: [300, 40, 520, 96] }],
      timestamp: httpTransport(`${fixture.tsa.url}/tsa_rsa`),
    });
    assert.equal(signer.calls, 1);
    assert.equal(signed.signer, 'ANA GARCÍA LÓPEZ - 12345678Z');
    assert.deepEqual(pdfsigVerdicts(signed.pdf), [[true, true]]);
    assert.equal((await core.open(signed.pdf)).signatures, 1);
  });

  it('keeps the kind and message of failures, the time stamp failure included', async () => {
    const signer = await softwareSigner(fixture.pki.signer);
    await assert.rejects(core.open(new TextEncoder().encode('not a pdf')), (error: Error) => {
      assert.equal(error.name, 'PdfStructureError');
      assert.equal(error.message, 'the file does not start with a PDF header');
      return true;
    });
    const { bytes } = await core.open(classicPdf());
    await assert.rejects(
      core.signPdf(bytes, signer, {
        // The fixture's page is 200 points square, too small for the default stamp.
        stamps: [{ pageIndex: 0, rect: [10, 10, 190, 60] }],
        timestamp: async () => Promise.reject('the time-stamp server answered HTTP 500'),
      }),
      { name: 'TimestampError', message: /HTTP 500/ },
    );
    const refusing = { ...signer, sign: async () => Promise.reject('signing with the key failed: the user cancelled') };
    await assert.rejects(core.signPdf(bytes, refusing, { stamps: [{ pageIndex: 0, rect: [10, 10, 190, 60] }] }), {
      name: 'Error',
      message: 'signing with the key failed: the user cancelled',
    });
  });

  it('opens in one round trip and signs the opened document without sending it again, a copy with its bytes', async () => {
    const local = new MessageChannel();
    local.port1.start();
    local.port2.start();
    serveCore(local.port1);
    // Each request's operation and the length of the bytes it sends, as it is sent.
    const requests: [string, number | undefined][] = [];
    const recording = {
      postMessage: (message: unknown, transfer?: Transferable[]) => {
        const { op, bytes } = message as { op?: string; bytes?: Uint8Array };
        if (op) requests.push([op, bytes?.length]);
        local.port2.postMessage(message, transfer ?? []);
      },
      addEventListener: local.port2.addEventListener.bind(local.port2),
    };
    const client = coreClient(recording);
    try {
      const signer = await softwareSigner(fixture.pki.signer);
      const options = {
        signingTime: new Date(Date.now() + 60_000),
        stamps: [{ pageIndex: 0, rect: [10, 10, 190, 60] as [number, number, number, number] }],
      };
      const read = classicPdf();
      const { bytes: view } = await client.open(read);
      assert.deepEqual(read, classicPdf(), 'the caller keeps what it read');
      const kept = await client.signPdf(view, signer, options);
      const copy = view.slice();
      const sent = await client.signPdf(copy, signer, options);
      assert.deepEqual(kept.pdf, sent.pdf);
      assert.deepEqual(requests, [
        ['open', classicPdf().length],
        ['sign', undefined],
        ['sign', view.length],
      ]);
    } finally {
      local.port1.close();
      local.port2.close();
    }
  });

  it('hands out a spare copy of the opened bytes, once per open and for those bytes only', async () => {
    const opened = await core.open(classicPdf());
    assert.equal(core.spareCopy(opened.bytes.slice()), undefined);
    const spare = core.spareCopy(opened.bytes);
    assert.deepEqual(spare, opened.bytes);
    assert.notEqual(spare!.buffer, opened.bytes.buffer);
    assert.equal(core.spareCopy(opened.bytes), undefined);
    // A signed file is shown as read: the caller's own array serves, with a spare copy.
    const signer = await softwareSigner(fixture.pki.signer);
    const { pdf } = await core.signPdf(opened.bytes, signer, { stamps: [{ pageIndex: 0, rect: [10, 10, 190, 60] }] });
    const signed = await core.open(pdf);
    assert.equal(signed.bytes, pdf);
    assert.equal(signed.signatures, 1);
    assert.deepEqual(core.spareCopy(pdf), pdf);
  });

  it('makes its worker only when started or first used, with the listeners added before', async () => {
    const local = new MessageChannel();
    local.port1.start();
    serveCore(local.port1);
    let made = 0;
    const worker = deferredWorker(() => {
      made++;
      local.port2.start();
      return local.port2 as unknown as Worker;
    });
    try {
      const client = coreClient(worker);
      assert.equal(made, 0);
      assert.equal((await client.open(classicPdf())).signatures, 0);
      worker.start();
      assert.equal(made, 1);
    } finally {
      local.port1.close();
      local.port2.close();
    }
  });
});
