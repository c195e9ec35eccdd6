// The worker's side: runs each request on the signing core and relays its calls to the page.
import { countSignatures, loadForViewing, signPdf, type SignOptions } from '../core/sign_pdf.ts';
import { type CallReply, type CoreReply, type CoreRequest, type MessageEnd, fromWire, toWire } from './protocol.ts';

export function serveCore(end: MessageEnd): void {
  let nextCall = 0;
  const calls = new Map<number, { resolve: (bytes: Uint8Array) => void; reject: (error: Error) => void }>();
  const reply = (message: CoreReply, transfer: Transferable[] = []) => end.postMessage(message, transfer);
  // What the last load returned, which the page then holds and later counts and signs.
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
      case 'load':
        shown = undefined;
        shown = await loadForViewing(request.bytes);
        return shown;
      case 'count':
        return countSignatures(bytesOf(request));
      case 'sign': {
        const options: SignOptions = { stamps: request.stamps };
        if (request.signingTime !== undefined) options.signingTime = new Date(request.signingTime);
        if (request.withTimestamp) options.timestamp = (query) => callPage(request.id, 'timestamp', query);
        const signer = { certificates: request.certificates, sign: (attributes: Uint8Array) => callPage(request.id, 'sign', attributes) };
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
        // A signed result moves instead of being copied; a loaded one is copied, since the
        // worker keeps it.
        const bytes = (result as { pdf?: unknown })?.pdf;
        reply({ id: message.id, result }, bytes instanceof Uint8Array ? [bytes.buffer] : []);
      },
      (error: unknown) => reply({ id: message.id, error: toWire(error) }),
    );
  });
}
