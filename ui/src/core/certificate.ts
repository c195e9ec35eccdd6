// Reads one DER certificate into what the page shows and decides with: the holder's
// name and identity number, the issuer, the validity and whether it may sign documents.
import { SignerError } from './errors.ts';
import forge from 'node-forge';
import {
  type Asn1,
  OID,
  Type,
  childrenOf,
  contentOf,
  decodeDer,
  isUniversal,
  messageOf,
  oidOf,
  utf8Text,
} from './cms_der.ts';
import { type TbsFields, extendedKeyUsage, findExtension, tbsFields } from './certificate_fields.ts';

export interface CertificateInfo {
  name: string;
  nif: string | null;
  issuer: string;
  issuerOrganization: string | null;
  notBefore: Date;
  notAfter: Date;
  signsDocuments: boolean;
}

const COMMON_NAME = '2.5.4.3';
const SERIAL_NUMBER = '2.5.4.5';
const ORGANIZATION = '2.5.4.10';

const SHORT_NAMES: Record<string, string> = {
  [COMMON_NAME]: 'CN',
  '2.5.4.6': 'C',
  '2.5.4.7': 'L',
  '2.5.4.8': 'ST',
  [ORGANIZATION]: 'O',
  '2.5.4.11': 'OU',
  '1.2.840.113549.1.9.1': 'E',
};

// Purposes of an extended key usage under which a key may sign documents:
// clientAuth, emailProtection, anyExtendedKeyUsage, document signing (RFC 9336),
// Microsoft document signing, Adobe PDF signing.
const SIGNING_PURPOSES = new Set([
  '1.3.6.1.5.5.7.3.2',
  '1.3.6.1.5.5.7.3.4',
  '2.5.29.37.0',
  '1.3.6.1.5.5.7.3.36',
  '1.3.6.1.4.1.311.10.3.12',
  '1.2.840.113583.1.1.5',
]);

// The semantics-identifier prefix of a serialNumber: three letters of identity type,
// two of country and a hyphen (IDCES-, PASES-, ...).
const NIF_PREFIX = /^[A-Z]{5}-/;

interface NameAttribute {
  oid: string;
  value: Asn1;
}

function nameAttributes(name: Asn1): NameAttribute[] {
  const attributes: NameAttribute[] = [];
  for (const rdn of childrenOf(name) ?? []) {
    for (const pair of childrenOf(rdn) ?? []) {
      const [type, value] = childrenOf(pair) ?? [];
      const oid = oidOf(type);
      if (oid !== null && value !== undefined) attributes.push({ oid, value });
    }
  }
  return attributes;
}

function attributeText(value: Asn1): string {
  const content = contentOf(value);
  if (content !== null && isUniversal(value, Type.UTF8)) return utf8Text(content);
  // PrintableString and IA5String: one character per byte, which is what node-forge's
  // binary strings already are.
  if (content !== null && (isUniversal(value, Type.PRINTABLESTRING) || isUniversal(value, Type.IA5STRING))) {
    return content;
  }
  throw new SignerError(`certificate name uses unsupported ASN.1 string type ${value.type}`);
}

function firstText(attributes: NameAttribute[], oid: string): string | null {
  const found = attributes.find((attribute) => attribute.oid === oid);
  return found ? attributeText(found.value) : null;
}

function commonName(name: Asn1): string {
  const attributes = nameAttributes(name);
  const cn = firstText(attributes, COMMON_NAME);
  if (cn !== null) return cn;
  const listed = attributes.map((a) => `${SHORT_NAMES[a.oid] ?? a.oid}=${attributeText(a.value)}`);
  throw new SignerError(`certificate name has no CN: ${listed.join(', ')}`);
}

function keyUsageAllowsSigning(fields: TbsFields): boolean {
  const extension = findExtension(fields, OID.keyUsage);
  if (!extension) return true;
  // BIT STRING content: the unused-bit count, then bit 0 (digitalSignature) as 0x80
  // and bit 1 (nonRepudiation) as 0x40 of the first value byte.
  const bits = contentOf(decodeDer(extension.value)) ?? '';
  return bits.length >= 2 && (bits.charCodeAt(1) & 0xc0) !== 0;
}

function signsDocuments(fields: TbsFields): boolean {
  if (!keyUsageAllowsSigning(fields)) return false;
  const purposes = extendedKeyUsage(fields);
  return purposes === null || purposes.some((purpose) => SIGNING_PURPOSES.has(purpose));
}

// node-forge's reader picks two times out of a longer validity without complaint.
function checkValidityTimes(validity: Asn1): void {
  const times = childrenOf(validity) ?? [];
  const isTime = (t: Asn1) => isUniversal(t, Type.UTCTIME) || isUniversal(t, Type.GENERALIZEDTIME);
  if (times.length !== 2 || !times.every(isTime)) {
    throw new Error(`the validity holds ${times.length} elements, not two times`);
  }
}

/** Runs one step of decoding, turning its failure into the "cannot read" message. */
function readable<T>(step: () => T): T {
  try {
    return step();
  } catch (error) {
    throw new SignerError(`cannot read the certificate: ${messageOf(error)}`);
  }
}

/**
 * Reads one DER X.509 certificate. Throws "cannot read the certificate: …" when it is
 * not one (or its key is not RSA), and the name messages when a name cannot be read.
 */
export function readCertificate(der: Uint8Array): CertificateInfo {
  const element = readable(() => decodeDer(der, { bitStrings: true }));
  const certificate = readable(() => forge.pki.certificateFromAsn1(element));
  const fields = readable(() => tbsFields(element));
  readable(() => checkValidityTimes(fields.validity));
  const subject = nameAttributes(fields.subject);
  const name = commonName(fields.subject);
  const serial = firstText(subject, SERIAL_NUMBER);
  const issuer = commonName(fields.issuer);
  return {
    name,
    nif: serial === null ? null : serial.replace(NIF_PREFIX, ''),
    issuer,
    issuerOrganization: firstText(nameAttributes(fields.issuer), ORGANIZATION),
    notBefore: certificate.validity.notBefore,
    notAfter: certificate.validity.notAfter,
    signsDocuments: readable(() => signsDocuments(fields)),
  };
}
