// WebKitGTK has no ImageDecoder, so PDF.js decodes JPEG images (every scanned page) in
// JavaScript, several times slower than the engine's own decoder and with more memory. This
// stand-in covers exactly what PDF.js's worker asks of ImageDecoder: whether a type is
// supported, and one JPEG decoded whole into a bitmap (which it draws like a VideoFrame).
// PDF.js itself leaves to its own decoder the JPEGs the engine would colour differently
// (CMYK, Adobe colour transforms) and clears EXIF orientation first.
interface DecoderInit {
  data: BufferSource;
  type: string;
  desiredWidth?: number;
  desiredHeight?: number;
}

class JpegImageDecoder {
  static isTypeSupported(type: string): Promise<boolean> {
    return Promise.resolve(type === 'image/jpeg');
  }

  readonly #image: Promise<ImageBitmap>;

  constructor(init: DecoderInit) {
    if (init.type !== 'image/jpeg') throw new TypeError(`no decoder for ${init.type}`);
    const size =
      init.desiredWidth && init.desiredHeight
        ? { resizeWidth: init.desiredWidth, resizeHeight: init.desiredHeight }
        : {};
    // The document's colours as written: no colour management by the engine.
    this.#image = createImageBitmap(new Blob([init.data], { type: init.type }), {
      colorSpaceConversion: 'none',
      ...size,
    });
  }

  async decode(): Promise<{ image: ImageBitmap; complete: boolean }> {
    return { image: await this.#image, complete: true };
  }

  close(): void {}
}

const scope = globalThis as { ImageDecoder?: unknown };
if (scope.ImageDecoder === undefined && typeof createImageBitmap === 'function') scope.ImageDecoder = JpegImageDecoder;
