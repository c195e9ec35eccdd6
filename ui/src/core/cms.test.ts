import assert from 'node:assert/strict';
import { createHash, randomBytes, sign as rsaSign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import forge from 'node-forge';
import {
  type Asn1,
  Class,
  Type,
  childrenOf,
  decodeDer,
  encodeDer,
  hex,
  integer,
  objectId,
  octetString,
  sequence,
  setOf,
  sortedDerSet,
} from './cms_der.ts';
import { type CmsSigner, VERIFY_FAILED, buildSignedData, digestByteRanges, signedAttributes } from './cms.ts';
import { tbsFields } from './certificate_fields.ts';
import { TimestampError } from './errors.ts';
import { openssl, tempFile } from './testdata/pki.ts';
import { httpTransport, pkiAndTsaForTests } from './testdata/tsa_server.ts';

const fixture = pkiAndTsaForTests();

function signerOf(certificates: Uint8Array[], key = fixture.pki.signer.key): CmsSigner & { calls: Uint8Array[] } {
  const calls: Uint8Array[] = [];
  return {
    certificates,
    calls,
    sign: async (attributes) => {
      calls.push(attributes);
      return new Uint8Array(rsaSign('sha256', attributes, readFileSync(key)));
    },
  };
}

function chain(): Uint8Array[] {
  return [fixture.pki.signer.der, fixture.pki.intermediate.der, fixture.pki.root.der];
}

/** Signs random content split in two ranges; returns the container and the content file. */
async function signContent(signer: CmsSigner, transport?: (r: Uint8Array) => Promise<Uint8Array>) {
  const content = new Uint8Array(randomBytes(3000));
  const digest = await digestByteRanges(content.subarray(0, 1000), content.subarray(1000));
  const container = await buildSignedData(signer, digest, transport);
  return { container, contentFile: tempFile(fixture.pki, 'content.bin', content) };
}

function cmsVerify(container: Uint8Array, contentFile: string): string {
  const file = tempFile(fixture.pki, 'signature.p7s', container);
  return openssl([
    'cms',
    '-verify',
    '-binary',
    '-inform',
    'DER',
    '-in',
    file,
    '-content',
    contentFile,
    '-CAfile',
    fixture.pki.root.cert,
    '-out',
    '/dev/null',
  ]).toString();
}

function elements(element: Asn1 | undefined): Asn1[] {
  const children = childrenOf(element);
  assert.ok(children, 'a constructed element');
  return children;
}

function der(element: Asn1 | undefined): string {
  assert.ok(element);
  return hex(encodeDer(element));
}

function signerInfoOf(container: Uint8Array): Asn1[] {
  const signedData = elements(elements(elements(decodeDer(container))[1])[0]);
  return elements(elements(signedData.at(-1))[0]);
}

describe('buildSignedData', () => {
  it('builds a container that openssl cms verifies against the test PKI, laid out as specified', async () => {
    const signer = signerOf(chain());
    const { container, contentFile } = await signContent(signer);
    cmsVerify(container, contentFile);

    const contentInfo = elements(decodeDer(container));
    assert.equal(der(contentInfo[0]), '06092a864886f70d010702');
    const signedData = elements(elements(contentInfo[1])[0]);
    assert.equal(signedData.length, 5, 'version, digestAlgorithms, encapContentInfo, certificates, signerInfos');
    assert.equal(der(signedData[0]), '020101');
    assert.equal(der(signedData[1]), '310d300b0609608648016503040201');
    assert.equal(der(signedData[2]), '300b06092a864886f70d010701');
    assert.equal(signedData[3]!.tagClass, Class.CONTEXT_SPECIFIC);
    assert.equal(elements(signedData[4]).length, 1);

    const info = signerInfoOf(container);
    assert.equal(info.length, 6, 'no unsigned attributes without a time stamp');
    assert.equal(der(info[0]), '020101');
    const identity = tbsFields(decodeDer(fixture.pki.signer.der, { bitStrings: true }));
    assert.equal(der(info[1]), hex(encodeDer(sequence([identity.issuer, identity.serialNumber]))));
    assert.equal(der(info[2]), '300b0609608648016503040201');
    const signedAttrs = encodeDer(info[3]!);
    assert.equal(signedAttrs[0], 0xa0);
    assert.equal(hex(signedAttrs.subarray(1)), hex(signer.calls[0]!.subarray(1)), 'same content as the signed bytes');
    assert.equal(signer.calls[0]![0], 0x31);
    assert.equal(der(info[4]), '300d06092a864886f70d0101010500');
    assert.equal(info[5]!.type, Type.OCTETSTRING);
  });

  it('carries the time-stamp token of a real RFC 3161 server as the last element, and it verifies', async () => {
    const signer = signerOf(chain());
    const { container, contentFile } = await signContent(signer, httpTransport(`${fixture.tsa.url}/tsa_rsa`));
    cmsVerify(container, contentFile);

    const info = signerInfoOf(container);
    assert.equal(info.length, 7);
    const unsigned = info[6]!;
    assert.equal(unsigned.tagClass, Class.CONTEXT_SPECIFIC);
    assert.equal(unsigned.type, 1);
    const [attribute] = elements(unsigned);
    const [type, values] = elements(attribute);
    assert.equal(der(type), '060b2a864886f70d010910020e');
    const signature = forge.util.binary.raw.decode(info[5]!.value as string);
    const token = encodeDer(elements(values)[0]!);
    openssl([
      'ts',
      '-verify',
      '-data',
      tempFile(fixture.pki, 'signature.bin', signature),
      '-in',
      tempFile(fixture.pki, 'token.der', token),
      '-token_in',
      '-CAfile',
      fixture.pki.root.cert,
      '-untrusted',
      fixture.pki.untrusted,
    ]);
  });

  it('orders the certificate set by encoding and carries every certificate byte for byte', async () => {
    const certificates = chain();
    const { container } = await signContent(signerOf(certificates));
    const signedData = elements(elements(elements(decodeDer(container))[1])[0]);
    const carried = elements(signedData[3]).map((c) => der(c));
    const expected = certificates.map((c) => hex(c)).sort();
    assert.deepEqual(carried, expected);
  });

  it('carries a chain certificate that is not exactly DER as received, without re-encoding it', async () => {
    // The outer length written in three bytes instead of two: BER that node-forge reads.
    const intermediate = fixture.pki.intermediate.der;
    assert.equal(intermediate[1], 0x82);
    const loose = new Uint8Array([0x30, 0x83, 0x00, ...intermediate.subarray(2)]);
    const { container } = await signContent(signerOf([fixture.pki.signer.der, loose]));
    assert.ok(hex(container).includes(hex(loose)));
    assert.ok(!hex(container).includes(hex(intermediate)));
  });

  it('refuses an identity certificate that is not exactly DER, before anything is signed', async () => {
    const own = fixture.pki.signer.der;
    const loose = new Uint8Array([0x30, 0x83, 0x00, ...own.subarray(2)]);
    const signer = signerOf([loose]);
    await assert.rejects(buildSignedData(signer, new Uint8Array(32)), /not encoded in DER exactly/);
    assert.equal(signer.calls.length, 0);
  });

  it('catches a signer that signs other bytes, and never calls the time-stamp transport', async () => {
    let transported = 0;
    const signer: CmsSigner = {
      certificates: chain(),
      sign: async (attributes) =>
        new Uint8Array(rsaSign('sha256', new Uint8Array([...attributes, 0]), readFileSync(fixture.pki.signer.key))),
    };
    const transport = async () => {
      transported++;
      return new Uint8Array();
    };
    await assert.rejects(buildSignedData(signer, new Uint8Array(32), transport), { message: VERIFY_FAILED });
    // A signature by another key (the TSA's) over the right bytes fails the same way.
    await assert.rejects(buildSignedData(signerOf(chain(), fixture.pki.tsa.key), new Uint8Array(32), transport), {
      message: VERIFY_FAILED,
    });
    assert.equal(transported, 0);
  });

  it('passes a rejection of sign and a TimestampError through unchanged', async () => {
    const refusal = new Error('the keychain refused');
    const refusing: CmsSigner = { certificates: chain(), sign: () => Promise.reject(refusal) };
    await assert.rejects(buildSignedData(refusing, new Uint8Array(32)), (e) => e === refusal);

    const cause = new Error('connection refused');
    await assert.rejects(
      buildSignedData(signerOf(chain()), new Uint8Array(32), () => Promise.reject(cause)),
      (e) => e instanceof TimestampError && e.cause === cause && e.message === 'connection refused',
    );
  });

  it('fails on a chain certificate that does not decode, after signing', async () => {
    const signer = signerOf([fixture.pki.signer.der, new Uint8Array([0x30, 0x05, 0x02])]);
    await assert.rejects(buildSignedData(signer, new Uint8Array(32)), /Too few bytes/);
    assert.equal(signer.calls.length, 1);
  });
});

describe('signedAttributes', () => {
  // A fixed certificate-shaped structure: only its bytes (hashed), its serial number and
  // its issuer matter to the signed attributes.
  const certificate = encodeDer(
    sequence([
      sequence([
        forge.asn1.create(Class.CONTEXT_SPECIFIC, 0, true, [integer(2)]),
        integer(new Uint8Array([0x01, 0x02])),
        sequence([objectId('1.2.840.113549.1.1.11')]),
        sequence([
          setOf([sequence([objectId('2.5.4.3'), forge.asn1.create(Class.UNIVERSAL, Type.UTF8, false, 'Golden CA')])]),
        ]),
        sequence([]),
        sequence([]),
        sequence([]),
      ]),
      sequence([objectId('1.2.840.113549.1.1.11')]),
      forge.asn1.create(Class.UNIVERSAL, Type.BITSTRING, false, '\x00\x00'),
    ]),
  );
  const digest = Uint8Array.from({ length: 32 }, (_, i) => i);

  it('writes the exact bytes the native checks accept (golden)', () => {
    const fields = tbsFields(decodeDer(certificate));
    const bytes = encodeDer(setOf(signedAttributes(certificate, fields, digest)));
    const certHash = createHash('sha256').update(certificate).digest('hex');
    assert.equal(certHash, '8d665910b72232fbff87a807c9f88aee71bf881fd4f7ea6c08dc772738d138bd');
    const golden = [
      '3181a4', // SET OF Attribute, 164 bytes
      '3018',
      '06092a864886f70d010903',
      '310b',
      '06092a864886f70d010701', // contentType: id-data
      '302f',
      '06092a864886f70d010904',
      '3122',
      '0420',
      '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f',
      '3057',
      '060b2a864886f70d010910022f',
      '3148', // signingCertificateV2
      '3046',
      '3044',
      '3042', // SigningCertificateV2, certs, ESSCertIDv2 (no hashAlgorithm)
      '0420',
      certHash,
      '301e',
      '3018',
      'a416',
      '3014',
      '3112',
      '3010',
      '0603550403',
      '0c09',
      hex('Golden CA'), // issuerSerial: [4] Name
      '02020102', // serialNumber
    ].join('');
    assert.equal(hex(bytes), golden);
  });
});

describe('sortedDerSet', () => {
  const octets = (...bytes: number[]) => octetString(new Uint8Array(bytes));
  const cases: Array<[string, Asn1[], string[]]> = [
    ['compares bytes as unsigned values', [octets(0x80), octets(0x7f)], ['04017f', '040180']],
    [
      'puts an encoding that is a prefix of another first',
      [integer(new Uint8Array([1, 2])), octets(1, 2), octets(1)],
      ['02020102', '040101', '04020102'],
    ],
    ['keeps equal encodings in their given order', [octets(5), octets(5)], ['040105', '040105']],
  ];
  for (const [name, input, expected] of cases) {
    it(name, () => {
      const set = sortedDerSet(Class.UNIVERSAL, Type.SET, input);
      assert.deepEqual(
        elements(set).map((e) => der(e)),
        expected,
      );
      assert.equal(encodeDer(set)[0], 0x31);
    });
  }

  it('keeps equal elements as the given objects in order', () => {
    const [a, b] = [octets(5), octets(5)];
    assert.deepEqual(elements(sortedDerSet(Class.CONTEXT_SPECIFIC, 0, [a, b])), [a, b]);
    assert.equal(encodeDer(sortedDerSet(Class.CONTEXT_SPECIFIC, 0, [a, b]))[0], 0xa0);
  });
});

describe('digestByteRanges', () => {
  it('is the SHA-256 of the parts joined in argument order', async () => {
    const parts = [new Uint8Array([1, 2, 3]), new Uint8Array(), new Uint8Array(randomBytes(70000)).subarray(5)];
    const expected = createHash('sha256');
    for (const part of parts) expected.update(part);
    assert.equal(hex(await digestByteRanges(...parts)), expected.digest('hex'));
  });
});
