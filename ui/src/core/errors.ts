// Named errors of the signing core. The message is the one English sentence shown
// to the user; the fields say where in the file the fault lies, so tests and
// callers can check the location without parsing the text.
//
// Every refusal the core means to show is a `CoreError` (a failed time stamp too): anything else that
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

/** A signer that cannot sign: no certificate, one that cannot be read or is not valid then, or a signature that does not verify. */
export class SignerError extends CoreError {}

/** The message of a failure, or the text form of a failure that is not an error object. */
export function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** The error kind of every failed time stamp; `cause` is the failure it replaces. */
export class TimestampError extends CoreError {
  // Kept by name across the worker's messages, which the page tells apart by it.
  override name = 'TimestampError';

  constructor(failure: unknown) {
    super(messageOf(failure), { cause: failure });
  }
}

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
