// DER building blocks shared by the CMS container, the certificate reader and the
// time-stamp client: node-forge's ASN.1 elements, a few constructors over them, an
// encoder that can carry received bytes unchanged, and readers that never narrow a
// number to 32 bits.
import forge from 'node-forge';
import { concatBytes, sameBytes } from './bytes.ts';

export type Asn1 = forge.asn1.Asn1;
export const Class = forge.asn1.Class;
export const Type = forge.asn1.Type;

/** The object identifiers the signing core writes or reads. */
export const OID = {
  data: '1.2.840.113549.1.7.1',
  signedData: '1.2.840.113549.1.7.2',
  contentType: '1.2.840.113549.1.9.3',
  messageDigest: '1.2.840.113549.1.9.4',
  signingCertificate: '1.2.840.113549.1.9.16.2.12',
  signingCertificateV2: '1.2.840.113549.1.9.16.2.47',
  signatureTimeStampToken: '1.2.840.113549.1.9.16.2.14',
  tstInfo: '1.2.840.113549.1.9.16.1.4',
  sha1: '1.3.14.3.2.26',
  sha256: '2.16.840.1.101.3.4.2.1',
  sha384: '2.16.840.1.101.3.4.2.2',
  sha512: '2.16.840.1.101.3.4.2.3',
  rsaEncryption: '1.2.840.113549.1.1.1',
  ecPublicKey: '1.2.840.10045.2.1',
  keyUsage: '2.5.29.15',
  extKeyUsage: '2.5.29.37',
  subjectKeyIdentifier: '2.5.29.14',
  timeStamping: '1.3.6.1.5.5.7.3.8',
} as const;

// --- bytes ---------------------------------------------------------------------

export function toBinary(bytes: Uint8Array): string {
  return forge.util.binary.raw.encode(bytes);
}

export function fromBinary(binary: string): Uint8Array {
  return forge.util.binary.raw.decode(binary);
}

export function hex(bytes: Uint8Array | string): string {
  return typeof bytes === 'string'
    ? forge.util.bytesToHex(bytes)
    : forge.util.binary.hex.encode(bytes as Uint8Array<ArrayBuffer>);
}

export { concatBytes, sameBytes };

const utf8 = new TextDecoder('utf-8', { fatal: true });

/** Content octets (a binary string) read as UTF-8; invalid UTF-8 throws the decoder's error. */
export function utf8Text(content: string): string {
  return utf8.decode(fromBinary(content));
}

export { messageOf } from './errors.ts';

// --- decoding ------------------------------------------------------------------

interface DecodeOptions {
  /** Let node-forge look for ASN.1 inside BIT STRINGs (its X.509 reader needs it). */
  bitStrings?: boolean;
}

/**
 * Decodes one element with node-forge's strict reader: definite lengths must fit and
 * every byte must be consumed. node-forge accepts some BER, so callers that need the
 * bytes to be DER exactly use `isExactDer` as well.
 */
export function decodeDer(bytes: Uint8Array | string, options: DecodeOptions = {}): Asn1 {
  const fromDer = forge.asn1.fromDer as unknown as (
    bytes: string,
    options: { strict: boolean; parseAllBytes: boolean; decodeBitStrings: boolean },
  ) => Asn1;
  return fromDer(typeof bytes === 'string' ? bytes : toBinary(bytes), {
    strict: true,
    parseAllBytes: true,
    decodeBitStrings: options.bitStrings ?? false,
  });
}

/** True when writing the decoded element again gives back exactly these bytes. */
export function isExactDer(element: Asn1, bytes: Uint8Array): boolean {
  return sameBytes(encodeDer(element), bytes);
}

export function isUniversal(element: Asn1 | undefined, type: number): element is Asn1 {
  return element !== undefined && element.tagClass === Class.UNIVERSAL && element.type === type;
}

export function isContext(element: Asn1 | undefined, number: number): element is Asn1 {
  return element !== undefined && element.tagClass === Class.CONTEXT_SPECIFIC && element.type === number;
}

/** The children of a constructed element, or null for a primitive one. */
export function childrenOf(element: Asn1 | undefined): Asn1[] | null {
  return element !== undefined && element.constructed && Array.isArray(element.value) ? element.value : null;
}

/** The content octets of a primitive element as a binary string, or null. */
export function contentOf(element: Asn1 | undefined): string | null {
  return element !== undefined && !element.constructed && typeof element.value === 'string' ? element.value : null;
}

/** The dotted text of a primitive OBJECT IDENTIFIER, or null for anything else. */
export function oidOf(element: Asn1 | undefined): string | null {
  if (!isUniversal(element, Type.OID)) return null;
  const content = contentOf(element);
  return content === null || content.length === 0 ? null : forge.asn1.derToOid(content);
}

/**
 * The value of INTEGER content octets at full width (two's complement, big-endian).
 * node-forge's own reader stops at 32 bits, which would read 01 00 00 00 00 as 0.
 */
export function integerValue(content: string): bigint {
  if (content.length === 0) throw new Error('an INTEGER has no content octets');
  let value = 0n;
  for (let i = 0; i < content.length; i++) value = (value << 8n) | BigInt(content.charCodeAt(i));
  if (content.charCodeAt(0) & 0x80) value -= 1n << BigInt(8 * content.length);
  return value;
}

// --- constructors --------------------------------------------------------------

export function sequence(elements: Asn1[]): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.SEQUENCE, true, elements);
}

export function setOf(elements: Asn1[]): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.SET, true, elements);
}

/** A constructed context-specific tag around the given elements (explicit or implicit). */
export function contextTag(number: number, elements: Asn1[]): Asn1 {
  return forge.asn1.create(Class.CONTEXT_SPECIFIC, number, true, elements);
}

export function objectId(dotted: string): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.OID, false, forge.asn1.oidToDer(dotted).getBytes());
}

/** An INTEGER whose content octets are given as they are (already minimal). */
export function integer(content: Uint8Array | number): Asn1 {
  const bytes = typeof content === 'number' ? forge.asn1.integerToDer(content).getBytes() : toBinary(content);
  return forge.asn1.create(Class.UNIVERSAL, Type.INTEGER, false, bytes);
}

export function octetString(bytes: Uint8Array): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.OCTETSTRING, false, toBinary(bytes));
}

export function nullValue(): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.NULL, false, '');
}

export function booleanTrue(): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.BOOLEAN, false, '\xff');
}

/** AlgorithmIdentifier with parameters absent (SHA-2 digests are written this way). */
export function algorithm(dotted: string, parameters?: Asn1): Asn1 {
  return sequence(parameters ? [objectId(dotted), parameters] : [objectId(dotted)]);
}

/** Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET holding one value } */
export function attribute(dotted: string, value: Asn1): Asn1 {
  return sequence([objectId(dotted), setOf([value])]);
}

export function sha256Forge(bytes: Uint8Array): Uint8Array {
  const md = forge.md.sha256.create();
  md.update(toBinary(bytes));
  return fromBinary(md.digest().getBytes());
}

// --- encoding ------------------------------------------------------------------

// Elements made from received bytes are written back as those bytes: a certificate
// or a time-stamp token re-encoded by node-forge (which accepts BER) could change and
// break the signatures inside it.
const receivedBytes = new WeakMap<Asn1, Uint8Array>();

/** Decodes `bytes` (failing with the decoder's error) into an element written back unchanged. */
export function receivedElement(bytes: Uint8Array, options: DecodeOptions = {}): Asn1 {
  const element = decodeDer(bytes, options);
  receivedBytes.set(element, bytes.slice());
  return element;
}

function lengthOctets(length: number): number[] {
  if (length < 0x80) return [length];
  const octets: number[] = [];
  for (let n = length; n > 0; n = Math.floor(n / 256)) octets.unshift(n % 256);
  return [0x80 | octets.length, ...octets];
}

/** The DER of an element: definite, minimal lengths; received elements as received. */
export function encodeDer(element: Asn1): Uint8Array {
  const received = receivedBytes.get(element);
  if (received) return received;
  const children = childrenOf(element);
  if (children === null) return fromBinary(forge.asn1.toDer(element).getBytes());
  const content = concatBytes(children.map(encodeDer));
  const head = [element.tagClass | 0x20 | element.type, ...lengthOctets(content.length)];
  return concatBytes([Uint8Array.from(head), content]);
}

function compareBytes(a: Uint8Array, b: Uint8Array): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return a.length - b.length;
}

/**
 * A constructed element of the given class and number holding `elements` in DER SET OF
 * order: by their encodings as unsigned bytes, a prefix first; equal encodings keep
 * their given order (Array.prototype.sort is stable).
 */
export function sortedDerSet(tagClass: forge.asn1.Class, number: number, elements: Asn1[]): Asn1 {
  const encoded = elements.map((element) => ({ element, der: encodeDer(element) }));
  encoded.sort((a, b) => compareBytes(a.der, b.der));
  return forge.asn1.create(
    tagClass,
    number,
    true,
    encoded.map((e) => e.element),
  );
}
