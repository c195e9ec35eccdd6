import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import forge from 'node-forge';
import {
  type Asn1,
  Class,
  OID,
  Type,
  algorithm,
  childrenOf,
  contentOf,
  decodeDer,
  encodeDer,
  fromBinary,
  hex,
  integer,
  objectId,
  octetString,
  receivedElement,
  sequence,
  toBinary,
} from './cms_der.ts';
import { TimestampError } from './errors.ts';
import {
  type TimestampTransport,
  buildTimestampRequest,
  checkTimestampResponse,
  requestTimestamp,
  sequenceElements,
} from './timestamp.ts';
import { type TestPki, makeTestPki, openssl, tempFile } from './testdata/pki.ts';
import { type TsaServer, httpTransport, startTsaServer } from './testdata/tsa_server.ts';

let pki: TestPki;
let tsa: TsaServer;
let server: TimestampTransport;

before(async () => {
  pki = makeTestPki();
  tsa = await startTsaServer(pki);
  server = httpTransport(`${tsa.url}/tsa_rsa`);
});

after(async () => {
  await tsa.close();
  pki.remove();
});

const signature = new Uint8Array(256).fill(0xa5);
const imprint = new Uint8Array(createHash('sha256').update(signature).digest());

function children(element: Asn1 | undefined): Asn1[] {
  const list = childrenOf(element);
  assert.ok(list, 'a constructed element');
  return list;
}

function verifyToken(token: Uint8Array, data: Uint8Array = signature): void {
  openssl([
    'ts',
    '-verify',
    '-data',
    tempFile(pki, 'data.bin', data),
    '-in',
    tempFile(pki, 'token.der', token),
    '-token_in',
    '-CAfile',
    pki.root.cert,
    '-untrusted',
    pki.untrusted,
  ]);
}

async function expectTimestampError(promise: Promise<unknown>, message: string | RegExp): Promise<TimestampError> {
  let caught: unknown;
  await promise.then(
    () => assert.fail('resolved'),
    (error: unknown) => {
      caught = error;
    },
  );
  assert.ok(caught instanceof TimestampError, `a TimestampError, got ${String(caught)}`);
  assert.equal(caught.name, 'TimestampError');
  if (typeof message === 'string') assert.equal(caught.message, message);
  else assert.match(caught.message, message);
  const cause = caught.cause instanceof Error ? caught.cause.message : String(caught.cause);
  assert.equal(cause, caught.message, 'the cause carries the same message');
  return caught;
}

// --- surgery on replies --------------------------------------------------------

/** Reply parts: [statusInfo, token]; token → SignedData's elements; TSTInfo's elements. */
function edit(reply: Uint8Array, change: (parts: Asn1[]) => void): Uint8Array {
  const tree = decodeDer(reply);
  change(children(tree));
  return encodeDer(tree);
}

function signedDataOf(parts: Asn1[]): Asn1[] {
  return children(children(children(parts[1])[1])[0]);
}

function editTstInfo(reply: Uint8Array, change: (tst: Asn1[]) => void): Uint8Array {
  return edit(reply, (parts) => {
    const octets = children(children(signedDataOf(parts)[2])[1])[0]!;
    const tst = decodeDer(contentOf(octets)!);
    change(children(tst));
    octets.value = toBinary(encodeDer(tst));
  });
}

function signerInfoOf(parts: Asn1[]): Asn1[] {
  return children(children(signedDataOf(parts).at(-1))[0]);
}

function statusReply(status: Uint8Array, ...rest: Asn1[]): Uint8Array {
  return encodeDer(sequence([sequence([integer(status), ...rest])]));
}

function freeText(...texts: string[]): Asn1 {
  return sequence(texts.map((t) => forge.asn1.create(Class.UNIVERSAL, Type.UTF8, false, forge.util.encodeUtf8(t))));
}

const failInfo = () => forge.asn1.create(Class.UNIVERSAL, Type.BITSTRING, false, '\x07\x80');

/** A transport that answers with `reply(request)` and counts its calls. */
function fixed(reply: (request: Uint8Array) => Uint8Array | Promise<Uint8Array>) {
  const transport = async (request: Uint8Array) => {
    transport.calls++;
    return reply(request);
  };
  transport.calls = 0;
  return transport;
}

/** Asks the real server, then changes its reply. */
function changed(change: (reply: Uint8Array) => Uint8Array | Promise<Uint8Array>): TimestampTransport {
  return async (request) => change(await server(request));
}

/** Changes the request before the real server sees it. */
function asked(change: (request: Asn1[]) => void): TimestampTransport {
  return async (request) => server(edit(request, change));
}

/** The real server's TSTInfo signed with `openssl cms -sign` by another certificate. */
function resignedBy(signer: { cert: string; key: string }, cades: boolean, ...options: string[]) {
  return (reply: Uint8Array): Uint8Array => {
    const parts = children(decodeDer(reply));
    const octets = children(children(signedDataOf(parts)[2])[1])[0]!;
    const tstFile = tempFile(pki, 'tstinfo.der', fromBinary(contentOf(octets)!));
    const token = openssl([
      'cms',
      '-sign',
      '-binary',
      '-nodetach',
      '-outform',
      'DER',
      '-md',
      'sha256',
      '-econtent_type',
      OID.tstInfo,
      '-signer',
      signer.cert,
      '-inkey',
      signer.key,
      '-in',
      tstFile,
      ...(cades ? ['-cades'] : []),
      ...options,
    ]);
    return encodeDer(sequence([children(decodeDer(reply))[0]!, receivedElement(new Uint8Array(token))]));
  };
}

// --- tests ---------------------------------------------------------------------

describe('buildTimestampRequest', () => {
  it('writes the 67-byte request that openssl reads as version 1, SHA-256, nonce and certReq', () => {
    const nonce = new Uint8Array([0x41, 2, 3, 4, 5, 6, 7, 8]);
    const request = buildTimestampRequest(imprint, nonce);
    assert.equal(
      hex(request),
      `3041020101302f300b0609608648016503040201` + `0420${hex(imprint)}` + `02084102030405060708` + '0101ff',
    );
    const text = openssl(['ts', '-query', '-in', tempFile(pki, 'q.tsq', request), '-text']).toString();
    assert.match(text, /Hash Algorithm: sha256/);
    assert.match(text, /Nonce: 0x4102030405060708/);
    assert.match(text, /Certificate required: yes/);
  });

  it('differs between two calls only in imprint and nonce, the nonce starting in 0x40..0x7F', async () => {
    const requests: Uint8Array[] = [];
    const recording: TimestampTransport = async (request) => {
      requests.push(request);
      return server(request);
    };
    for (let i = 0; i < 8; i++) await requestTimestamp(new Uint8Array([i]), recording);
    for (const request of requests) {
      assert.equal(request.length, 67);
      assert.ok(request[56]! >= 0x40 && request[56]! <= 0x7f, `nonce byte ${request[56]}`);
      // Imprint at bytes 22..53, nonce at 56..63: everything else is the same.
      const fixedPart = (r: Uint8Array) => hex(r.subarray(0, 22)) + hex(r.subarray(54, 56)) + hex(r.subarray(64));
      assert.equal(fixedPart(request), fixedPart(requests[0]!));
    }
    assert.equal(new Set(requests.map((r) => hex(r.subarray(56, 64)))).size, requests.length);
  });
});

describe('requestTimestamp against a real RFC 3161 server', () => {
  for (const section of ['tsa_rsa', 'tsa_ec', 'tsa_sha1_ess']) {
    it(`accepts the token of the ${section} authority, which openssl ts then verifies`, async () => {
      const transport = fixed((request) => httpTransport(`${tsa.url}/${section}`)(request));
      const token = await requestTimestamp(signature, transport);
      assert.equal(transport.calls, 1);
      verifyToken(token);
    });
  }

  it('returns the token as the server sent it', async () => {
    let reply: Uint8Array = new Uint8Array();
    const token = await requestTimestamp(signature, async (request) => (reply = await server(request)));
    assert.ok(hex(reply).endsWith(hex(token)));
  });

  it('accepts a token whose signer is named by its subject key identifier', async () => {
    const token = await requestTimestamp(signature, changed(resignedBy(pki.tsa, true, '-keyid')));
    const signerInfo = signerInfoOf([integer(0), receivedElement(token)]);
    assert.equal(signerInfo[1]!.tagClass, Class.CONTEXT_SPECIFIC, 'sid is [0] SubjectKeyIdentifier');
    // openssl ts reads only issuer-and-serial signers; its CMS reader checks this one.
    const anchors = tempFile(
      pki,
      'anchors.pem',
      Buffer.concat([readFileSync(pki.root.cert), readFileSync(pki.untrusted)]),
    );
    openssl([
      'cms',
      '-verify',
      '-binary',
      '-inform',
      'DER',
      '-in',
      tempFile(pki, 'token.der', token),
      '-CAfile',
      anchors,
      '-purpose',
      'timestampsign',
      '-out',
      '/dev/null',
    ]);
  });

  it('accepts status 1 (grantedWithMods) like status 0', async () => {
    const token = await requestTimestamp(
      signature,
      changed((reply) =>
        edit(reply, (parts) => {
          children(parts[0])[0] = integer(1);
        }),
      ),
    );
    verifyToken(token);
  });
});

describe('requestTimestamp refuses', () => {
  const nonceOf = (request: Uint8Array) => hex(request.subarray(56, 64));
  const refused = 'the time-stamp server refused the request: status';
  const statusCases: Array<[string, Uint8Array, Asn1[], string]> = [
    ['status 2 with two texts', Uint8Array.of(2), [freeText('A', 'B'), failInfo()], `${refused} 2 (rejection): A; B`],
    ['status 2 without text', Uint8Array.of(2), [failInfo()], `${refused} 2 (rejection)`],
    ['status 2 with an empty text', Uint8Array.of(2), [freeText()], `${refused} 2 (rejection)`],
    ['status 3', Uint8Array.of(3), [freeText('later')], `${refused} 3 (waiting): later`],
    ['status 4', Uint8Array.of(4), [], `${refused} 4 (revocationWarning)`],
    ['status 5', Uint8Array.of(5), [freeText('Ñ')], `${refused} 5 (revocationNotification): Ñ`],
    ['status 7', Uint8Array.of(7), [], `${refused} 7 (unknown)`],
    ['a negative status', Uint8Array.of(0xff), [], `${refused} -1 (unknown)`],
    [
      'status 2^32, which a 32-bit reader takes for 0',
      Uint8Array.of(1, 0, 0, 0, 0),
      [],
      `${refused} 4294967296 (unknown)`,
    ],
    ['status 2^32 + 1', Uint8Array.of(1, 0, 0, 0, 1), [], `${refused} 4294967297 (unknown)`],
  ];
  for (const [label, status, rest, message] of statusCases) {
    it(label, async () => {
      await expectTimestampError(
        requestTimestamp(
          signature,
          fixed(() => statusReply(status, ...rest)),
        ),
        message,
      );
    });
  }

  // Each case: a transport, and the exact message (a function of the request when it quotes the nonce).
  const cases: Array<[string, () => TimestampTransport, (request: Uint8Array) => string | RegExp]> = [
    [
      'a granted reply without a token',
      () => fixed(() => statusReply(Uint8Array.of(0))),
      () => 'the time-stamp server granted the request (status 0) but sent no token',
    ],
    [
      'trailing bytes after the reply',
      () => changed((reply) => Uint8Array.from([...reply, 0])),
      () => /^the time-stamp server's reply is not DER \(\d+ bytes\): Unparsed DER bytes remain/,
    ],
    [
      'a reply that is not a SEQUENCE',
      () => fixed(() => Uint8Array.of(0x04, 0x00)),
      () => "the time-stamp server's reply has no TimeStampResp SEQUENCE where one belongs",
    ],
    [
      'a token that is not SignedData',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            children(parts[1])[0] = objectId(OID.data);
          }),
        ),
      () => 'the time-stamp token is 1.2.840.113549.1.7.1, not CMS SignedData',
    ],
    [
      'a token without content',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            children(parts[1]).splice(1);
          }),
        ),
      () => "the time-stamp server's reply has no SignedData SEQUENCE where one belongs",
    ],
    [
      'a token over other content than a TSTInfo',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            children(signedDataOf(parts)[2])[0] = objectId(OID.data);
          }),
        ),
      () => 'the time-stamp token holds 1.2.840.113549.1.7.1, not a TSTInfo',
    ],
    [
      'a TSTInfo in a constructed OCTET STRING',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            const wrapper = children(signedDataOf(parts)[2])[1]!;
            const octets = children(wrapper)[0]!;
            children(wrapper)[0] = forge.asn1.create(Class.UNIVERSAL, Type.OCTETSTRING, true, [octets]);
          }),
        ),
      () => "the time-stamp token's TSTInfo is not in a primitive OCTET STRING",
    ],
    [
      'another imprint algorithm',
      () =>
        asked((request) => {
          children(request[1]).splice(0, 2, algorithm(OID.sha384), octetString(new Uint8Array(48)));
        }),
      () => 'the time-stamp token hashes with 2.16.840.1.101.3.4.2.2, not the SHA-256 that was asked for',
    ],
    [
      'another imprint',
      () =>
        asked((request) => {
          children(request[1])[1] = octetString(new Uint8Array(32).fill(7));
        }),
      () => `the time-stamp token covers ${'07'.repeat(32)}, not the signature's SHA-256 ${hex(imprint)}`,
    ],
    [
      'a missing nonce',
      () =>
        asked((request) => {
          request.splice(2, 1);
        }),
      (request) => `the time-stamp token's nonce is missing, not the request's ${nonceOf(request)}`,
    ],
    [
      'a changed nonce',
      () =>
        asked((request) => {
          request[2] = integer(Uint8Array.of(0x41, 1, 1, 1, 1, 1, 1, 1));
        }),
      (request) => `the time-stamp token's nonce is 4101010101010101, not the request's ${nonceOf(request)}`,
    ],
    [
      'a nonce written with a leading zero byte',
      () =>
        changed((reply) =>
          editTstInfo(reply, (tst) => {
            const at = tst.findIndex((e, i) => i >= 5 && e.type === Type.INTEGER);
            tst[at] = receivedElement(Uint8Array.from([0x02, 0x09, 0x00, ...fromBinary(contentOf(tst[at])!)]));
          }),
        ),
      (request) => `the time-stamp token's nonce is 00${nonceOf(request)}, not the request's ${nonceOf(request)}`,
    ],
    [
      'a token signed by a certificate without the time-stamping purpose',
      () => changed(resignedBy(pki.tsaNoPurpose, true)),
      () =>
        "the time-stamp token's signing certificate is not a time-stamping certificate (its extended key usage must be a critical id-kp-timeStamping alone)",
    ],
    [
      'a token signed with RSA-PSS, which is not checked here',
      () => changed(resignedBy(pki.tsa, true, '-keyopt', 'rsa_padding_mode:pss')),
      () =>
        "the time-stamp token's signature cannot be checked: signature algorithm 1.2.840.113549.1.1.10 with digest 2.16.840.1.101.3.4.2.1 and a 1.2.840.113549.1.1.1 key is not supported",
    ],
    [
      'a token whose signature names no signing certificate',
      () => changed(resignedBy(pki.tsa, false)),
      () => "the time-stamp token's signature names no signing certificate",
    ],
    [
      'a token whose signing-certificate attribute names another certificate',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            const attributes = children(signerInfoOf(parts)[3]);
            const ess = attributes.find((a) => hex(encodeDer(children(a)[0]!)) === '060b2a864886f70d010910022f')!;
            const certHash = children(children(children(children(children(ess)[1])[0])[0])[0])[0]!;
            certHash.value = toBinary(new Uint8Array(32));
          }),
        ),
      () => "the time-stamp token's signing-certificate attribute does not name the certificate that signed it",
    ],
    [
      'a token that does not carry its signer certificate',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            const signedData = signedDataOf(parts);
            signedData.splice(
              signedData.findIndex((e) => e.tagClass === Class.CONTEXT_SPECIFIC),
              1,
            );
          }),
        ),
      () => 'the time-stamp token does not carry the certificate of its signer',
    ],
    [
      'a TSTInfo changed after signing',
      () =>
        changed((reply) =>
          editTstInfo(reply, (tst) => {
            tst[3] = integer(424242);
          }),
        ),
      () => "the time-stamp token's signature does not cover its TSTInfo",
    ],
    [
      'a forged signature',
      () =>
        changed((reply) =>
          edit(reply, (parts) => {
            const value = signerInfoOf(parts)[5]!;
            const bytes = fromBinary(value.value as string);
            bytes[10]! ^= 1;
            value.value = toBinary(bytes);
          }),
        ),
      () => "the time-stamp token's signature does not verify against its signing certificate",
    ],
    [
      'a server answering HTTP 500',
      () => httpTransport(`${tsa.url}/no_such_section`),
      () => 'the time-stamp server answered HTTP 500',
    ],
    [
      'a transport that rejects',
      () => () => Promise.reject(new Error('Could not resolve host: tsa.example')),
      () => 'Could not resolve host: tsa.example',
    ],
    ['a transport that rejects with a text', () => () => Promise.reject('timed out'), () => 'timed out'],
    [
      'a transport that delivers an ArrayBuffer',
      () => fixed(() => new ArrayBuffer(3) as unknown as Uint8Array),
      () => 'the time-stamp transport returned [object ArrayBuffer], not a Uint8Array',
    ],
  ];
  for (const [label, transport, message] of cases) {
    it(label, async () => {
      let sent: Uint8Array = new Uint8Array();
      const inner = transport();
      let caught: unknown;
      await requestTimestamp(signature, (request) => {
        sent = request;
        return inner(request);
      }).catch((error: unknown) => {
        caught = error;
      });
      await expectTimestampError(Promise.reject(caught), message(sent));
    });
  }

  it('keeps a failure that is not an error object as the cause itself', async () => {
    const error = await expectTimestampError(
      requestTimestamp(signature, () => Promise.reject(42)),
      '42',
    );
    assert.equal(error.cause, 42);
  });
});

describe('checkTimestampResponse', () => {
  it('fails with an ordinary error, not a TimestampError', () => {
    assert.throws(
      () => checkTimestampResponse(Uint8Array.of(0x30), imprint, new Uint8Array(8)),
      (e) => e instanceof Error && !(e instanceof TimestampError) && /is not DER \(1 bytes\)/.test(e.message),
    );
  });
});

describe('sequenceElements', () => {
  it('returns the elements of a SEQUENCE and refuses anything else, a missing element included', () => {
    const seq = sequence([integer(1)]);
    assert.equal(sequenceElements(seq, 'X').length, 1);
    for (const element of [undefined, integer(1), forge.asn1.create(Class.CONTEXT_SPECIFIC, 16, true, [])]) {
      assert.throws(() => sequenceElements(element, 'TSTInfo'), {
        message: "the time-stamp server's reply has no TSTInfo SEQUENCE where one belongs",
      });
    }
  });
});
