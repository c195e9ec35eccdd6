// The page's side of the signing worker: the signing core's three entry points as promises.
import type { CmsSigner } from '../core/cms.ts';
import type { SignOptions, SignedPdf } from '../core/sign_pdf.ts';
import type { OpenedPdf } from './open_pdf.ts';
import { type CallReply, type CoreReply, type CoreRequest, type MessageEnd, fromWire, toWire } from './protocol.ts';
import { copyInSteps } from './copy_in_steps.ts';

type Pending = {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
  /** The page-side functions the worker may call during this request. */
  sign?: (bytes: Uint8Array) => Promise<Uint8Array>;
  timestamp?: (bytes: Uint8Array) => Promise<Uint8Array>;
};

type WithoutId<T> = T extends unknown ? Omit<T, 'id'> : never;

export interface SigningCore {
  /** Loads `bytes` for viewing and counts their signatures, in one round trip. */
  open(bytes: Uint8Array): Promise<OpenedPdf>;
  signPdf(bytes: Uint8Array, signer: CmsSigner, options: SignOptions): Promise<SignedPdf>;
  /**
   * A copy of the bytes the last open returned, made off the page's thread, for whoever
   * takes the buffer it is given (PDF.js does); once per open, and only for those bytes.
   */
  spareCopy(bytes: Uint8Array): Uint8Array | undefined;
}

export function coreClient(end: MessageEnd): SigningCore {
  let nextId = 0;
  const pending = new Map<number, Pending>();
  // The array the last open returned: the worker holds its bytes, so they are not sent again.
  let shown: { bytes: Uint8Array; length: number; spare: Uint8Array | undefined } | undefined;
  const sent = (bytes: Uint8Array) => (bytes === shown?.bytes && bytes.length === shown.length ? undefined : bytes);

  end.addEventListener('message', (event: MessageEvent) => {
    const message = event.data as CoreReply;
    const request = pending.get(message.id);
    if (request === undefined) return;
    if ('call' in message) {
      const callee = message.call === 'sign' ? request.sign : request.timestamp;
      const answer = (reply: CallReply, transfer: Transferable[] = []) => end.postMessage(reply, transfer);
      if (callee === undefined) {
        answer({
          callId: message.callId,
          error: { name: 'Error', message: `the worker asked for ${message.call}, which this request has not` },
        });
        return;
      }
      callee(message.bytes).then(
        (bytes) => answer({ callId: message.callId, bytes }),
        (error: unknown) => answer({ callId: message.callId, error: toWire(error) }),
      );
      return;
    }
    pending.delete(message.id);
    if ('error' in message) request.reject(fromWire(message.error));
    else request.resolve(message.result);
  });

  function send<T>(
    request: WithoutId<CoreRequest>,
    calls: Pick<Pending, 'sign' | 'timestamp'> = {},
    transfer: Transferable[] = [],
  ): Promise<T> {
    const id = nextId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject, ...calls });
      end.postMessage({ ...request, id }, transfer);
    });
  }

  return {
    open: async (bytes) => {
      shown = undefined;
      // A copy that moves: cloning a large buffer into the message holds the page's thread
      // about twice as long as copying it (50 MB: ~0.8 s against ~0.4 s on a busy machine),
      // and the bridge's large replies cannot move themselves (JavaScriptCore pins a store
      // that was filled through its C API). Copied in steps, so the window keeps drawing.
      const moving = await copyInSteps(bytes);
      const reply = await send<{ bytes?: Uint8Array; signatures: number; spare?: Uint8Array }>(
        { op: 'open', bytes: moving },
        {},
        [moving.buffer],
      );
      // No bytes back: those shown are the ones read, which the caller still holds.
      const opened: OpenedPdf = { bytes: reply.bytes ?? bytes, signatures: reply.signatures };
      shown = { bytes: opened.bytes, length: opened.bytes.length, spare: reply.spare };
      return opened;
    },
    spareCopy: (bytes) => {
      if (shown === undefined || sent(bytes) !== undefined) return undefined;
      const { spare } = shown;
      shown.spare = undefined;
      return spare;
    },
    signPdf: (bytes, signer, options) =>
      send(
        {
          op: 'sign',
          bytes: sent(bytes),
          certificates: signer.certificates,
          signingTime: options.signingTime?.getTime(),
          stamps: options.stamps,
          withTimestamp: options.timestamp !== undefined,
        },
        { sign: (attributes) => signer.sign(attributes), timestamp: options.timestamp },
      ),
  };
}
