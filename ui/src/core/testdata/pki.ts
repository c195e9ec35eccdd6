// A test PKI made with the openssl command line in a temporary folder: a root, an
// intermediate, an RSA end-entity with a Spanish-style subject, and time-stamping
// authorities (RSA, ECDSA, and one whose certificate lacks the time-stamping purpose).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface TestCertificate {
  /** PEM certificate and key files. */
  cert: string;
  key: string;
  der: Uint8Array;
}

export interface TestPki {
  dir: string;
  root: TestCertificate;
  intermediate: TestCertificate;
  signer: TestCertificate;
  tsa: TestCertificate;
  tsaEc: TestCertificate;
  tsaNoPurpose: TestCertificate;
  /**
   * openssl ts configuration with the sections `tsa_rsa`, `tsa_ec` and `tsa_sha1_ess`
   * (RSA with SHA-384, naming its certificate in a version 1 ESS attribute by SHA-1).
   */
  tsaConfig: string;
  /** The intermediate's PEM (untrusted chain for verification). */
  untrusted: string;
  remove(): void;
}

export const SIGNER_SUBJECT =
  '/C=ES/serialNumber=IDCES-12345678Z/GN=ANA/SN=GARCÍA LÓPEZ/CN=ANA GARCÍA LÓPEZ - 12345678Z';

const EXTENSIONS = `
[req]
distinguished_name = dn
string_mask = utf8only
[dn]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = clientAuth, emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[no_purpose]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
`;

function tsaSection(
  dir: string,
  name: string,
  cert: string,
  key: string,
  digest = 'sha256',
  essHash = 'sha256',
): string {
  return `
[${name}]
dir = ${dir}
serial = ${join(dir, `${name}.serial`)}
crypto_device = builtin
signer_cert = ${cert}
certs = ${join(dir, 'intermediate.pem')}
signer_key = ${key}
signer_digest = ${digest}
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = ${essHash}
`;
}

export function openssl(args: string[], input?: Uint8Array): Buffer {
  try {
    return execFileSync('openssl', args, { input, stdio: ['pipe', 'pipe', 'pipe'] });
  } catch (error) {
    const stderr = (error as { stderr?: Buffer }).stderr?.toString() ?? '';
    throw new Error(`openssl ${args.join(' ')} failed: ${stderr}`);
  }
}

export function makeTestPki(): TestPki {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-pki-'));
  const path = (name: string) => join(dir, name);
  writeFileSync(path('ext.cnf'), EXTENSIONS);

  let serial = 0x1000;
  const issue = (
    name: string,
    subject: string,
    issuer: TestCertificate | null,
    section: string,
    keyType: string[] = ['-newkey', 'rsa:2048'],
  ): TestCertificate => {
    const cert = path(`${name}.pem`);
    const key = path(`${name}.key`);
    const common = ['-utf8', '-nodes', ...keyType, '-keyout', key, '-subj', subject];
    if (issuer === null) {
      openssl([
        'req',
        '-x509',
        ...common,
        '-days',
        '3650',
        '-sha256',
        '-set_serial',
        String(serial++),
        '-config',
        path('ext.cnf'),
        '-extensions',
        section,
        '-out',
        cert,
      ]);
    } else {
      openssl(['req', '-new', ...common, '-config', path('ext.cnf'), '-out', path(`${name}.csr`)]);
      openssl([
        'x509',
        '-req',
        '-in',
        path(`${name}.csr`),
        '-CA',
        issuer.cert,
        '-CAkey',
        issuer.key,
        '-set_serial',
        String(serial++),
        '-days',
        '825',
        '-sha256',
        '-extfile',
        path('ext.cnf'),
        '-extensions',
        section,
        '-out',
        cert,
      ]);
    }
    const der = new Uint8Array(openssl(['x509', '-in', cert, '-outform', 'DER']));
    return { cert, key, der };
  };

  const root = issue('root', '/C=ES/O=Zarto Test/CN=Zarto Test Root CA', null, 'ca');
  const intermediate = issue('intermediate', '/C=ES/O=Zarto Test/CN=Zarto Test Intermediate CA', root, 'intermediate');
  const signer = issue('signer', SIGNER_SUBJECT, intermediate, 'signer');
  const tsa = issue('tsa', '/C=ES/O=Zarto Test/CN=Zarto Test TSA', intermediate, 'tsa');
  const tsaEc = issue('tsa_ec', '/C=ES/O=Zarto Test/CN=Zarto Test TSA EC', intermediate, 'tsa', [
    '-newkey',
    'ec',
    '-pkeyopt',
    'ec_paramgen_curve:P-256',
  ]);
  const tsaNoPurpose = issue('no_purpose', '/C=ES/O=Zarto Test/CN=Zarto Test Not A TSA', intermediate, 'no_purpose');

  const tsaConfig = path('tsa.cnf');
  writeFileSync(
    tsaConfig,
    tsaSection(dir, 'tsa_rsa', tsa.cert, tsa.key) +
      tsaSection(dir, 'tsa_ec', tsaEc.cert, tsaEc.key) +
      tsaSection(dir, 'tsa_sha1_ess', tsa.cert, tsa.key, 'sha384', 'sha1'),
  );
  for (const section of ['tsa_rsa', 'tsa_ec', 'tsa_sha1_ess']) writeFileSync(path(`${section}.serial`), '01\n');

  return {
    dir,
    root,
    intermediate,
    signer,
    tsa,
    tsaEc,
    tsaNoPurpose,
    tsaConfig,
    untrusted: intermediate.cert,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

let counter = 0;

/** Writes bytes to a new file in the PKI's folder and returns its path. */
export function tempFile(pki: TestPki, name: string, bytes: Uint8Array): string {
  const file = join(pki.dir, `${counter++}-${name}`);
  writeFileSync(file, bytes);
  return file;
}

/** `openssl ts -reply` for a DER TimeStampReq, with the given section of the TSA configuration. */
export function tsReply(pki: TestPki, request: Uint8Array, section = 'tsa_rsa'): Uint8Array {
  const query = tempFile(pki, 'query.tsq', request);
  const reply = `${query}.tsr`;
  openssl(['ts', '-reply', '-config', pki.tsaConfig, '-section', section, '-queryfile', query, '-out', reply]);
  return new Uint8Array(readFileSync(reply));
}
