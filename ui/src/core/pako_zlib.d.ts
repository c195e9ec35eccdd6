// pako's zlib port, used below its public API so that inflating can stop at a bound while
// it runs and a stream's true end can be told from a truncated one (stream_decoder.ts).

declare module 'pako/lib/zlib/zstream.js' {
  export default class ZStream {
    input: Uint8Array | null;
    next_in: number;
    avail_in: number;
    output: Uint8Array | null;
    next_out: number;
    avail_out: number;
    msg: string;
    total_in: number;
    total_out: number;
    /** inflateInit2's state; null after inflateEnd. */
    state: InflateState | null;
  }

  /** The fields of pako's inflate state that a reset sets (pako's inflateResetKeep, inflateReset). */
  export interface InflateState {
    mode: number;
    last: number;
    havedict: number;
    dmax: number;
    head: null;
    hold: number;
    bits: number;
    total: number;
    lencode: Int32Array;
    distcode: Int32Array;
    lendyn: Int32Array;
    distdyn: Int32Array;
    sane: number;
    back: number;
    wsize: number;
    whave: number;
    wnext: number;
    window: Uint8Array | null;
  }
}

declare module 'pako/lib/zlib/inflate.js' {
  import type ZStream from 'pako/lib/zlib/zstream.js';
  export function inflateInit2(strm: ZStream, windowBits: number): number;
  export function inflate(strm: ZStream, flush: number): number;
  export function inflateEnd(strm: ZStream): number;
}
