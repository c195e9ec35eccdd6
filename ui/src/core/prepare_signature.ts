// Preparing a signature: the signature field with its widget and appearance, further stamps
// painted into their pages, the signature dictionary with its two placeholders, and the new
// bytes, either a full save of an unsigned document or one incremental update of a signed
// one. The placeholders are filled afterwards, in place (signature_placeholders.ts).
import {
  PDFAcroForm,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNull,
  PDFNumber,
  PDFRef,
  PDFString,
  StandardFonts,
} from 'pdf-lib';
import { isLoadedAlongChain, loadAlongChain, type ChainDocument } from './chain_document.ts';
import { refuseLockedCertification } from './certification.ts';
import {
  rememberDocument,
  rememberedDocument,
  takeDocument,
  type CheckedDocument,
  type DocumentWalk,
} from './document_cache.ts';
import { countSignedFields, listFormFields, unlistedSignedFields } from './form_fields.ts';
import { PdfStructureError, StampError } from './errors.ts';
import { catalogOf, pdfPageAt, readPageTree, refuseMissingCounts, requirePages } from './page_tree.ts';
import { saveLaidOut } from './full_save.ts';
import { spanIn } from './layout_writer.ts';
import { recordChanges } from './change_tracking.ts';
import { takeSnapshot, writeIncrementalUpdate } from './incremental_update.ts';
import { byteRangeKeys, definedOnceAlongChain } from './object_definitions.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import {
  addWidgetToPage,
  defaultStamp,
  drawExtraStamp,
  nextFieldName,
  pageRotation,
  validateStamps,
  type Stamp,
} from './sign_helpers.ts';
import { byteRangePlaceholder, contentsPlaceholder, signingTimeString } from './signature_placeholders.ts';
import { appearanceXObject } from './stamp_appearance.ts';
// Before pdf-lib embeds the stamps' font: its metrics decode in one call.
import { checkLoadedObjects, type XrefInfo } from './structure_check.ts';

/** A complete PDF holding a new signature dictionary whose placeholders are still in place. */
export interface PreparedPdf {
  bytes: Uint8Array;
  /** The /ByteRange placeholder as written: "[ 0 /********** /********** /********** ]". */
  byteRangePlaceholder: string;
  /**
   * Where the placeholders are looked for: the new bytes of an update; in a full save, the
   * signature dictionary's object (searching the whole file cost more than the rest of
   * signing a long document).
   */
  placeholdersIn: { start: number; end: number };
}

/**
 * Loads `bytes` with the bounded loader and runs the structure check, which throws on any
 * structural fault and removes every object that no cross-reference section lists in use.
 * The document last loaded from the same bytes, still unchanged, serves instead; a new one
 * takes its place.
 */
export async function loadChecked(bytes: Uint8Array): Promise<CheckedDocument> {
  const kept = rememberedDocument(bytes);
  if (kept !== undefined) return kept;
  const signed = loadSignedAlongChain(bytes);
  if (signed.document !== undefined) return signed.document;
  const pdf = await loadPdfDocument(bytes, signed.chain);
  const xref: XrefInfo = checkLoadedObjects(bytes, pdf);
  const walk = walkDocument(pdf);
  const document = { pdf, xref, walk };
  rememberDocument(bytes, document, countSignedFields(pdf, walk.fields));
  return document;
}

/**
 * A signed document loaded along its chain (chain_document.ts), once the proof that the file
 * defines each listed object once holds; it is kept for the next call on the same bytes.
 * Otherwise no document, and the chain when it could be read, for the complete loader.
 */
export function loadSignedAlongChain(bytes: Uint8Array): { document?: CheckedDocument; chain?: ChainDocument } {
  let chain: ChainDocument;
  try {
    chain = loadAlongChain(bytes);
  } catch {
    // The complete loader and check refuse the file in their own words, or read it front to back.
    return {};
  }
  // Every signature value writes /ByteRange: a file without one is read completely, which
  // counts its fields (a signed field without a value included) without walking its pages here.
  let keys: number;
  let signedFields: number;
  let walk: DocumentWalk | undefined;
  try {
    keys = byteRangeKeys(chain);
    if (keys === 0) return { chain };
    walk = chain.pdf.catalog instanceof PDFDict ? walkDocument(chain.pdf) : undefined;
    signedFields = walk === undefined ? 0 : countSignedFields(chain.pdf, walk.fields);
  } catch {
    return { chain };
  }
  if (signedFields < 1 || !definedOnceAlongChain(chain)) return { chain };
  // Signature values that no field leads to count too, and only a complete reading finds them.
  if (keys > signedFields) return { chain };
  const document = { pdf: chain.pdf, xref: chain.xref, walk };
  rememberDocument(bytes, document, signedFields);
  return { document };
}

/** The document's page tree and form fields. */
export function walkDocument(pdf: PDFDocument): DocumentWalk {
  const tree = readPageTree(pdf);
  return { tree, fields: listFormFields(pdf, tree) };
}

/** Field flag 3 (bit 1 SignaturesExist, bit 2 AppendOnly). */
const SIG_FLAGS = 3;
/** Annotation flag Print. */
const PRINT_FLAG = 4;

/**
 * Adds one signature for `name` at `signingTime` with its stamps (one default stamp when
 * absent) and returns the new bytes. An unsigned document is rewritten in full with every
 * stamp after the first painted into its page; a signed one gets one incremental update and
 * takes exactly one stamp. `bytes` is never modified.
 */
export async function prepareSignature(
  bytes: Uint8Array,
  name: string,
  signingTime: Date,
  stamps?: Stamp[],
): Promise<PreparedPdf> {
  await loadChecked(bytes);
  // Changed from here on, so no later call may be given it.
  const taken = takeDocument(bytes)!;
  // A document the core saved in full is saved again from that save, and one loaded along
  // its chain is updated from the file, each with what changes noted.
  const changes = taken.layout !== undefined || isLoadedAlongChain(taken.pdf) ? recordChanges() : undefined;
  try {
    return await prepareTaken(bytes, taken, name, signingTime, stamps, changes?.changed);
  } finally {
    changes?.stop();
  }
}

async function prepareTaken(
  bytes: Uint8Array,
  { pdf, xref, layout, walk, signatureValues }: CheckedDocument,
  name: string,
  signingTime: Date,
  stamps: Stamp[] | undefined,
  changed: ReadonlySet<PDFDict | PDFArray> | undefined,
): Promise<PreparedPdf> {
  const tree = walk?.tree ?? readPageTree(pdf);
  requirePages(tree);
  refuseLockedCertification(pdf);
  const list: unknown = stamps ?? [defaultStamp(pdf, tree)];
  validateStamps(list, tree.pages.length);

  // Listed by our own walk: pdf-lib's listing fails on a /Fields entry that is not a
  // dictionary, such as a reference to a missing object.
  const fields = walk?.fields ?? listFormFields(pdf, tree);
  const signed = countSignedFields(pdf, fields, signatureValues) >= 1;
  if (signed && list.length > 1) {
    throw new StampError(`a signed PDF gets one stamp per signature, not ${list.length}`);
  }
  // A document the core rewrote itself comes without its chain; it is never signed.
  if (signed && xref === undefined) return prepareSignature(bytes, name, signingTime, stamps);
  if (signed) refuseMissingCounts(tree);
  const unlisted = signed ? unlistedSignedFields(pdf, tree) : [];
  const form = signatureForm(pdf);
  const snapshot = signed ? takeSnapshot(pdf, xref!, changed) : undefined;

  const context = pdf.context;
  const font = pdf.embedStandardFont(StandardFonts.Helvetica);
  const pages = list.map((stamp) => pdfPageAt(pdf, tree, stamp.pageIndex));
  const appearances = list.map((stamp, i) => {
    const [left, bottom, right, top] = stamp.rect;
    return inStampFont(() =>
      appearanceXObject(
        pdf,
        font,
        name,
        signingTime,
        right - left,
        top - bottom,
        stamp.vertical ?? false,
        pageRotation(pages[i]!),
      ),
    );
  });
  for (let i = 1; i < list.length; i++) drawExtraStamp(pages[i]!, list[i]!.rect, appearances[i]!);

  const placeholder = byteRangePlaceholder(pdf);
  const signature = context.register(
    context.obj({
      Type: 'Sig',
      Filter: 'Adobe.PPKLite',
      SubFilter: 'ETSI.CAdES.detached',
      ByteRange: placeholder,
      Contents: contentsPlaceholder(),
      M: signingTimeString(signingTime),
    }),
  );
  const first = list[0]!;
  const field = context.register(
    context.obj({
      Type: 'Annot',
      Subtype: 'Widget',
      FT: 'Sig',
      F: PRINT_FLAG,
      T: PDFString.of(nextFieldName(fields)),
      Rect: first.rect,
      P: pages[0]!.ref,
      V: signature,
      AP: { N: appearances[0]! },
    }),
  );
  addWidgetToPage(pages[0]!, field);
  for (const earlier of unlisted) form.addField(earlier);
  form.addField(field);
  form.dict.set(PDFName.of('SigFlags'), PDFNumber.of(SIG_FLAGS));

  const byteRangePlaceholderText = placeholder.toString();
  if (snapshot === undefined) {
    const earlier = layout === undefined ? undefined : { layout, changed: changed! };
    const saved = await saveLaidOut(pdf, tree, earlier);
    return {
      bytes: saved.bytes,
      byteRangePlaceholder: byteRangePlaceholderText,
      placeholdersIn: spanIn(saved, signature) ?? { start: 0, end: saved.bytes.length },
    };
  }
  await pdf.flush();
  const updated = writeIncrementalUpdate(bytes, pdf, snapshot);
  return {
    bytes: updated,
    byteRangePlaceholder: byteRangePlaceholderText,
    placeholdersIn: { start: bytes.length, end: updated.length },
  };
}

/**
 * The catalog's interactive form, created when the catalog has none (or names a missing
 * object). Refuses an /AcroForm or a /Fields of another type, which pdf-lib cannot extend.
 */
function signatureForm(pdf: PDFDocument): PDFAcroForm {
  const catalog = catalogOf(pdf);
  const entry = catalog.get(PDFName.of('AcroForm'));
  const found = entry === undefined ? undefined : pdf.context.lookup(entry);
  const object = { object: entry instanceof PDFRef ? entry.toString() : undefined };
  if (found === undefined || found === PDFNull) {
    const form = PDFAcroForm.create(pdf.context);
    catalog.set(PDFName.of('AcroForm'), pdf.context.register(form.dict));
    return form;
  }
  if (!(found instanceof PDFDict)) {
    throw new PdfStructureError(`the PDF's catalog has an /AcroForm that is not a dictionary`, object);
  }
  const fields = found.get(PDFName.of('Fields'));
  if (fields !== undefined && !(pdf.context.lookup(fields) instanceof PDFArray)) {
    throw new PdfStructureError(`the PDF's /AcroForm has /Fields that is not an array`, object);
  }
  return PDFAcroForm.fromDict(found);
}

/**
 * Runs `draw`, turning pdf-lib's encoding error for a character of the signer's name that
 * the standard Helvetica font lacks into a sentence of ours.
 */
function inStampFont<T>(draw: () => T): T {
  try {
    return draw();
  } catch (error) {
    const missing = error instanceof Error ? /cannot encode "(.*)" \(0x/su.exec(error.message) : null;
    if (missing === null) throw error;
    throw new StampError(
      `the signer's name holds the character "${missing[1]}", which the stamp's Helvetica font cannot show`,
      { cause: error },
    );
  }
}
