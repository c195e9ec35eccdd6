// Named errors of the PDF layer. The message is the one English sentence shown
// to the user; the fields say where in the file the fault lies, so tests and
// callers can check the location without parsing the text.

/** Where a fault lies: a byte offset in the file and/or an object's reference text. */
export interface PdfLocation {
  offset?: number;
  object?: string;
}

/** A fault of a PDF file, with its location. */
export class PdfError extends Error {
  readonly offset: number | undefined;
  readonly object: string | undefined;

  constructor(message: string, where: PdfLocation = {}) {
    super(message);
    this.name = new.target.name;
    this.offset = where.offset;
    this.object = where.object;
  }
}

/** A PDF that the structure check or the bounded loader refuses. */
export class PdfStructureError extends PdfError {}

/** An incremental update that cannot be written without harming the signed PDF. */
export class IncrementalUpdateError extends PdfError {}
