// What opening a document asks of the signing core, in one step: the bytes the page shows
// and signs, and how many signatures they hold.
import { countSignatures, loadForViewing } from '../core/sign_pdf.ts';

export interface OpenedPdf {
  /** The bytes to show and to sign (`loadForViewing`'s result). */
  bytes: Uint8Array;
  signatures: number;
}

export async function openPdf(bytes: Uint8Array): Promise<OpenedPdf> {
  const view = await loadForViewing(bytes);
  return { bytes: view, signatures: await countSignatures(view) };
}
