// Named errors of the signing core. The message is the one English sentence shown
// to the user; the fields say where in the file the fault lies, so tests and
// callers can check the location without parsing the text.
//
// Every refusal the core means to show is a `CoreError`: anything else that
// reaches an entry point is a fault met inside JavaScript or pdf-lib, whose
// text is not for the user (own_words.ts turns it into one of ours).

/** Where a fault lies: a byte offset in the file and/or an object's reference text. */
export interface PdfLocation {
  offset?: number;
  object?: string;
}

/** A refusal in this program's own words. */
export class CoreError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = new.target.name;
  }
}

/** A fault of a PDF file, with its location. */
export class PdfError extends CoreError {
  readonly offset: number | undefined;
  readonly object: string | undefined;

  constructor(message: string, where: PdfLocation = {}, options?: { cause?: unknown }) {
    super(message, options);
    this.offset = where.offset;
    this.object = where.object;
  }
}

/** A PDF that the structure check or the bounded loader refuses. */
export class PdfStructureError extends PdfError {}

/** An incremental update that cannot be written without harming the signed PDF. */
export class IncrementalUpdateError extends PdfError {}

/** A stamp list, or a signer's name for the stamps, that cannot be signed. */
export class StampError extends CoreError {}

/**
 * A fault inside JavaScript or pdf-lib that no rule of the core foresaw. Its text is a plain
 * sentence; the original error is its cause, for the developer console. Tests count every
 * one of these as a fault of the program.
 */
export class InternalFaultError extends CoreError {}

/** A number for a message in plain decimal, never with an exponent (1e-7 is 0.0000001). */
export function plainDecimal(n: number, maximumFractionDigits = 20): string {
  return n.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits });
}
