// Reading the listed chains into signing identities. It needs the certificate reader and its
// ASN.1 library, most of the page's script by size: the page loads this module on its own,
// beside its entry (index.html), so that the entry runs sooner.
import { readCertificate } from '../core/certificate.ts';
import type { SigningIdentity } from './page_state.ts';

/**
 * Keeps the chains whose first certificate can be read and may sign documents, in order.
 * A certificate this page cannot read is left out, and so is one whose key is not RSA: the
 * certificate reader accepts only RSA keys, and only those can sign here.
 */
export function readIdentities(chains: number[][][]): { identities: SigningIdentity[]; skipped: number } {
  const identities: SigningIdentity[] = [];
  for (const chain of chains) {
    if (chain.length === 0) continue;
    let info;
    try {
      info = readCertificate(Uint8Array.from(chain[0]));
    } catch {
      continue;
    }
    if (info.signsDocuments) identities.push({ ...info, chain });
  }
  return { identities, skipped: chains.length - identities.length };
}
