// Reads the fields of an X.509 certificate's TBSCertificate from its ASN.1 tree, for
// any key type: the signing container needs the issuer and serial number, the
// time-stamp check the key and extensions of a time-stamping authority's certificate.
import {
  type Asn1,
  OID,
  Type,
  childrenOf,
  contentOf,
  decodeDer,
  fromBinary,
  isContext,
  isUniversal,
  oidOf,
} from './cms_der.ts';

export interface Extension {
  oid: string;
  critical: boolean;
  /** The content of extnValue: the DER of the extension's value. */
  value: string;
}

export interface TbsFields {
  serialNumber: Asn1;
  issuer: Asn1;
  validity: Asn1;
  subject: Asn1;
  subjectPublicKeyInfo: Asn1;
  extensions: Extension[];
}

function fail(what: string): never {
  throw new Error(`the certificate has no ${what} where one belongs`);
}

function readExtension(element: Asn1): Extension {
  const parts = childrenOf(element) ?? fail('Extension SEQUENCE');
  const oid = oidOf(parts[0]) ?? fail('extension identifier');
  const hasFlag = isUniversal(parts[1], Type.BOOLEAN);
  const critical = hasFlag && contentOf(parts[1]) !== '\x00';
  const valueElement = parts[hasFlag ? 2 : 1];
  if (!isUniversal(valueElement, Type.OCTETSTRING)) fail('extension value OCTET STRING');
  const value = contentOf(valueElement) ?? fail('primitive extension value');
  return { oid, critical, value };
}

/**
 * The fields of the TBSCertificate: the serialNumber is its first field, or its second
 * when the first carries the [0] version tag; issuer, validity, subject and key follow.
 */
export function tbsFields(certificate: Asn1): TbsFields {
  const tbs = childrenOf(childrenOf(certificate)?.[0]) ?? fail('TBSCertificate SEQUENCE');
  const at = isContext(tbs[0], 0) ? 1 : 0;
  const [serialNumber, , issuer, validity, subject, subjectPublicKeyInfo] = tbs.slice(at);
  if (!isUniversal(serialNumber, Type.INTEGER)) fail('serialNumber INTEGER');
  if (!isUniversal(issuer, Type.SEQUENCE)) fail('issuer Name');
  if (!isUniversal(validity, Type.SEQUENCE)) fail('validity SEQUENCE');
  if (!isUniversal(subject, Type.SEQUENCE)) fail('subject Name');
  if (!isUniversal(subjectPublicKeyInfo, Type.SEQUENCE)) fail('subjectPublicKeyInfo SEQUENCE');
  const wrapper = tbs.slice(at + 6).find((element) => isContext(element, 3));
  const list = wrapper ? (childrenOf(childrenOf(wrapper)?.[0]) ?? fail('extensions SEQUENCE')) : [];
  return {
    serialNumber,
    issuer,
    validity,
    subject,
    subjectPublicKeyInfo,
    extensions: list.map(readExtension),
  };
}

/** The first extension of the given kind; later ones are not looked at. */
export function findExtension(fields: TbsFields, oid: string): Extension | undefined {
  return fields.extensions.find((extension) => extension.oid === oid);
}

/** The purposes listed by the first extKeyUsage extension, or null without one. */
export function extendedKeyUsage(fields: TbsFields): string[] | null {
  const extension = findExtension(fields, OID.extKeyUsage);
  if (!extension) return null;
  const purposes = childrenOf(decodeDer(extension.value)) ?? fail('extKeyUsage SEQUENCE');
  return purposes.map((purpose) => oidOf(purpose) ?? fail('key purpose identifier'));
}

/** The SubjectKeyIdentifier's key identifier, or null without one. */
export function subjectKeyIdentifier(fields: TbsFields): Uint8Array | null {
  const extension = findExtension(fields, OID.subjectKeyIdentifier);
  if (!extension) return null;
  const identifier = contentOf(decodeDer(extension.value)) ?? fail('key identifier');
  return fromBinary(identifier);
}

/** The dotted algorithm identifier of a SubjectPublicKeyInfo and its parameter, if any. */
export function publicKeyAlgorithm(spki: Asn1): { oid: string; parameter: string | null } {
  const algorithm = childrenOf(childrenOf(spki)?.[0]) ?? fail('public key algorithm');
  return { oid: oidOf(algorithm[0]) ?? fail('public key algorithm identifier'), parameter: oidOf(algorithm[1]) };
}
