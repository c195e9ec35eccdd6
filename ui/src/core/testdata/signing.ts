// Helpers for the signing-flow tests: a software RSA signer over the test PKI's key, the
// signatures of a signed PDF as written, and page renders to look for the stamps.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import forge from 'node-forge';
import type { CmsSigner } from '../cms.ts';
import { bytesToText } from '../bytes.ts';
import { childrenOf, decodeDer, encodeDer, fromBinary } from '../cms_der.ts';
import { inTempDir } from './pdf_tools.ts';
import type { TestCertificate } from './pki.ts';

/** A signer whose `sign` is Web Crypto's RSASSA-PKCS1-v1_5 with SHA-256; `calls` counts them. */
export interface CountingSigner extends CmsSigner {
  calls: number;
}

export async function softwareSigner(identity: TestCertificate, chain: Uint8Array[] = []): Promise<CountingSigner> {
  const pem = readFileSync(identity.key, 'utf8').replace(/-----[^-]+-----|\s/g, '');
  const key = await crypto.subtle.importKey(
    'pkcs8',
    Buffer.from(pem, 'base64'),
    { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' },
    false,
    ['sign'],
  );
  const signer: CountingSigner = {
    certificates: [identity.der, ...chain],
    calls: 0,
    sign: async (attributes) => {
      signer.calls++;
      return new Uint8Array(await crypto.subtle.sign('RSASSA-PKCS1-v1_5', key, attributes.slice()));
    },
  };
  return signer;
}

/** One signature dictionary's byte range and container as the file holds them. */
export interface WrittenSignature {
  byteRange: number[];
  /** The /ByteRange text as written, up to its "]" and the padding after it. */
  byteRangeText: string;
  /** The /Contents digits between the angle brackets. */
  contentsHex: string;
}

/** Every signature of the file, in file order (found by their /ByteRange). */
export function writtenSignatures(pdf: Uint8Array): WrittenSignature[] {
  const text = bytesToText(pdf);
  return [...text.matchAll(/\/ByteRange\s*(\[[0-9 ]+\] *)/g)].map((m) => {
    const byteRange = m[1]!.trim().slice(1, -1).trim().split(/ +/).map(Number);
    return {
      byteRange,
      byteRangeText: m[1]!,
      contentsHex: text.slice(byteRange[1]! + 1, byteRange[2]! - 1),
    };
  });
}

/** The container of a signature: its DER, cut to the length its own header gives. */
export function containerOf(signature: WrittenSignature): Uint8Array {
  const bytes = Uint8Array.from(Buffer.from(signature.contentsHex, 'hex'));
  return bytes.subarray(0, derLength(bytes));
}

/** The total length of the DER element at the start of `bytes`, from its header. */
export function derLength(bytes: Uint8Array): number {
  const first = bytes[1]!;
  if (first < 0x80) return 2 + first;
  let length = 0;
  for (let i = 0; i < (first & 0x7f); i++) length = length * 256 + bytes[2 + i]!;
  return 2 + (first & 0x7f) + length;
}

/** The signature value and the time-stamp token (when the signature has one) of a container. */
export function signerParts(container: Uint8Array): { signature: Uint8Array; token: Uint8Array | undefined } {
  const signedData = childrenOf(childrenOf(childrenOf(decodeDer(container))![1])![0])!;
  const signerInfo = childrenOf(childrenOf(signedData[signedData.length - 1])![0])!;
  const value = signerInfo.find(
    (part) => part.tagClass === forge.asn1.Class.UNIVERSAL && part.type === forge.asn1.Type.OCTETSTRING,
  )!;
  const unsigned = signerInfo.find((part) => part.tagClass === forge.asn1.Class.CONTEXT_SPECIFIC && part.type === 1);
  const token = unsigned === undefined ? undefined : childrenOf(childrenOf(childrenOf(unsigned)![0])![1])![0]!;
  return {
    signature: fromBinary(value.value as string),
    token: token === undefined ? undefined : encodeDer(token),
  };
}

/** A rendered page in grey levels, 0 black to 255 white. */
export interface GreyPage {
  width: number;
  height: number;
  /** Pixels per point. */
  scale: number;
  at(x: number, y: number): number;
}

/** Renders every page with pdftoppm at `dpi`. */
export function renderPages(pdf: Uint8Array, dpi = 36): GreyPage[] {
  return inTempDir((dir) => {
    writeFileSync(join(dir, 'in.pdf'), pdf);
    execFileSync('pdftoppm', ['-r', String(dpi), '-gray', 'in.pdf', 'page'], { cwd: dir });
    return readdirSync(dir)
      .filter((name) => name.endsWith('.pgm'))
      .sort()
      .map((name) => parsePgm(readFileSync(join(dir, name)), dpi / 72));
  });
}

/** A binary PGM picture (pdftoppm -gray) rendered at `scale` pixels per point. */
export function parsePgm(data: Buffer, scale: number): GreyPage {
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 40).toString('latin1'))!;
  const [width, height] = [Number(header[1]), Number(header[2])];
  const start = header[0].length;
  return { width, height, scale, at: (x, y) => data[start + y * width + x]! };
}

/**
 * The dark pixels inside a box given in points of an unrotated page
 * ([left, bottom, right, top], origin at the lower-left corner).
 */
export function darkPixelsIn(page: GreyPage, [left, bottom, right, top]: number[]): number {
  const s = page.scale;
  let count = 0;
  for (let y = Math.floor(page.height - top! * s); y < Math.ceil(page.height - bottom! * s); y++) {
    for (let x = Math.floor(left! * s); x < Math.ceil(right! * s); x++) {
      if (x >= 0 && y >= 0 && x < page.width && y < page.height && page.at(x, y) < 160) count++;
    }
  }
  return count;
}
