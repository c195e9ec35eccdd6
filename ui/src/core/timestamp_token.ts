// Checks a time-stamp token's own signature. The server is reached over plain HTTP, so
// without this anyone on the path could hand back a token that matches imprint and
// nonce but that every validator rejects. The token must be signed by the certificate
// it carries, that certificate must be for time stamping, and the token's ESS
// signing-certificate attribute must name it.
import {
  type Asn1,
  OID,
  Type,
  childrenOf,
  contentOf,
  decodeDer,
  encodeDer,
  fromBinary,
  isContext,
  isUniversal,
  messageOf,
  oidOf,
  sameBytes,
  setOf,
} from './cms_der.ts';
import {
  type TbsFields,
  extendedKeyUsage,
  findExtension,
  subjectKeyIdentifier,
  tbsFields,
} from './certificate_fields.ts';
import { DIGEST_NAMES, sha, verifyCmsSignature } from './signature_verify.ts';

function malformed(what: string): never {
  throw new Error(`the time-stamp token has no ${what} where one belongs`);
}

interface SignerInfo {
  sid: Asn1;
  digestAlgorithm: string;
  signedAttributes: Asn1[];
  signatureAlgorithm: string;
  signature: Uint8Array;
}

function readSignerInfo(element: Asn1 | undefined): SignerInfo {
  const parts = childrenOf(element) ?? malformed('SignerInfo');
  const [, sid, digestAlgorithm, signedAttrs, signatureAlgorithm, signature] = parts;
  if (!isContext(signedAttrs, 0)) throw new Error("the time-stamp token's signature has no signed attributes");
  return {
    sid: sid ?? malformed('signer identifier'),
    digestAlgorithm: oidOf(childrenOf(digestAlgorithm)?.[0]) ?? malformed('digest algorithm'),
    signedAttributes: childrenOf(signedAttrs) ?? malformed('signed attributes'),
    signatureAlgorithm: oidOf(childrenOf(signatureAlgorithm)?.[0]) ?? malformed('signature algorithm'),
    signature: fromBinary(contentOf(signature) ?? malformed('signature value')),
  };
}

/** The single value of the first attribute of the given type, or undefined. */
function attributeValue(attributes: Asn1[], oid: string): Asn1 | undefined {
  const found = attributes.find((attribute) => oidOf(childrenOf(attribute)?.[0]) === oid);
  return found ? childrenOf(childrenOf(found)?.[1])?.[0] : undefined;
}

interface Candidate {
  der: Uint8Array;
  fields: TbsFields;
}

function sameElement(a: Asn1 | undefined, b: Asn1): boolean {
  return a !== undefined && sameBytes(encodeDer(a), encodeDer(b));
}

function identifies(sid: Asn1, candidate: Candidate): boolean {
  if (isContext(sid, 0)) {
    const keyId = subjectKeyIdentifier(candidate.fields);
    const wanted = contentOf(sid);
    return keyId !== null && wanted !== null && sameBytes(keyId, fromBinary(wanted));
  }
  const [issuer, serial] = childrenOf(sid) ?? [];
  return sameElement(issuer, candidate.fields.issuer) && sameElement(serial, candidate.fields.serialNumber);
}

function signerCertificate(certificates: Asn1 | undefined, sid: Asn1): Candidate {
  for (const element of childrenOf(certificates) ?? []) {
    if (!isUniversal(element, Type.SEQUENCE)) continue; // other CertificateChoices
    let candidate: Candidate;
    try {
      candidate = { der: encodeDer(element), fields: tbsFields(element) };
    } catch {
      continue; // a certificate that cannot be read cannot be the signer's either
    }
    if (identifies(sid, candidate)) return candidate;
  }
  throw new Error('the time-stamp token does not carry the certificate of its signer');
}

// RFC 3161 2.3: the authority's certificate has one extended key usage, critical,
// naming id-kp-timeStamping and nothing else.
function checkTimestampingPurpose(fields: TbsFields): void {
  const purposes = extendedKeyUsage(fields);
  const critical = findExtension(fields, OID.extKeyUsage)?.critical === true;
  if (!critical || purposes?.length !== 1 || purposes[0] !== OID.timeStamping) {
    throw new Error(
      "the time-stamp token's signing certificate is not a time-stamping certificate (its extended key usage must be a critical id-kp-timeStamping alone)",
    );
  }
}

/** ESSCertID or ESSCertIDv2 of the signing-certificate attribute matches the certificate. */
async function checkEssCertificate(attributes: Asn1[], signer: Candidate): Promise<void> {
  const v2 = attributeValue(attributes, OID.signingCertificateV2);
  const v1 = v2 ? undefined : attributeValue(attributes, OID.signingCertificate);
  const certs = childrenOf(childrenOf(v2 ?? v1)?.[0]);
  if (!certs?.length) throw new Error("the time-stamp token's signature names no signing certificate");
  const id = childrenOf(certs[0]) ?? malformed('ESSCertID');
  const hasAlgorithm = v2 !== undefined && isUniversal(id[0], Type.SEQUENCE);
  const algorithm = v2 === undefined ? OID.sha1 : hasAlgorithm ? oidOf(childrenOf(id[0])?.[0]) : OID.sha256;
  const [certHash, issuerSerial] = id.slice(hasAlgorithm ? 1 : 0);
  const digest = algorithm === null ? undefined : DIGEST_NAMES[algorithm];
  if (digest === undefined)
    throw new Error(`the time-stamp token names its certificate by an unknown hash ${algorithm}`);
  const hash = contentOf(certHash);
  let matches = hash !== null && sameBytes(fromBinary(hash), await sha(digest, signer.der));
  if (matches && issuerSerial !== undefined) {
    const [names, serial] = childrenOf(issuerSerial) ?? [];
    const directoryName = childrenOf(names)?.find((name) => isContext(name, 4));
    matches =
      sameElement(childrenOf(directoryName)?.[0], signer.fields.issuer) &&
      sameElement(serial, signer.fields.serialNumber);
  }
  if (!matches)
    throw new Error(
      "the time-stamp token's signing-certificate attribute does not name the certificate that signed it",
    );
}

/**
 * Verifies the signature of a DER TimeStampToken whose content checks already passed.
 * Fails with an ordinary error naming what does not hold.
 */
export async function verifyTimestampToken(token: Uint8Array): Promise<void> {
  const signedData = childrenOf(childrenOf(childrenOf(decodeDer(token))?.[1])?.[0]) ?? malformed('SignedData');
  const tstInfo = fromBinary(contentOf(childrenOf(childrenOf(signedData[2])?.[1])?.[0]) ?? malformed('TSTInfo'));
  const rest = signedData.slice(3);
  const certificates = rest.find((element) => isContext(element, 0));
  const signerInfos = childrenOf(rest.find((element) => isUniversal(element, Type.SET))) ?? malformed('signerInfos');
  if (signerInfos.length !== 1) {
    throw new Error(`the time-stamp token holds ${signerInfos.length} signatures, not its authority's one`);
  }
  const info = readSignerInfo(signerInfos[0]);
  const signer = signerCertificate(certificates, info.sid);
  checkTimestampingPurpose(signer.fields);

  const contentType = oidOf(attributeValue(info.signedAttributes, OID.contentType));
  if (contentType !== OID.tstInfo)
    throw new Error(`the time-stamp token's signed content type is ${contentType}, not a TSTInfo`);
  const digest = DIGEST_NAMES[info.digestAlgorithm];
  if (digest === undefined)
    throw new Error(`the time-stamp token's digest algorithm ${info.digestAlgorithm} cannot be checked`);
  const messageDigest = contentOf(attributeValue(info.signedAttributes, OID.messageDigest));
  if (messageDigest === null || !sameBytes(fromBinary(messageDigest), await sha(digest, tstInfo))) {
    throw new Error("the time-stamp token's signature does not cover its TSTInfo");
  }
  await checkEssCertificate(info.signedAttributes, signer);

  // The signature covers the signed attributes with the SET tag in place of [0].
  const signed = encodeDer(setOf(info.signedAttributes));
  let valid: boolean;
  try {
    valid = await verifyCmsSignature(
      signer.fields.subjectPublicKeyInfo,
      info.signatureAlgorithm,
      info.digestAlgorithm,
      info.signature,
      signed,
    );
  } catch (error) {
    throw new Error(`the time-stamp token's signature cannot be checked: ${messageOf(error)}`);
  }
  if (!valid) throw new Error("the time-stamp token's signature does not verify against its signing certificate");
}
