// Undoing a stream's /Filter for the readers of the core (object streams, cross-reference
// streams), bounded while it runs. Deflate, nearly every such stream's filter, goes through
// pako, faster than pdf-lib's inflater; any stream pako does not read to the end of its
// last block (a truncated or corrupt one) is decoded by pdf-lib as before, so that its
// lenient answers stay the answers.

import { PDFName, PDFRawStream } from 'pdf-lib';
import { inflate, inflateInit2 } from 'pako/lib/zlib/inflate.js';
import ZStream from 'pako/lib/zlib/zstream.js';
import { decodeWithPdfLib } from './pdf_lib_fence/pdf_internals.ts';
import { isUnsupportedFilter } from './own_words.ts';

// zlib's return codes and flush modes (zlib.h).
const Z_OK = 0;
const Z_STREAM_END = 1;
const Z_BUF_ERROR = -5;
const Z_FINISH = 4;
// Raw deflate data (the zlib header is checked here) with a window of up to 32 KB.
const RAW_DEFLATE_WINDOW_BITS = -15;
const ZLIB_HEADER_LENGTH = 2;
const DEFLATE_METHOD = 8;
const PRESET_DICTIONARY = 0x20;
// Fresh memory is slow to touch (every new page faults), and object streams are many and
// small: each is inflated into one buffer kept between calls and copied out at its exact
// size, rather than into buffers that grow by doubling.
const SCRATCH_SIZE = 64 * 1024;
// Larger data is returned in the buffer it was inflated into; the scratch buffer is not
// grown for it, so no more than this stays held between calls.
let scratch: Uint8Array | undefined;
// pako's reset makes its code tables anew, and a fresh state makes more: for the hundreds
// of small object streams of a long document that was much of their decoding. One state is
// kept and reset here as pako resets it, its tables kept (zlib's own reset keeps them too).
let kept: ZStream | undefined;
// pako's inflate mode that reads a zlib or raw header.
const HEAD = 1;

const NOT_INFLATED = Symbol('not inflated');

/** Whether pdf-lib's inflater takes the two bytes at the start of `input` as a zlib header. */
function hasZlibHeader(input: Uint8Array): boolean {
  if (input.length < ZLIB_HEADER_LENGTH) return false;
  const method = input[0]!;
  const flags = input[1]!;
  return (method & 0x0f) === DEFLATE_METHOD && ((method << 8) + flags) % 31 === 0 && (flags & PRESET_DICTIONARY) === 0;
}

/**
 * The zlib data `input` inflates to, or undefined when that is more than `maxBytes` (inflating
 * stops there), or NOT_INFLATED when pako cannot read it to the end of its last block: a
 * header, code or distance that is not valid, input that stops short. Like pdf-lib, it reads
 * nothing after the last block: the checksum is neither required nor checked.
 */
function inflateWithin(input: Uint8Array, maxBytes: number): Uint8Array | undefined | typeof NOT_INFLATED {
  if (!hasZlibHeader(input)) return NOT_INFLATED;
  const stream = resetStream();
  if (stream === undefined) return NOT_INFLATED;
  // One byte more than allowed tells a stream that passes the limit from one that fills it.
  const ceiling = maxBytes + 1;
  scratch ??= new Uint8Array(SCRATCH_SIZE);
  let output = ceiling < scratch.length ? scratch.subarray(0, ceiling) : scratch;
  stream.input = input;
  stream.next_in = ZLIB_HEADER_LENGTH;
  stream.avail_in = input.length - ZLIB_HEADER_LENGTH;
  stream.output = output;
  stream.next_out = 0;
  stream.avail_out = output.length;
  try {
    for (;;) {
      const status = inflate(stream, Z_FINISH);
      if (status === Z_STREAM_END) {
        const length = stream.next_out;
        if (length > maxBytes) return undefined;
        return output.buffer === scratch.buffer ? output.slice(0, length) : output.subarray(0, length);
      }
      // Anything but a full output buffer is a fault of the data or its end.
      if ((status !== Z_OK && status !== Z_BUF_ERROR) || stream.avail_out !== 0) return NOT_INFLATED;
      if (output.length >= ceiling) return undefined;
      const grown = new Uint8Array(Math.min(ceiling, output.length * 2));
      grown.set(output);
      output = grown;
      stream.output = output;
      stream.avail_out = output.length - stream.next_out;
    }
  } finally {
    // What the stream read is not kept: the next reset starts afresh.
    stream.input = null;
    stream.output = null;
  }
}

/**
 * A raw-deflate stream state ready for new data: the kept one, reset as pako's
 * inflateReset2 for raw data resets it, except that its code tables are kept and its
 * window is let go (a fresh state has none; pako's reset would keep it unused).
 */
function resetStream(): ZStream | undefined {
  if (kept === undefined) {
    const stream = new ZStream();
    if (inflateInit2(stream, RAW_DEFLATE_WINDOW_BITS) !== Z_OK) return undefined;
    kept = stream;
    return stream;
  }
  const state = kept.state!;
  kept.total_in = kept.total_out = state.total = 0;
  kept.msg = '';
  state.mode = HEAD;
  state.last = 0;
  state.havedict = 0;
  state.dmax = 32768;
  state.head = null;
  state.hold = 0;
  state.bits = 0;
  state.lencode = state.lendyn;
  state.distcode = state.distdyn;
  state.sane = 1;
  state.back = -1;
  state.wsize = 0;
  state.whave = 0;
  state.wnext = 0;
  state.window = null;
  return kept;
}

function isDeflated(stream: PDFRawStream): boolean {
  return stream.dict.lookup(PDFName.of('Filter')) === PDFName.of('FlateDecode');
}

/**
 * The stream's data with its /Filter undone (predictors are not), or undefined when it
 * decodes to more than `maxBytes`: decoding stops there, so a compression bomb costs no
 * more than the limit. Throws pdf-lib's error when the data cannot be decoded.
 */
export function decodeStreamData(stream: PDFRawStream, maxBytes: number): Uint8Array | undefined {
  if (!isDeflated(stream)) return decodeWithPdfLib(stream, maxBytes, false);
  const inflated = inflateWithin(stream.contents, maxBytes);
  return inflated === NOT_INFLATED ? decodeWithPdfLib(stream, maxBytes, true) : inflated;
}

/** Why a stream's filter failed, in words of ours. */
export function decodeFaultOf(error: unknown): string {
  return isUnsupportedFilter(error) ? 'its filter is not supported' : 'its data is corrupt';
}
