// A small RFC 3161 server over HTTP for the tests: each POSTed TimeStampReq is answered
// by `openssl ts -reply` with the test PKI's time-stamping authority. The path picks
// the configuration section (/tsa_rsa, /tsa_ec, /tsa_sha1_ess).
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, before } from 'node:test';
import { type TestPki, makeTestPki, tsReply } from './pki.ts';

export interface TsaServer {
  url: string;
  close(): Promise<void>;
}

export async function startTsaServer(pki: TestPki): Promise<TsaServer> {
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      try {
        const section = (request.url ?? '/').slice(1) || 'tsa_rsa';
        const reply = tsReply(pki, new Uint8Array(Buffer.concat(chunks)), section);
        response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(reply);
      } catch (error) {
        response.writeHead(500).end(String(error));
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** A transport that posts the request to `url`, as the native `timestamp` command does. */
export function httpTransport(url: string): (request: Uint8Array) => Promise<Uint8Array> {
  return async (request) => {
    const response = await fetch(url, {
      method: 'POST',
      body: Buffer.from(request),
      headers: { 'Content-Type': 'application/timestamp-query' },
    });
    if (!response.ok) throw new Error(`the time-stamp server answered HTTP ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  };
}

/**
 * A test PKI and its time-stamp server for the tests of one file: made before the first
 * test, removed after the last. The fields are filled once the tests run.
 */
export function pkiAndTsaForTests(): { pki: TestPki; tsa: TsaServer } {
  const made = {} as { pki: TestPki; tsa: TsaServer };
  before(async () => {
    made.pki = makeTestPki();
    made.tsa = await startTsaServer(made.pki);
  });
  after(async () => {
    await made.tsa.close();
    made.pki.remove();
  });
  return made;
}
