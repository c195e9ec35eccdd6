// The last document the core loaded, kept for the next call on the same bytes. The page
// calls loadForViewing, then countSignatures and signPdf on the bytes it got back; without
// this each call would parse and check the same file again. An entry is found by the byte
// array's identity and length (the core never writes into its input, and the page keeps
// the array it was given), and is replaced when another document is loaded.

import type { PDFDocument } from 'pdf-lib';
import type { FormField } from './form_fields.ts';
import type { PageTree } from './page_tree.ts';
import type { SavedLayout } from './layout_writer.ts';
import type { XrefInfo } from './xref_types.ts';

/** A loaded document that passed the structure check, with its cross-reference facts. */
export interface CheckedDocument {
  pdf: PDFDocument;
  /** Absent for a document rewritten by the core's own full save, whose chain it wrote. */
  xref?: XrefInfo;
  /** For a document the core saved in full: where that save put each object. */
  layout?: SavedLayout;
  /** Its page tree and form fields, when walked already: the same document walks the same. */
  walk?: DocumentWalk;
  /** The signature values among its objects, when counted as it was read. */
  signatureValues?: number;
}

/** What `readPageTree` and `listFormFields` found in a loaded PDF. */
export interface DocumentWalk {
  tree: PageTree;
  fields: FormField[];
}

interface Entry {
  bytes: Uint8Array;
  length: number;
  signedFields: number;
  /** Unchanged since loading; taken away when it is about to be changed. */
  document: CheckedDocument | undefined;
}

let last: Entry | undefined;

function entryFor(bytes: Uint8Array): Entry | undefined {
  return last !== undefined && last.bytes === bytes && last.length === bytes.length ? last : undefined;
}

/** Keeps `document`, loaded from `bytes` (or saved as them) and not changed since, in place of any other. */
export function rememberDocument(bytes: Uint8Array, document: CheckedDocument, signedFields: number): void {
  last = { bytes, length: bytes.length, signedFields, document };
}

/** The number of signed fields of the document kept for `bytes`, if any. */
export function rememberedSignedFields(bytes: Uint8Array): number | undefined {
  return entryFor(bytes)?.signedFields;
}

/** The unchanged document kept for `bytes`, left in place. */
export function rememberedDocument(bytes: Uint8Array): CheckedDocument | undefined {
  return entryFor(bytes)?.document;
}

/**
 * The document kept for `bytes`, given up by the cache: the caller is about to change it.
 * The count of signed fields stays, since the bytes are still those it was counted on.
 */
export function takeDocument(bytes: Uint8Array): CheckedDocument | undefined {
  const entry = entryFor(bytes);
  const document = entry?.document;
  if (entry) entry.document = undefined;
  return document;
}
