import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Class, Type, decodeDer, encodeDer, hex, objectId, sequence } from './cms_der.ts';
import { readCertificate } from './certificate.ts';
import { publicKeyAlgorithm, tbsFields } from './certificate_fields.ts';
import { type TestPki, makeTestPki, openssl } from './testdata/pki.ts';
import {
  C,
  CN,
  type ExtensionSpec,
  type NamePart,
  O,
  SERIAL,
  bitString,
  fakeCertificate,
  time,
} from './testdata/certificates.ts';

describe('readCertificate on the test PKI', () => {
  let pki: TestPki;
  before(() => {
    pki = makeTestPki();
  });
  after(() => pki.remove());

  it('reads the Spanish-style end-entity certificate', () => {
    const info = readCertificate(pki.signer.der);
    const dates = openssl(['x509', '-in', pki.signer.cert, '-noout', '-startdate', '-enddate']).toString();
    const [, start, end] = /notBefore=(.*)\nnotAfter=(.*)\n/.exec(dates)!;
    assert.deepEqual(info, {
      name: 'ANA GARCÍA LÓPEZ - 12345678Z',
      nif: '12345678Z',
      issuer: 'Zarto Test Intermediate CA',
      issuerOrganization: 'Zarto Test',
      notBefore: new Date(start!),
      notAfter: new Date(end!),
      signsDocuments: true,
    });
    assert.deepEqual(Object.keys(info), [
      'name',
      'nif',
      'issuer',
      'issuerOrganization',
      'notBefore',
      'notAfter',
      'signsDocuments',
    ]);
  });

  it('refuses the ECDSA time-stamping certificate as not readable', () => {
    assert.throws(() => readCertificate(pki.tsaEc.der), /^SignerError: cannot read the certificate: .*not RSA/);
  });
});

describe('readCertificate', () => {
  it('reads a version 1 certificate, which has no [0] version field', () => {
    const info = readCertificate(fakeCertificate({ version: false }));
    assert.equal(info.name, 'Test Holder');
    assert.equal(info.issuer, 'Test CA');
    assert.equal(info.issuerOrganization, 'Test Org');
  });

  const nifCases: Array<[string, string | null]> = [
    ['IDCES-0000000X', '0000000X'],
    ['0000000X', '0000000X'],
    ['ES-0000000X', 'ES-0000000X'],
    ['idces-0000000X', 'idces-0000000X'],
    ['PASES-AB123-4', 'AB123-4'],
  ];
  for (const [serial, nif] of nifCases) {
    it(`reads the serialNumber ${serial} as the nif ${nif}`, () => {
      const subject: NamePart[] = [
        { oid: SERIAL, text: serial, tag: Type.PRINTABLESTRING },
        { oid: CN, text: 'X' },
      ];
      assert.equal(readCertificate(fakeCertificate({ subject })).nif, nif);
    });
  }

  it('gives a null nif and a null issuerOrganization when those attributes are absent', () => {
    const info = readCertificate(fakeCertificate({ issuer: [{ oid: CN, text: 'CA' }] }));
    assert.equal(info.nif, null);
    assert.equal(info.issuerOrganization, null);
  });

  const nameCases: Array<[string, NamePart[], string | RegExp]> = [
    ['a PrintableString', [{ oid: CN, text: 'Plain Name', tag: Type.PRINTABLESTRING }], 'Plain Name'],
    ['an IA5String, one character per byte', [{ oid: CN, text: 'caf\xe9', tag: Type.IA5STRING }], 'caf\u00e9'],
    [
      'the first of two common names',
      [
        { oid: CN, text: 'First' },
        { oid: CN, text: 'Second' },
      ],
      'First',
    ],
    [
      'a BMPString',
      [{ oid: CN, text: 'Wide', tag: Type.BMPSTRING }],
      /^SignerError: certificate name uses unsupported ASN.1 string type 30$/,
    ],
    [
      'a TeletexString',
      [{ oid: CN, text: 'T61', tag: 20 }],
      /^SignerError: certificate name uses unsupported ASN.1 string type 20$/,
    ],
    [
      'a context-specific [12] value, which is no UTF8String',
      [{ oid: CN, text: 'Tagged', tagClass: Class.CONTEXT_SPECIFIC }],
      /^SignerError: certificate name uses unsupported ASN.1 string type 12$/,
    ],
    ['a UTF8String that is not UTF-8', [{ oid: CN, text: '\xc3\x28', raw: true }], /not valid/],
    [
      'no common name',
      [
        { oid: C, text: 'ES', tag: Type.PRINTABLESTRING },
        { oid: O, text: 'Org' },
      ],
      /^SignerError: certificate name has no CN: C=ES, O=Org$/,
    ],
    [
      'no common name, an unnamed attribute listed by its identifier',
      [{ oid: '2.5.4.97', text: 'VATES-B0000000', tag: Type.PRINTABLESTRING }],
      /^SignerError: certificate name has no CN: 2.5.4.97=VATES-B0000000$/,
    ],
  ];
  for (const [label, subject, expected] of nameCases) {
    it(`reads a subject with ${label}`, () => {
      const read = () => readCertificate(fakeCertificate({ subject })).name;
      if (typeof expected === 'string') assert.equal(read(), expected);
      else assert.throws(read, expected);
    });
  }

  it('fails on an issuer without CN after the subject fields were read', () => {
    const issuer: NamePart[] = [
      { oid: C, text: 'ES', tag: Type.PRINTABLESTRING },
      { oid: O, text: 'Only Org' },
    ];
    assert.throws(
      () => readCertificate(fakeCertificate({ issuer })),
      /^SignerError: certificate name has no CN: C=ES, O=Only Org$/,
    );
  });

  it('reads UTCTime years 50 to 99 as 1950 to 1999 and GeneralizedTime as written', () => {
    const validity = [time(Type.UTCTIME, '500101000000Z'), time(Type.GENERALIZEDTIME, '20491231235959Z')];
    const info = readCertificate(fakeCertificate({ validity }));
    assert.equal(info.notBefore.toISOString(), '1950-01-01T00:00:00.000Z');
    assert.equal(info.notAfter.toISOString(), '2049-12-31T23:59:59.000Z');
  });

  const unreadable: Array<[string, Uint8Array]> = [
    ['an elliptic-curve key', fakeCertificate({ publicKey: 'ec' })],
    ['bytes left over', new Uint8Array([...fakeCertificate(), 0])],
    ['malformed DER', new Uint8Array([0x30, 0x10, 0x02])],
    ['something that is not a certificate', new Uint8Array([0x30, 0x03, 0x02, 0x01, 0x01])],
    ['three validity times', fakeCertificate({ validity: [0, 1, 2].map(() => time(Type.UTCTIME, '250101000000Z')) })],
  ];
  for (const [label, der] of unreadable) {
    it(`refuses ${label} as not readable`, () => {
      assert.throws(() => readCertificate(der), /^SignerError: cannot read the certificate: ./);
    });
  }
});

describe('signsDocuments', () => {
  // keyUsage BIT STRING contents: unused-bit count, then the bits from bit 0 down.
  const digitalSignature = '\x07\x80';
  const nonRepudiation = '\x06\x40';
  const keyEncipherment = '\x05\x20';
  const keyUsage = (bits: string): ExtensionSpec => ({ oid: '2.5.29.15', critical: true, value: bitString(bits) });
  const eku = (...purposes: string[]): ExtensionSpec => ({
    oid: '2.5.29.37',
    value: sequence(purposes.map(objectId)),
  });
  const serverAuth = '1.3.6.1.5.5.7.3.1';

  const cases: Array<[string, ExtensionSpec[] | undefined, boolean]> = [
    ['no keyUsage and no extKeyUsage', undefined, true],
    ['digitalSignature only', [keyUsage(digitalSignature)], true],
    ['keyEncipherment only', [keyUsage(keyEncipherment)], false],
    ['keyEncipherment with anyExtendedKeyUsage', [keyUsage(keyEncipherment), eku('2.5.29.37.0')], false],
    ['a keyUsage with no bits', [keyUsage('\x00')], false],
    ['nonRepudiation with serverAuth only', [keyUsage(nonRepudiation), eku(serverAuth)], false],
    ['serverAuth only without keyUsage', [eku(serverAuth)], false],
    ['only the first keyUsage', [keyUsage(keyEncipherment), keyUsage(digitalSignature)], false],
    ...[
      '1.3.6.1.5.5.7.3.2',
      '1.3.6.1.5.5.7.3.4',
      '2.5.29.37.0',
      '1.3.6.1.5.5.7.3.36',
      '1.3.6.1.4.1.311.10.3.12',
      '1.2.840.113583.1.1.5',
    ].map((purpose): [string, ExtensionSpec[], boolean] => [
      `nonRepudiation with serverAuth and ${purpose}`,
      [keyUsage(nonRepudiation), eku(serverAuth, purpose)],
      true,
    ]),
  ];
  for (const [label, extensions, expected] of cases) {
    it(`is ${expected} for ${label}`, () => {
      assert.equal(readCertificate(fakeCertificate({ extensions })).signsDocuments, expected);
    });
  }
});

describe('tbsFields', () => {
  for (const version of [true, false]) {
    it(`finds serial number, issuer and key ${version ? 'after the [0] version' : 'without a version field'}`, () => {
      const fields = tbsFields(decodeDer(fakeCertificate({ version })));
      assert.equal(hex(encodeDer(fields.serialNumber)), '02024c01');
      assert.match(hex(encodeDer(fields.issuer)), new RegExp(`${hex('Test CA')}$`));
      assert.deepEqual(publicKeyAlgorithm(fields.subjectPublicKeyInfo), {
        oid: '1.2.840.113549.1.1.1',
        parameter: null,
      });
      assert.deepEqual(fields.extensions, []);
    });
  }
});
