// Signature checks through Web Cryptography, for the keys a signer or a time-stamping
// authority may hold: RSA (PKCS #1 v1.5) and ECDSA on the NIST curves.
import {
  type Asn1,
  OID,
  Type,
  childrenOf,
  contentOf,
  decodeDer,
  encodeDer,
  fromBinary,
  isUniversal,
} from './cms_der.ts';
import { publicKeyAlgorithm } from './certificate_fields.ts';

export type DigestName = 'SHA-1' | 'SHA-256' | 'SHA-384' | 'SHA-512';

export const DIGEST_NAMES: Readonly<Record<string, DigestName>> = {
  [OID.sha1]: 'SHA-1',
  [OID.sha256]: 'SHA-256',
  [OID.sha384]: 'SHA-384',
  [OID.sha512]: 'SHA-512',
};

// Signature algorithm identifiers that name their digest as well.
const SIGNATURE_DIGESTS: Readonly<Record<string, DigestName>> = {
  '1.2.840.113549.1.1.5': 'SHA-1',
  '1.2.840.113549.1.1.11': 'SHA-256',
  '1.2.840.113549.1.1.12': 'SHA-384',
  '1.2.840.113549.1.1.13': 'SHA-512',
  '1.2.840.10045.4.1': 'SHA-1',
  '1.2.840.10045.4.3.2': 'SHA-256',
  '1.2.840.10045.4.3.3': 'SHA-384',
  '1.2.840.10045.4.3.4': 'SHA-512',
};

const RSA_SIGNATURES = new Set([
  OID.rsaEncryption,
  '1.2.840.113549.1.1.5',
  '1.2.840.113549.1.1.11',
  '1.2.840.113549.1.1.12',
  '1.2.840.113549.1.1.13',
]);
const ECDSA_SIGNATURES = new Set([
  '1.2.840.10045.4.1',
  '1.2.840.10045.4.3.2',
  '1.2.840.10045.4.3.3',
  '1.2.840.10045.4.3.4',
]);

const CURVES: Readonly<Record<string, { name: string; size: number }>> = {
  '1.2.840.10045.3.1.7': { name: 'P-256', size: 32 },
  '1.3.132.0.34': { name: 'P-384', size: 48 },
  '1.3.132.0.35': { name: 'P-521', size: 66 },
};

/** The bytes as a whole ArrayBuffer, the form Web Cryptography takes (copied only when needed). */
export function bufferOf(bytes: Uint8Array): ArrayBuffer {
  const whole =
    bytes.buffer instanceof ArrayBuffer && bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return whole ? (bytes.buffer as ArrayBuffer) : (bytes.slice().buffer as ArrayBuffer);
}

export async function sha(digest: DigestName, data: Uint8Array): Promise<Uint8Array> {
  // A view is hashed as it is: copying a signed file's covered bytes first costs its size.
  const view = data.buffer instanceof ArrayBuffer ? (data as Uint8Array<ArrayBuffer>) : data.slice();
  return new Uint8Array(await crypto.subtle.digest(digest, view));
}

/** RSASSA-PKCS1-v1_5 over `data` with the key of a DER SubjectPublicKeyInfo. */
export async function verifyRsa(
  spki: Uint8Array,
  digest: DigestName,
  signature: Uint8Array,
  data: Uint8Array,
): Promise<boolean> {
  const algorithm = { name: 'RSASSA-PKCS1-v1_5', hash: digest };
  const key = await crypto.subtle.importKey('spki', bufferOf(spki), algorithm, false, ['verify']);
  return crypto.subtle.verify(algorithm, key, bufferOf(signature), bufferOf(data));
}

// CMS carries an ECDSA signature as SEQUENCE { r INTEGER, s INTEGER }; Web
// Cryptography wants r and s as fixed-size big-endian numbers side by side.
function ecdsaRaw(signature: Uint8Array, size: number): Uint8Array | null {
  let parts: Asn1[] | null;
  try {
    parts = childrenOf(decodeDer(signature));
  } catch {
    return null;
  }
  if (parts?.length !== 2) return null;
  const raw = new Uint8Array(2 * size);
  for (const [i, part] of parts.entries()) {
    const content = isUniversal(part, Type.INTEGER) ? contentOf(part) : null;
    if (content === null) return null;
    const number = fromBinary(content.replace(/^\x00+/, ''));
    if (number.length > size) return null;
    raw.set(number, (i + 1) * size - number.length);
  }
  return raw;
}

/**
 * Verifies a CMS signature value with the key of a certificate's SubjectPublicKeyInfo.
 * Returns false when it does not verify; throws when the key or algorithm is one that
 * cannot be checked here.
 */
export async function verifyCmsSignature(
  spki: Asn1,
  signatureAlgorithm: string,
  digestAlgorithm: string,
  signature: Uint8Array,
  data: Uint8Array,
): Promise<boolean> {
  const digest = SIGNATURE_DIGESTS[signatureAlgorithm] ?? DIGEST_NAMES[digestAlgorithm];
  const key = publicKeyAlgorithm(spki);
  if (digest !== undefined && key.oid === OID.rsaEncryption && RSA_SIGNATURES.has(signatureAlgorithm)) {
    return verifyRsa(encodeDer(spki), digest, signature, data);
  }
  const curve = key.parameter === null ? undefined : CURVES[key.parameter];
  if (digest !== undefined && key.oid === OID.ecPublicKey && curve && ECDSA_SIGNATURES.has(signatureAlgorithm)) {
    const raw = ecdsaRaw(signature, curve.size);
    if (raw === null) return false;
    const imported = await crypto.subtle.importKey(
      'spki',
      bufferOf(encodeDer(spki)),
      { name: 'ECDSA', namedCurve: curve.name },
      false,
      ['verify'],
    );
    return crypto.subtle.verify({ name: 'ECDSA', hash: digest }, imported, bufferOf(raw), bufferOf(data));
  }
  throw new Error(
    `signature algorithm ${signatureAlgorithm} with digest ${digestAlgorithm} and a ${key.oid} key is not supported`,
  );
}
