// The worker's side: runs each request on the signing core and relays its calls to the page.
import { countSignatures, loadForViewing, signPdf, type SignOptions } from '../core/sign_pdf.ts';
import { type CallReply, type CoreReply, type CoreRequest, type MessageEnd, fromWire, toWire } from './protocol.ts';

export function serveCore(end: MessageEnd): void {
  let nextCall = 0;
  const calls = new Map<number, { resolve: (bytes: Uint8Array) => void; reject: (error: Error) => void }>();
  const reply = (message: CoreReply, transfer: Transferable[] = []) => end.postMessage(message, transfer);

  const callPage = (id: number, call: 'sign' | 'timestamp', bytes: Uint8Array) =>
    new Promise<Uint8Array>((resolve, reject) => {
      const callId = nextCall++;
      calls.set(callId, { resolve, reject });
      reply({ id, call, callId, bytes });
    });

  async function run(request: CoreRequest): Promise<unknown> {
    switch (request.op) {
      case 'load':
        return loadForViewing(request.bytes);
      case 'count':
        return countSignatures(request.bytes);
      case 'sign': {
        const options: SignOptions = { stamps: request.stamps };
        if (request.signingTime !== undefined) options.signingTime = new Date(request.signingTime);
        if (request.withTimestamp) options.timestamp = (query) => callPage(request.id, 'timestamp', query);
        const signer = { certificates: request.certificates, sign: (attributes: Uint8Array) => callPage(request.id, 'sign', attributes) };
        return signPdf(request.bytes, signer, options);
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
        // Large results move instead of being copied.
        const bytes = result instanceof Uint8Array ? result : (result as { pdf?: unknown })?.pdf;
        reply({ id: message.id, result }, bytes instanceof Uint8Array ? [bytes.buffer] : []);
      },
      (error: unknown) => reply({ id: message.id, error: toWire(error) }),
    );
  });
}
