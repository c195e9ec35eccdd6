// Async iteration of ReadableStream (`for await (const chunk of stream)`), which PDF.js
// uses for text content and for inflating with DecompressionStream, is missing in
// WebKitGTK 2.50. Loaded before PDF.js in the page and in its worker.
type Reader = ReadableStreamDefaultReader<unknown>;

interface StreamIterator extends AsyncIterableIterator<unknown> {
  return(value?: unknown): Promise<IteratorResult<unknown>>;
}

function values(this: ReadableStream, options?: { preventCancel?: boolean }): StreamIterator {
  const reader: Reader = this.getReader();
  const preventCancel = options?.preventCancel === true;
  return {
    async next() {
      try {
        const result = await reader.read();
        if (result.done) reader.releaseLock();
        return result as IteratorResult<unknown>;
      } catch (error) {
        reader.releaseLock();
        throw error;
      }
    },
    async return(value?: unknown) {
      if (!preventCancel) {
        const cancelled = reader.cancel(value);
        reader.releaseLock();
        await cancelled;
      } else {
        reader.releaseLock();
      }
      return { done: true, value };
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

const proto =
  typeof ReadableStream === 'undefined'
    ? undefined
    : (ReadableStream.prototype as unknown as Record<PropertyKey, unknown>);
if (proto && typeof proto[Symbol.asyncIterator] !== 'function') {
  Object.defineProperty(proto, 'values', { value: values, writable: true, configurable: true });
  Object.defineProperty(proto, Symbol.asyncIterator, { value: values, writable: true, configurable: true });
}

export {};
