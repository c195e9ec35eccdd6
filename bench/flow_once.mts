// One run of the page's whole flow in a fresh process, for the signing table
// (sign_table.mts): after the core is imported and the file read, times
// loadForViewing, countSignatures on what it returned, and signPdf with one default
// stamp and no time stamp, then prints one JSON line with the times, the peak memory
// the flow added (the input was already held) and the size of what it handed back: the
// view's memory when it is not the input's, and the signed file.
//
//   node flow_once.cjs <pdf> <certificate.der> <key.pem> [<out.pdf>]

import { readFileSync, writeFileSync } from 'node:fs';
import { fencePdfLib } from '../ui/src/core/pdf_lib_fence/fence.ts';
import { countSignatures, loadForViewing, signPdf } from '../ui/src/core/sign_pdf.ts';

const [pdfPath, certPath, keyPath, outPath] = process.argv.slice(2) as [string, string, string, string?];

/** The process's resident set size now and its peak so far, in bytes. */
function rss(): { now: number; peak: number } {
  const status = readFileSync('/proc/self/status', 'utf8');
  const kb = (field: string) => Number(status.match(new RegExp(`${field}:\\s+(\\d+) kB`))![1]) * 1024;
  return { now: kb('VmRSS'), peak: kb('VmHWM') };
}

async function main(): Promise<void> {
  fencePdfLib();
  const pem = readFileSync(keyPath, 'utf8').replace(/-----[^-]+-----|\s/g, '');
  const key = await crypto.subtle.importKey(
    'pkcs8',
    Buffer.from(pem, 'base64'),
    { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' },
    false,
    ['sign'],
  );
  const signer = {
    certificates: [new Uint8Array(readFileSync(certPath))],
    sign: async (attributes: Uint8Array) =>
      new Uint8Array(await crypto.subtle.sign('RSASSA-PKCS1-v1_5', key, attributes.slice())),
  };

  const file = readFileSync(pdfPath);
  // A plain Uint8Array over the file's memory, as the page holds it.
  const bytes = new Uint8Array(file.buffer, file.byteOffset, file.length);
  const before = rss().now;
  const t0 = performance.now();
  const view = await loadForViewing(bytes);
  const t1 = performance.now();
  const count = await countSignatures(view);
  const t2 = performance.now();
  const signed = await signPdf(view, signer);
  const t3 = performance.now();
  const peak = rss().peak;
  if (outPath) writeFileSync(outPath, signed.pdf);
  const handedBack = (view.buffer === bytes.buffer ? 0 : view.buffer.byteLength) + signed.pdf.buffer.byteLength;
  console.log(
    JSON.stringify({
      ms: t3 - t0,
      viewMs: t1 - t0,
      countMs: t2 - t1,
      signMs: t3 - t2,
      count,
      fileBytes: bytes.length,
      memoryBytes: Math.max(0, peak - before),
      handedBackBytes: handedBack,
    }),
  );
}

void main();
