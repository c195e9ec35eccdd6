// Messages between the page and the signing worker. The worker runs the signing core off the
// page's thread; the two functions that reach the native side (the key operation and the
// time-stamp transport) stay on the page and are called through these messages.
import type { Stamp } from '../core/sign_pdf.ts';

// An open loads and counts in one round trip; its answer's bytes move back, never copied on
// the page's thread (none when they are the bytes sent), with a spare copy of them that the
// page may give away (to PDF.js). A signing of the bytes the last open returned sends no
// bytes: the worker kept them, and the core reuses what it loaded from them instead of
// reading the file again.
export type CoreRequest =
  | { id: number; op: 'open'; bytes: Uint8Array }
  | {
      id: number;
      op: 'sign';
      bytes: Uint8Array | undefined;
      certificates: Uint8Array[];
      signingTime: number | undefined;
      stamps: Stamp[] | undefined;
      withTimestamp: boolean;
    };

/** An error as it crosses: its kind (`name`) survives, so a time-stamp failure stays one. */
export interface WireError {
  name: string;
  message: string;
}

export type CoreReply =
  | { id: number; result: unknown }
  | { id: number; error: WireError }
  /** The worker asks the page to sign signed attributes or to fetch a time stamp. */
  | { id: number; call: 'sign' | 'timestamp'; callId: number; bytes: Uint8Array };

export type CallReply = { callId: number; bytes: Uint8Array } | { callId: number; error: WireError };

export function toWire(error: unknown): WireError {
  if (error instanceof Error) return { name: error.name, message: error.message };
  return { name: 'Error', message: String(error) };
}

export function fromWire(wire: WireError): Error {
  const error = new Error(wire.message);
  error.name = wire.name;
  return error;
}

/** The side of a MessagePort or a Worker that both ends use. */
export interface MessageEnd {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
}
