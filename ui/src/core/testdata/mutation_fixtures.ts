// The PDFs that the mutation test and the fuzzing script change: unsigned and signed,
// classic tables and cross-reference streams with object streams, a flat and a nested
// page tree, signed by the core itself and by poppler.
import type { CmsSigner } from '../cms.ts';
import { loadForViewing, signPdf } from '../sign_pdf.ts';
import { nestedTwoPages, onePage, pdfOf } from './integrity_fixtures.ts';
import { pdfsigSign, transform } from './pdf_tools.ts';

/**
 * The fixtures; `withPoppler` adds the object-stream file signed by pdfsig, whose signature
 * appearance makes it some 480 KB, too slow to mutate in CI.
 */
export async function mutationFixtures(
  signer: CmsSigner,
  signingTime: Date,
  withPoppler = false,
): Promise<Uint8Array[]> {
  const flat = pdfOf(onePage());
  const nested = nestedTwoPages();
  const packed = transform(nested, 'qpdf', ['--object-streams=generate', 'in.pdf', 'out.pdf']);
  const signedByUs = (await signPdf(await loadForViewing(flat), signer, { signingTime })).pdf;
  // Signed again: an incremental update on top of the first signature.
  const signedTwice = (await signPdf(await loadForViewing(nested), signer, { signingTime })).pdf;
  const fixtures = [flat, nested, packed, signedByUs, (await signPdf(signedTwice, signer, { signingTime })).pdf];
  return withPoppler ? [...fixtures, pdfsigSign(packed)] : fixtures;
}
