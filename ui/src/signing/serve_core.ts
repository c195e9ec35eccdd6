// The worker's side: runs each request on the signing core and relays its calls to the page.
import { fencePdfLib } from '../core/pdf_lib_fence/fence.ts';
import { signPdf, type SignOptions } from '../core/sign_pdf.ts';
import { openPdf } from './open_pdf.ts';
import { type CallReply, type CoreReply, type CoreRequest, type MessageEnd, fromWire, toWire } from './protocol.ts';

export function serveCore(end: MessageEnd): void {
  // The core runs on pdf-lib with this program's replacements, put in place before any request.
  fencePdfLib();
  let nextCall = 0;
  const calls = new Map<number, { resolve: (bytes: Uint8Array) => void; reject: (error: Error) => void }>();
  const reply = (message: CoreReply, transfer: Transferable[] = []) => end.postMessage(message, transfer);
  // What the last open returned, which the page then holds and later signs.
  let shown: Uint8Array | undefined;
  const bytesOf = (request: { bytes: Uint8Array | undefined }) => {
    if (request.bytes !== undefined) return request.bytes;
    if (shown === undefined) throw new Error('the signing worker holds no loaded document');
    return shown;
  };

  const callPage = (id: number, call: 'sign' | 'timestamp', bytes: Uint8Array) =>
    new Promise<Uint8Array>((resolve, reject) => {
      const callId = nextCall++;
      calls.set(callId, { resolve, reject });
      reply({ id, call, callId, bytes });
    });

  async function run(request: CoreRequest): Promise<unknown> {
    switch (request.op) {
      case 'open': {
        shown = undefined;
        const opened = await openPdf(request.bytes);
        shown = opened.bytes;
        // The page gets its own copy, made here (a copy made as the reply crosses would be
        // made on the page's thread), unless the bytes shown are those it sent, which it
        // still holds. A spare copy goes too, for the page's document view to give away.
        const unchanged = opened.bytes === request.bytes;
        return { ...opened, bytes: unchanged ? undefined : opened.bytes.slice(), spare: opened.bytes.slice() };
      }
      case 'sign': {
        const options: SignOptions = { stamps: request.stamps };
        if (request.signingTime !== undefined) options.signingTime = new Date(request.signingTime);
        if (request.withTimestamp) options.timestamp = (query) => callPage(request.id, 'timestamp', query);
        const signer = {
          certificates: request.certificates,
          sign: (attributes: Uint8Array) => callPage(request.id, 'sign', attributes),
        };
        return signPdf(bytesOf(request), signer, options);
      }
    }
  }

  end.addEventListener('message', (event: MessageEvent) => {
    const message = event.data as CoreRequest | CallReply;
    if ('callId' in message) {
      const waiting = calls.get(message.callId);
      calls.delete(message.callId);
      if ('error' in message) waiting?.reject(fromWire(message.error));
      else waiting?.resolve(message.bytes);
      return;
    }
    run(message).then(
      (result) => {
        // Bytes move instead of being copied: a signed result, and an opened one's copies.
        const { pdf, bytes, spare } = (result ?? {}) as { pdf?: unknown; bytes?: unknown; spare?: unknown };
        const moving = [pdf, bytes, spare].filter((b): b is Uint8Array => b instanceof Uint8Array);
        reply(
          { id: message.id, result },
          moving.map((b) => b.buffer),
        );
      },
      (error: unknown) => reply({ id: message.id, error: toWire(error) }),
    );
  });
}
