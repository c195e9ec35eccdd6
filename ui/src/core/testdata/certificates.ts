// Builds certificate-shaped DER for the certificate reader's tests: names with chosen
// string types, chosen extensions and keys. Nothing here is signed properly; the reader
// never checks certificate signatures.
import { generateKeyPairSync } from 'node:crypto';
import forge from 'node-forge';
import {
  type Asn1,
  Class,
  Type,
  algorithm,
  booleanTrue,
  contextTag,
  decodeDer,
  encodeDer,
  integer,
  objectId,
  sequence,
  setOf,
} from '../cms_der.ts';

export interface NamePart {
  oid: string;
  text: string;
  /** Universal tag of the value; UTF8String by default. */
  tag?: number;
  /** Tag class of the value; universal by default. */
  tagClass?: forge.asn1.Class;
  /** Take `text` as the content bytes (one character per byte) even for UTF8String. */
  raw?: boolean;
}

export interface ExtensionSpec {
  oid: string;
  critical?: boolean;
  value: Asn1;
}

export interface CertificateSpec {
  version?: boolean;
  subject?: NamePart[];
  issuer?: NamePart[];
  extensions?: ExtensionSpec[];
  publicKey?: 'rsa' | 'ec';
  validity?: Asn1[];
}

export const CN = '2.5.4.3';
export const C = '2.5.4.6';
export const O = '2.5.4.10';
export const SERIAL = '2.5.4.5';

const keys = {
  rsa: () => generateKeyPairSync('rsa', { modulusLength: 1024 }).publicKey,
  ec: () => generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey,
};
const spkiCache = new Map<string, Uint8Array>();

function spki(kind: 'rsa' | 'ec'): Asn1 {
  if (!spkiCache.has(kind)) spkiCache.set(kind, new Uint8Array(keys[kind]().export({ type: 'spki', format: 'der' })));
  return decodeDer(spkiCache.get(kind)!);
}

function name(parts: NamePart[]): Asn1 {
  return sequence(
    parts.map((part) => {
      const tag = part.tag ?? Type.UTF8;
      const value = tag === Type.UTF8 && !part.raw ? forge.util.encodeUtf8(part.text) : part.text;
      const tagClass = part.tagClass ?? Class.UNIVERSAL;
      return setOf([sequence([objectId(part.oid), forge.asn1.create(tagClass, tag, false, value)])]);
    }),
  );
}

export function time(tag: number, text: string): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, tag, false, text);
}

export function bitString(content: string): Asn1 {
  return forge.asn1.create(Class.UNIVERSAL, Type.BITSTRING, false, content);
}

export function extension(spec: ExtensionSpec): Asn1 {
  const value = forge.asn1.create(Class.UNIVERSAL, Type.OCTETSTRING, false, forge.asn1.toDer(spec.value).getBytes());
  return sequence([objectId(spec.oid), ...(spec.critical ? [booleanTrue()] : []), value]);
}

export function fakeCertificate(spec: CertificateSpec = {}): Uint8Array {
  const signatureAlgorithm = algorithm('1.2.840.113549.1.1.11');
  const tbs = [
    ...(spec.version === false ? [] : [contextTag(0, [integer(2)])]),
    integer(new Uint8Array([0x4c, 0x01])),
    signatureAlgorithm,
    name(
      spec.issuer ?? [
        { oid: C, text: 'ES', tag: Type.PRINTABLESTRING },
        { oid: O, text: 'Test Org' },
        { oid: CN, text: 'Test CA' },
      ],
    ),
    sequence(spec.validity ?? [time(Type.UTCTIME, '250101000000Z'), time(Type.UTCTIME, '350101000000Z')]),
    name(spec.subject ?? [{ oid: CN, text: 'Test Holder' }]),
    spki(spec.publicKey ?? 'rsa'),
    ...(spec.extensions ? [contextTag(3, [sequence(spec.extensions.map(extension))])] : []),
  ];
  return encodeDer(sequence([sequence(tbs), signatureAlgorithm, bitString('\x00\x01\x02')]));
}
