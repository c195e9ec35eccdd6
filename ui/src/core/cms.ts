// The CMS signature container of a PAdES signature: signed attributes handed to the
// signer, the returned signature checked against the certificate, an optional
// time-stamp token, and a detached SignedData in a ContentInfo, all DER.
import {
  type Asn1,
  Class,
  OID,
  Type,
  algorithm,
  attribute,
  contextTag,
  decodeDer,
  encodeDer,
  integer,
  isExactDer,
  nullValue,
  objectId,
  octetString,
  receivedElement,
  sequence,
  setOf,
  sha256Forge,
  sortedDerSet,
} from './cms_der.ts';
import { SignerError } from './errors.ts';
import { type TbsFields, tbsFields } from './certificate_fields.ts';
import { verifyRsa } from './signature_verify.ts';
import { sha256 } from '@noble/hashes/sha2.js';
import { type TimestampTransport, requestTimestamp } from './timestamp.ts';

/** The signing identity as the signing core sees it: its chain and its key operation. */
export interface CmsSigner {
  /** The chain in DER, the identity's own certificate first. */
  certificates: Uint8Array[];
  /** Signs the DER signed attributes (first byte 0x31): RSA PKCS #1 v1.5 over their SHA-256. */
  sign(signedAttributes: Uint8Array): Promise<Uint8Array>;
}

export const VERIFY_FAILED = 'the signer returned a signature that does not verify against the signing certificate';

/**
 * The three signed attributes (contentType id-data, messageDigest, signingCertificateV2
 * naming the identity certificate by the SHA-256 of its bytes as received) in DER order.
 */
export function signedAttributes(certificate: Uint8Array, identity: TbsFields, digest: Uint8Array): Asn1[] {
  const issuerSerial = sequence([sequence([contextTag(4, [identity.issuer])]), identity.serialNumber]);
  // ESSCertIDv2 without hashAlgorithm, which then means SHA-256.
  const essCertId = sequence([octetString(sha256Forge(certificate)), issuerSerial]);
  const attributes = [
    attribute(OID.contentType, objectId(OID.data)),
    attribute(OID.messageDigest, octetString(digest)),
    attribute(OID.signingCertificateV2, sequence([sequence([essCertId])])),
  ];
  return sortedDerSet(Class.UNIVERSAL, Type.SET, attributes).value as Asn1[];
}

/**
 * Decodes the identity certificate. Its hash goes into the signed attributes while its
 * issuer and serial number are written as decoded, so a certificate whose bytes are not
 * exactly DER would be named two different ways: it is refused.
 */
function identityFields(certificate: Uint8Array | undefined): TbsFields {
  if (certificate === undefined) throw new SignerError('the signer has no certificates');
  const element = decodeDer(certificate, { bitStrings: true });
  if (!isExactDer(element, certificate)) {
    throw new SignerError(
      'the signing certificate is not encoded in DER exactly (writing it again would change its bytes), so the signature could not name it unambiguously',
    );
  }
  return tbsFields(element);
}

/**
 * Builds the DER ContentInfo of a detached CMS SignedData over `digest` (the SHA-256
 * of the signed byte ranges). Calls `sign` once, verifies its result with the identity
 * certificate's key, and only then asks `timestamp` (when given) for a token over the
 * signature value. A `TimestampError` passes through unchanged.
 */
export async function buildSignedData(
  signer: CmsSigner,
  digest: Uint8Array,
  timestamp?: TimestampTransport,
): Promise<Uint8Array> {
  const certificate = signer.certificates[0];
  const identity = identityFields(certificate);
  const attributes = signedAttributes(certificate!, identity, digest);
  const signedBytes = encodeDer(setOf(attributes));

  const signature = (await signer.sign(signedBytes.slice())).slice();
  const spki = encodeDer(identity.subjectPublicKeyInfo);
  if (!(await verifyRsa(spki, 'SHA-256', signature, signedBytes))) throw new SignerError(VERIFY_FAILED);

  const token = timestamp ? receivedElement(await requestTimestamp(signature, timestamp)) : null;

  const signerInfo = sequence([
    integer(1),
    sequence([identity.issuer, identity.serialNumber]),
    algorithm(OID.sha256),
    contextTag(0, attributes),
    algorithm(OID.rsaEncryption, nullValue()),
    octetString(signature),
    ...(token ? [contextTag(1, [attribute(OID.signatureTimeStampToken, token)])] : []),
  ]);
  const certificates = signer.certificates.map((der) => receivedElement(der));
  const signedData = sequence([
    integer(1),
    setOf([algorithm(OID.sha256)]),
    sequence([objectId(OID.data)]),
    sortedDerSet(Class.CONTEXT_SPECIFIC, 0, certificates),
    setOf([signerInfo]),
  ]);
  return encodeDer(sequence([objectId(OID.signedData), contextTag(0, [signedData])]));
}

/**
 * The SHA-256 of the parts taken together in argument order, read in place: Web Crypto's
 * digest copies its input, a second copy of the whole signed file.
 */
export async function digestByteRanges(...parts: Uint8Array[]): Promise<Uint8Array> {
  const hash = sha256.create();
  for (const part of parts) hash.update(part);
  return hash.digest();
}
