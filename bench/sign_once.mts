// One signing in a fresh process, for the signing benchmark (sign_flow.mts): reads the
// PDF, signs it once with a software RSA key and prints one JSON line with the time of
// the signing and the memory it took.
//
//   npx tsx ../bench/sign_once.mts <pdf> <certificate.der> <key.pem> [<out.pdf>]

import { readFileSync, writeFileSync } from 'node:fs';
import { signPdf } from '../ui/src/core/sign_pdf.ts';

const [pdfPath, certPath, keyPath, outPath] = process.argv.slice(2) as [string, string, string, string?];

/** The process's peak resident set size so far, in bytes (VmHWM). */
function peakRss(): number {
  const line = readFileSync('/proc/self/status', 'utf8').match(/VmHWM:\s+(\d+) kB/)!;
  return Number(line[1]) * 1024;
}

async function main(): Promise<void> {
  const pem = readFileSync(keyPath, 'utf8').replace(/-----[^-]+-----|\s/g, '');
  const key = await crypto.subtle.importKey('pkcs8', Buffer.from(pem, 'base64'),
    { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' }, false, ['sign']);
  const signer = {
    certificates: [new Uint8Array(readFileSync(certPath))],
    sign: async (attributes: Uint8Array) =>
      new Uint8Array(await crypto.subtle.sign('RSASSA-PKCS1-v1_5', key, attributes.slice())),
  };

  const before = peakRss();
  const file = readFileSync(pdfPath);
  // A plain Uint8Array over the file's memory, as the page holds it: no second copy.
  const bytes = new Uint8Array(file.buffer, file.byteOffset, file.length);
  const started = performance.now();
  const signed = await signPdf(bytes, signer);
  const ms = performance.now() - started;
  const peak = peakRss();
  if (outPath) writeFileSync(outPath, signed.pdf);
  console.log(JSON.stringify({ ms, fileBytes: bytes.length, memoryBytes: peak - before }));
}

void main();
