// The page's one state record. The panel is recomputed from it whole after every change.
import type { CertificateInfo } from '../core/certificate.ts';
import type { Stamp } from '../core/sign_pdf.ts';

/** An identity that can sign documents: its first certificate's fields and its chain as listed. */
export interface SigningIdentity extends CertificateInfo {
  /** The chain exactly as the `identities` command gave it, own certificate first. */
  chain: number[][];
}

/** The open document. */
export interface Document {
  /** The file name the open started from (display only). */
  name: string;
  /** The bytes that are shown and signed. */
  bytes: Uint8Array;
  /** The number of signature fields that carry a value. */
  signatures: number;
}

export interface PageState {
  identities: SigningIdentity[];
  /** Listed chains left out of `identities`. */
  skipped: number;
  document: Document | null;
  stamps: Stamp[];
  /** Display path of the saved signed copy. */
  signedPath: string | null;
  signer: string | null;
  signingTime: Date | null;
  busy: false | 'signing' | 'saving';
  picking: boolean;
  /** True while a document is read, checked and shown; signing waits for it. */
  opening: boolean;
  certificateConfirmed: boolean;
  changingCertificate: boolean;
}

export function newPageState(): PageState {
  return {
    identities: [],
    skipped: 0,
    document: null,
    stamps: [],
    signedPath: null,
    signer: null,
    signingTime: null,
    busy: false,
    picking: false,
    opening: false,
    certificateConfirmed: false,
    changingCertificate: false,
  };
}
