// Times the signing core's container work: the digest of large byte ranges and one
// container built with a local key (no time stamp), and one time-stamp round trip
// through a local openssl server. Run from ui/: node --import tsx ../bench/cms_bench.mts
import { sign as rsaSign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { buildSignedData, digestByteRanges } from '../ui/src/core/cms.ts';
import { requestTimestamp } from '../ui/src/core/timestamp.ts';
import { makeTestPki } from '../ui/src/core/testdata/pki.ts';
import { httpTransport, startTsaServer } from '../ui/src/core/testdata/tsa_server.ts';

async function timed<T>(label: string, runs: number, work: () => Promise<T>): Promise<void> {
  await work();
  const start = performance.now();
  for (let i = 0; i < runs; i++) await work();
  console.log(`${label}: ${((performance.now() - start) / runs).toFixed(2)} ms`);
}

const pki = makeTestPki();
const tsa = await startTsaServer(pki);
try {
  const file = new Uint8Array(50 * 1024 * 1024).fill(0x25);
  await timed('digestByteRanges, 50 MB in two ranges', 5, () =>
    digestByteRanges(file.subarray(0, 1000), file.subarray(33770)),
  );
  const key = readFileSync(pki.signer.key);
  const signer = {
    certificates: [pki.signer.der, pki.intermediate.der, pki.root.der],
    sign: async (attributes: Uint8Array) => new Uint8Array(rsaSign('sha256', attributes, key)),
  };
  await timed('buildSignedData, 3 certificates, no time stamp', 50, () => buildSignedData(signer, new Uint8Array(32)));
  await timed('requestTimestamp, local openssl server', 20, () =>
    requestTimestamp(new Uint8Array(256), httpTransport(`${tsa.url}/tsa_rsa`)),
  );
  console.log(`heap used after: ${(process.memoryUsage().heapUsed / 1048576).toFixed(1)} MB`);
} finally {
  await tsa.close();
  pki.remove();
}
