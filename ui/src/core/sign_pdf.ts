// The entry to the signing core: accepting a newly read PDF for viewing, counting its
// signatures, and signing it with a PAdES signature (a detached CMS SignedData over every
// byte but the /Contents string). The native side is reached only through the two
// functions the caller hands in: `sign` of the signer and the `timestamp` transport.
import { buildSignedData, digestByteRanges, type CmsSigner } from './cms.ts';
import { readCertificate } from './certificate.ts';
import { countSignedFields } from './form_fields.ts';
import { inOwnWordsAsync, inOwnWordsSync } from './own_words.ts';
import { saveLaidOut } from './full_save.ts';
import { readStreamsFromSave } from './layout_writer.ts';
import { rememberDocument, rememberedSignedFields } from './document_cache.ts';
import { loadPdfDocument } from './pdf_loader.ts';
import { refuseMissingObjects, refuseUnreadableContent } from './damage_check.ts';
import { keepForSigning } from './view_objects.ts';
import { viewFromTranscodedObjects } from './transcoded_view.ts';
import { loadChecked, loadSignedAlongChain, prepareSignature, walkDocument } from './prepare_signature.ts';
import { SignerError } from './errors.ts';
import { requirePdfLibFence } from './pdf_lib_fence/fence.ts';
import { indirectObjectsOf } from './pdf_lib_fence/pdf_internals.ts';
import { validateStamps, type Stamp } from './sign_helpers.ts';
import { sha } from './signature_verify.ts';
import { fillByteRange, writeContainer } from './signature_placeholders.ts';
import { checkLoadedObjects, type XrefInfo } from './structure_check.ts';
import type { ChainDocument } from './chain_document.ts';
import type { PDFDocument, PDFRef } from 'pdf-lib';
import { readPageTree } from './page_tree.ts';
import { PdfStructureError } from './errors.ts';
import type { TimestampTransport } from './timestamp.ts';

export type { CmsSigner } from './cms.ts';
export type { Stamp } from './sign_helpers.ts';

/** How to sign; every field may be absent. */
export interface SignOptions {
  /** The moment of signing, written to /M in UTC and shown in the stamps; absent means now. */
  signingTime?: Date;
  /** The visible stamps, at most one a page; absent means one default stamp. */
  stamps?: Stamp[];
  /** The time-stamp transport; absent means a signature without a time stamp. */
  timestamp?: TimestampTransport;
}

/** The result of signing. */
export interface SignedPdf {
  /** The signed PDF, a new array. */
  pdf: Uint8Array;
  /** The subject common name of the signing certificate. */
  signer: string;
  /** The issuer common name of the signing certificate. */
  issuer: string;
}

/**
 * The bytes the page keeps, shows and later signs: a signed PDF, once it passes the
 * structure check, exactly as given; any other PDF rewritten in full by pdf-lib.
 */
export async function loadForViewing(bytes: Uint8Array): Promise<Uint8Array> {
  requirePdfLibFence();
  return inOwnWordsAsync(async () => {
    const signed = loadSignedAlongChain(bytes);
    if (signed.document !== undefined) return bytes;
    const view = await viewFromTranscodedObjects(bytes, signed.chain);
    if (view !== undefined) {
      rememberDocument(view.bytes, view.document, 0);
      return view.bytes;
    }
    const { pdf, xref } = await readCompletely(bytes, signed.chain);
    const walk = walkDocument(pdf);
    if (signed.chain === undefined) refuseUnreadableContent(pdf, walk.tree);
    const signedFields = countSignedFields(pdf, walk.fields);
    if (signedFields >= 1) {
      // Signed: new objects stay above every listed number (`checkLoadedObjects`).
      if (xref !== undefined) pdf.context.largestObjectNumber = xref.largestTaken;
      rememberDocument(bytes, { pdf, xref: xref ?? checkLoadedObjects(bytes, pdf) }, signedFields);
      return bytes;
    }
    const objects = indirectObjectsOf(pdf.context).size;
    const layout = await saveLaidOut(pdf, walk.tree);
    readStreamsFromSave(layout);
    // The model is exactly what was saved, so it serves for the saved bytes; so does the
    // walk, unless the save removed objects (older generations) it may have met. No field
    // is signed and no object is a signature value (counted above).
    if (indirectObjectsOf(pdf.context).size === objects) {
      rememberDocument(layout.bytes, { pdf, layout: keepForSigning(pdf, layout, walk), walk, signatureValues: 0 }, 0);
    } else {
      rememberDocument(layout.bytes, { pdf, layout }, 0);
    }
    return layout.bytes;
  });
}

/**
 * The complete reading of `bytes` into pdf-lib's model. What is shown and signed is what
 * the cross-reference chain lists, in a signed file or not: with the chain read (`chain`),
 * the structure check runs and its facts come back. A file whose chain cannot be read is
 * one every reader repairs, and is refused as damaged when the repair leaves a reference to a
 * missing object (`refuseMissingObjects`; its pages' content is checked once walked). The model keeps the numbering of the reading, so that a full
 * save writes what the view from transcoded objects would.
 */
export async function readCompletely(
  bytes: Uint8Array,
  chain: ChainDocument | undefined,
): Promise<{ pdf: PDFDocument; xref?: XrefInfo }> {
  if (chain === undefined) {
    const pdf = await loadPdfDocument(bytes).catch(sayDamaged);
    refuseMissingObjects(pdf, (ref) => pageNumberIn(pdf, ref));
    return { pdf };
  }
  const pdf = await loadPdfDocument(bytes, chain);
  const largest = pdf.context.largestObjectNumber;
  const xref = checkLoadedObjects(bytes, pdf);
  pdf.context.largestObjectNumber = largest;
  return { pdf, xref };
}

/** The number of signatures the PDF holds (`countSignedFields`), after the structure check. */
export async function countSignatures(bytes: Uint8Array): Promise<number> {
  requirePdfLibFence();
  return inOwnWordsAsync(
    async () => rememberedSignedFields(bytes) ?? countSignedFields((await loadChecked(bytes)).pdf),
  );
}

/**
 * Signs `bytes` and resolves to a new signed PDF. An unsigned PDF gets one signature that
 * shows the first stamp, the others painted into their pages; a signed PDF gets one
 * incremental update per stamp, in list order. Throws on the first failure, returning no
 * partly signed PDF; a failed time stamp is the `TimestampError` of the time-stamp client.
 */
export async function signPdf(bytes: Uint8Array, signer: CmsSigner, options: SignOptions = {}): Promise<SignedPdf> {
  requirePdfLibFence();
  const signingTime = options.signingTime ?? new Date();
  const { stamps, timestamp } = options;
  const certificate = signer.certificates[0];
  if (certificate === undefined) throw new SignerError('the signer has no certificates');
  const info = readCertificate(certificate);
  const time = signingTime.getTime();
  if (time < info.notBefore.getTime() || time > info.notAfter.getTime()) {
    throw new SignerError(
      `certificate ${quoted(info.name)} is not valid at ${signingTime.toISOString()}: ` +
        `valid from ${info.notBefore.toISOString()} to ${info.notAfter.toISOString()}`,
    );
  }

  if (Array.isArray(stamps) && stamps.length > 1) {
    const { pdf, tree, fields, signatureValues } = await inOwnWordsAsync(async () => {
      const { pdf, walk, signatureValues } = await loadChecked(bytes);
      return { pdf, signatureValues, ...(walk ?? walkDocument(pdf)) };
    });
    if (inOwnWordsSync(() => countSignedFields(pdf, fields, signatureValues)) >= 1) {
      // The whole list first: a bad last stamp must not leave earlier signatures made.
      validateStamps(stamps, tree.pages.length);
      let result: SignedPdf | undefined;
      let input = bytes;
      for (const stamp of stamps) {
        result = await signPdf(input, signer, { signingTime, stamps: [stamp], timestamp });
        input = result.pdf;
      }
      return result!;
    }
  }

  const { pdf, p, g } = await inOwnWordsAsync(async () => {
    const prepared = await prepareSignature(bytes, info.name, signingTime, stamps);
    const { start, end } = prepared.placeholdersIn;
    const [, p, g] = fillByteRange(prepared.bytes, prepared.byteRangePlaceholder, start, end);
    return { pdf: prepared.bytes, p, g };
  });
  const digest = await digestOutsideContents(pdf, p, g);
  const container = await buildSignedData(signer, digest, timestamp);
  writeContainer(pdf, p, container);
  return { pdf, signer: info.name, issuer: info.issuer };
}

/**
 * A signed file up to this size is hashed by Web Crypto: the engine's own SHA-256, native
 * code, but it copies its input. A larger one is hashed in place in JavaScript, so that
 * signing a large file holds no copy of it beyond the signed output (and, for an unsigned
 * file, the view): a file of 50 MB and more gets no working copy for the digest.
 */
export const COPIED_DIGEST_LIMIT = 32 * 1024 * 1024;

/**
 * The SHA-256 of the covered bytes, [0, p) and [g, end). Web Crypto takes one run: the bytes
 * after the /Contents string are copied into the string's place for the call, and the string
 * is restored (no new copy of the file: an update's string stands near its end). A tail
 * longer than the string is moved down over it and back. The bytes are this call's own
 * (nobody else sees them meanwhile) and end as they were.
 */
export async function digestOutsideContents(pdf: Uint8Array, p: number, g: number): Promise<Uint8Array> {
  if (pdf.length > COPIED_DIGEST_LIMIT) return digestByteRanges(pdf.subarray(0, p), pdf.subarray(g));
  const after = pdf.length - g;
  const fits = after <= g - p;
  const overwritten = pdf.slice(p, fits ? p + after : g);
  pdf.copyWithin(p, g);
  try {
    return await sha('SHA-256', pdf.subarray(0, p + after));
  } finally {
    if (!fits) pdf.copyWithin(g, p, p + after);
    pdf.set(overwritten, p);
  }
}

/**
 * `text` between double quotes, with a backslash before each double quote and backslash,
 * tab, carriage return and line feed as \t, \r and \n, and other control characters as
 * \u{…} in lower-case hexadecimal.
 */
export function quoted(text: string): string {
  let out = '"';
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (char === '"' || char === '\\') out += `\\${char}`;
    else if (char === '\t') out += '\\t';
    else if (char === '\r') out += '\\r';
    else if (char === '\n') out += '\\n';
    else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) out += `\\u{${code.toString(16)}}`;
    else out += char;
  }
  return out + '"';
}

/** An object that a file read front to back cannot give is damage: the refusal says so. */
function sayDamaged(error: unknown): never {
  if (error instanceof PdfStructureError && /^object .* cannot be read: /.test(error.message)) {
    throw new PdfStructureError(
      `the PDF is damaged: ${error.message}`,
      { offset: error.offset, object: error.object },
      { cause: error },
    );
  }
  throw error;
}

/** The 1-based number of page `ref` in the document's page tree, when the tree can be read. */
function pageNumberIn(pdf: PDFDocument, ref: PDFRef): number | undefined {
  try {
    const index = readPageTree(pdf).pages.findIndex((page) => page.ref === ref);
    return index < 0 ? undefined : index + 1;
  } catch {
    return undefined;
  }
}
