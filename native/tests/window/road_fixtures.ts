// Real parts for the whole-road tests of the program: a temporary HOME whose NSS database
// holds the test identities, the RFC 3161 server on `openssl ts` and the product website over
// HTTPS, both on loopback ports of the system's choosing that each hands to the program
// through the environment (`env`), as the test build allows.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { type TestPki, makeTestPki, tsReply } from '../../../ui/src/core/testdata/pki.ts';

const here = dirname(fileURLToPath(import.meta.url));
const makePki = resolve(here, '../../../certstore/tests/make_pki.sh');

const run = (command: string, args: string[], cwd?: string) =>
  execFileSync(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });

export interface TestHome {
  home: string;
  /** The folder of the test PKI: rsa.pem, inter.pem, root.pem, expired.pem, ec.pem … */
  pki: string;
  /** A folder inside HOME for the documents of a test. */
  documents: string;
  remove(): void;
}

/**
 * A HOME whose shared NSS database (~/.pki/nssdb, no password) holds an RSA identity with its
 * intermediate and root, an expired RSA identity and an elliptic-curve identity; or only the
 * identities of the given files of the test PKI.
 */
export function testHome(identities = ['rsa_chain.p12', 'expired_chain.p12', 'ec_chain.p12']): TestHome {
  const home = mkdtempSync(join(tmpdir(), 'zarto-home-'));
  const pki = join(home, 'pki');
  run('bash', [makePki, pki]);
  const db = join(home, '.pki', 'nssdb');
  mkdirSync(db, { recursive: true });
  run('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
  for (const p12 of identities) {
    run('pk12util', ['-i', join(pki, p12), '-d', `sql:${db}`, '-W', 'test', '-K', '']);
  }
  const documents = join(home, 'Documents');
  mkdirSync(documents);
  return { home, pki, documents, remove: () => rmSync(home, { recursive: true, force: true }) };
}

/** Listens on a free loopback port; resolves to the port. */
function listen(server: Server): Promise<number> {
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => done((server.address() as AddressInfo).port));
  });
}

const close = (server: Server) => new Promise<void>((done) => server.close(() => done()));

function body(request: IncomingMessage): Promise<Buffer> {
  return new Promise((done) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => done(Buffer.concat(chunks)));
  });
}

export interface Tsa {
  pki: TestPki;
  /** While true the server answers 503, as a time-stamp service that is down. */
  failing: boolean;
  requests: number;
  /** The variables that point the program at this server and make it trust its tokens. */
  env: Record<string, string>;
  close(): Promise<void>;
}

export async function startTsa(): Promise<Tsa> {
  const pki = makeTestPki();
  const tsa: Tsa = { pki, failing: false, requests: 0, env: {}, close: async () => undefined };
  const server = createHttpServer(async (request, response) => {
    const query = await body(request);
    tsa.requests++;
    if (tsa.failing || request.url !== '/tsa') {
      response.writeHead(503).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(tsReply(pki, new Uint8Array(query)));
  });
  tsa.env = {
    ZARTO_TEST_TSA_URL: `http://127.0.0.1:${await listen(server)}/tsa`,
    ZARTO_TEST_TSA_TRUST_ROOT: pki.root.cert,
  };
  tsa.close = async () => {
    await close(server);
    pki.remove();
  };
  return tsa;
}

export interface Website {
  /** The variables that point the program at this website and make it trust its authority. */
  env: Record<string, string>;
  /** The version the update document announces. */
  latest: string;
  /** The usage events received, each as its form fields (event, version, os). */
  events: Record<string, string>[];
  close(): Promise<void>;
}

export async function startWebsite(latest: string): Promise<Website> {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-website-'));
  const file = (name: string) => join(dir, name);
  run('openssl', [
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-keyout',
    file('ca.key'),
    '-out',
    file('ca.pem'),
    '-subj',
    '/CN=Zarto Test Website CA',
    '-days',
    '30',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign',
  ]);
  run('openssl', [
    'req',
    '-new',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-keyout',
    file('site.key'),
    '-out',
    file('site.csr'),
    '-subj',
    '/CN=127.0.0.1',
  ]);
  writeFileSync(file('site.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  run('openssl', [
    'x509',
    '-req',
    '-in',
    file('site.csr'),
    '-CA',
    file('ca.pem'),
    '-CAkey',
    file('ca.key'),
    '-CAcreateserial',
    '-days',
    '30',
    '-extfile',
    file('site.ext'),
    '-out',
    file('site.pem'),
  ]);
  const site: Website = { env: {}, latest, events: [], close: async () => undefined };
  const server = createHttpsServer(
    { key: readFileSync(file('site.key')), cert: readFileSync(file('site.pem')) },
    async (request, response) => {
      const received = await body(request);
      if (request.method === 'GET' && request.url === '/version.json') {
        response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ version: site.latest }));
      } else if (request.method === 'POST' && request.url === '/app/event') {
        site.events.push(Object.fromEntries(new URLSearchParams(received.toString('utf8'))));
        response.writeHead(200).end();
      } else {
        response.writeHead(404).end();
      }
    },
  );
  site.env = { ZARTO_TEST_WEBSITE_HOST: `127.0.0.1:${await listen(server)}`, ZARTO_TEST_TRUST_ROOT: file('ca.pem') };
  site.close = async () => {
    await close(server);
    rmSync(dir, { recursive: true, force: true });
  };
  return site;
}

export interface Opener {
  /** XDG_DATA_HOME and XDG_CONFIG_HOME under which the opener is the default for PDFs. */
  env: Record<string, string>;
  /** The paths the desktop asked the opener to open, in order. */
  opened(): string[];
}

/** A default application for PDFs that only writes down what it was asked to open. */
export function recordingOpener(home: TestHome): Opener {
  const root = join(home.home, 'desktop');
  for (const d of ['data/applications', 'config']) mkdirSync(join(root, d), { recursive: true });
  const log = join(root, 'opened.txt');
  const script = join(root, 'opener.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(
    join(root, 'data/applications/zarto-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Opener\nExec=${script} %f\nMimeType=application/pdf;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(root, 'config/mimeapps.list'),
    '[Default Applications]\napplication/pdf=zarto-test-opener.desktop\n',
  );
  return {
    env: { XDG_DATA_HOME: join(root, 'data'), XDG_CONFIG_HOME: join(root, 'config'), XDG_CURRENT_DESKTOP: '' },
    opened: () => {
      try {
        return readFileSync(log, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
  };
}
