// PDF.js inflates a document's streams with DecompressionStream, keeps every chunk until the
// end and joins them. WebKit's decompressor inflates each piece it is given in one go,
// whatever the reader takes: a content stream of a megabyte handed over whole came out as a
// gigabyte at once. In PDF.js's worker the stream is bounded: the compressed bytes are fed
// in small pieces, each once the reader has taken what came before, and the output ends
// after the most one stream may decode to (scripts/build.mjs): the page is drawn from what
// came before the end.
declare const MAX_DECODED_STREAM_BYTES: number;

// At most about 1,032 times as much comes out of a piece of deflate data: some 16 MiB here.
const PIECE_BYTES = 16 * 1024;

const NativeDecompressionStream = globalThis.DecompressionStream;

function bytesOf(chunk: BufferSource): Uint8Array<ArrayBuffer> {
  if (ArrayBuffer.isView(chunk)) return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  return new Uint8Array(chunk);
}

if (NativeDecompressionStream) {
  class BoundedDecompressionStream {
    readonly readable: ReadableStream<Uint8Array>;
    readonly writable: WritableStream<BufferSource>;

    constructor(format: CompressionFormat) {
      const inner = new NativeDecompressionStream(format);
      const feed = inner.writable.getWriter();
      let total = 0;
      let ended = false;
      this.writable = new WritableStream<BufferSource>({
        async write(chunk) {
          const bytes = bytesOf(chunk);
          for (let at = 0; at < bytes.length && !ended; at += PIECE_BYTES) {
            await feed.ready;
            await feed.write(bytes.subarray(at, at + PIECE_BYTES));
          }
        },
        close: () => (ended ? undefined : feed.close()),
        abort: (reason) => feed.abort(reason),
      });
      this.readable = inner.readable.pipeThrough(
        new TransformStream<Uint8Array, Uint8Array>({
          transform(chunk, controller) {
            const room = MAX_DECODED_STREAM_BYTES - total;
            total += chunk.byteLength;
            controller.enqueue(chunk.byteLength <= room ? chunk : chunk.subarray(0, room));
            if (total >= MAX_DECODED_STREAM_BYTES) {
              ended = true;
              controller.terminate();
            }
          },
        }),
      );
    }
  }
  globalThis.DecompressionStream = BoundedDecompressionStream as unknown as typeof DecompressionStream;
}
