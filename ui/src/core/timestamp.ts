// RFC 3161 time-stamp client: builds the request over a signature value, hands it to
// a transport it is given (it knows nothing of the network), checks the reply and the
// token's own signature, and returns the token. Every failure is a TimestampError, so
// that the caller can offer to sign without a time stamp.
import {
  type Asn1,
  OID,
  Type,
  algorithm,
  booleanTrue,
  childrenOf,
  contentOf,
  decodeDer,
  encodeDer,
  fromBinary,
  hex,
  integer,
  integerValue,
  isUniversal,
  messageOf,
  octetString,
  oidOf,
  sameBytes,
  sequence,
  utf8Text,
} from './cms_der.ts';
import { TimestampError } from './errors.ts';
import { sha } from './signature_verify.ts';
import { verifyTimestampToken } from './timestamp_token.ts';

/** Takes a DER TimeStampReq and resolves to the raw reply bytes. */
export type TimestampTransport = (request: Uint8Array) => Promise<Uint8Array>;

const STATUS_NAMES = [
  'granted',
  'grantedWithMods',
  'rejection',
  'waiting',
  'revocationWarning',
  'revocationNotification',
];

function statusName(status: bigint): string {
  return status >= 0n && status < BigInt(STATUS_NAMES.length) ? STATUS_NAMES[Number(status)]! : 'unknown';
}

/** 8 random bytes whose first lies in 0x40..0x7F: a positive, minimal DER INTEGER as is. */
function drawNonce(): Uint8Array {
  const nonce = crypto.getRandomValues(new Uint8Array(8));
  nonce[0] = (nonce[0]! & 0x3f) | 0x40;
  return nonce;
}

/** The 67-byte TimeStampReq: version 1, SHA-256 imprint, the nonce, certReq TRUE. */
export function buildTimestampRequest(imprint: Uint8Array, nonce: Uint8Array): Uint8Array {
  return encodeDer(
    sequence([integer(1), sequence([algorithm(OID.sha256), octetString(imprint)]), integer(nonce), booleanTrue()]),
  );
}

/** The elements of a universal constructed SEQUENCE; a missing element fails the same way. */
export function sequenceElements(element: Asn1 | undefined, name: string): Asn1[] {
  const elements = isUniversal(element, Type.SEQUENCE) ? childrenOf(element) : null;
  if (elements === null) {
    throw new Error(`the time-stamp server's reply has no ${name} SEQUENCE where one belongs`);
  }
  return elements;
}

function missing(what: string): never {
  throw new Error(`the time-stamp server's reply has no ${what} where one belongs`);
}

function statusTexts(info: Asn1[]): string[] {
  const freeText = info.slice(1).find((element) => element.type === Type.SEQUENCE);
  return (childrenOf(freeText) ?? []).map((text) =>
    utf8Text(contentOf(text) ?? missing('primitive PKIFreeText string')),
  );
}

function readStatus(info: Asn1[]): bigint {
  const status = isUniversal(info[0], Type.INTEGER) ? contentOf(info[0]) : null;
  if (status === null || status.length === 0) missing('PKIStatus INTEGER');
  return integerValue(status);
}

/**
 * Checks a TimeStampResp against the request's imprint and nonce and returns the DER of
 * its token. Fails with an ordinary error; `requestTimestamp` makes it a TimestampError.
 */
export function checkTimestampResponse(reply: Uint8Array, imprint: Uint8Array, nonce: Uint8Array): Uint8Array {
  let decoded: Asn1;
  try {
    decoded = decodeDer(reply);
  } catch (error) {
    throw new Error(`the time-stamp server's reply is not DER (${reply.length} bytes): ${messageOf(error)}`);
  }
  const [statusInfo, token] = sequenceElements(decoded, 'TimeStampResp');
  const info = sequenceElements(statusInfo, 'PKIStatusInfo');
  const status = readStatus(info);
  if (status !== 0n && status !== 1n) {
    const texts = statusTexts(info);
    const detail = texts.length > 0 ? `: ${texts.join('; ')}` : '';
    throw new Error(`the time-stamp server refused the request: status ${status} (${statusName(status)})${detail}`);
  }
  if (token === undefined) {
    throw new Error(`the time-stamp server granted the request (status ${status}) but sent no token`);
  }

  const contentInfo = sequenceElements(token, 'TimeStampToken');
  const contentType = oidOf(contentInfo[0]) ?? missing('token content type');
  if (contentType !== OID.signedData) throw new Error(`the time-stamp token is ${contentType}, not CMS SignedData`);
  const signedData = sequenceElements(childrenOf(contentInfo[1])?.[0], 'SignedData');
  const encapsulated = sequenceElements(signedData[2], 'EncapsulatedContentInfo');
  const eContentType = oidOf(encapsulated[0]) ?? missing('encapsulated content type');
  if (eContentType !== OID.tstInfo) throw new Error(`the time-stamp token holds ${eContentType}, not a TSTInfo`);
  const octets = childrenOf(encapsulated[1])?.[0];
  const tstBytes = isUniversal(octets, Type.OCTETSTRING) ? contentOf(octets) : null;
  if (tstBytes === null) throw new Error("the time-stamp token's TSTInfo is not in a primitive OCTET STRING");

  let tstElement: Asn1;
  try {
    tstElement = decodeDer(tstBytes);
  } catch (error) {
    throw new Error(`the time-stamp token's TSTInfo is not DER: ${messageOf(error)}`);
  }
  const tstInfo = sequenceElements(tstElement, 'TSTInfo');
  const messageImprint = sequenceElements(tstInfo[2], 'MessageImprint');
  const hashAlgorithm = sequenceElements(messageImprint[0], 'AlgorithmIdentifier');
  const hashOid = oidOf(hashAlgorithm[0]) ?? missing('imprint hash algorithm identifier');
  if (hashOid !== OID.sha256) {
    throw new Error(`the time-stamp token hashes with ${hashOid}, not the SHA-256 that was asked for`);
  }
  const hashed = contentOf(messageImprint[1]) ?? missing('hashed message');
  if (!sameBytes(fromBinary(hashed), imprint)) {
    throw new Error(`the time-stamp token covers ${hex(hashed)}, not the signature's SHA-256 ${hex(imprint)}`);
  }
  const echo = tstInfo.slice(5).find((element) => isUniversal(element, Type.INTEGER));
  const echoed = contentOf(echo);
  if (echoed === null || !sameBytes(fromBinary(echoed), nonce)) {
    const found = echo === undefined ? 'missing' : hex(echoed ?? '');
    throw new Error(`the time-stamp token's nonce is ${found}, not the request's ${hex(nonce)}`);
  }
  return encodeDer(token);
}

/**
 * Obtains a time-stamp token over `signature` (the RSA signature value) through
 * `transport`, called exactly once. Resolves to the token's DER; every failure,
 * the transport's included, rejects with a TimestampError.
 */
export async function requestTimestamp(signature: Uint8Array, transport: TimestampTransport): Promise<Uint8Array> {
  try {
    const imprint = await sha('SHA-256', signature);
    const nonce = drawNonce();
    const reply: unknown = await transport(buildTimestampRequest(imprint, nonce));
    if (!(reply instanceof Uint8Array)) {
      throw new Error(`the time-stamp transport returned ${Object.prototype.toString.call(reply)}, not a Uint8Array`);
    }
    const token = checkTimestampResponse(reply, imprint, nonce);
    await verifyTimestampToken(token);
    return token;
  } catch (failure) {
    throw new TimestampError(failure);
  }
}
