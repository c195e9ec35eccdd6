// The signing flow inside the real WebKitGTK window: the signing core, bundled for the
// browser, runs in the shell's test program's page (started by WebKitWebDriver; under
// xvfb-run when there is no display), where it opens, counts and signs one PDF with a
// software key through WebCrypto. Used by sign_table.mts.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from '../shell/tests/window/driver.mjs';

const uiDir = fileURLToPath(new URL('../ui/', import.meta.url));

/** The core's three entry points as one script that sets `globalThis.ZartoCore`. */
export function bundleCore(outDir) {
  const out = join(outDir, 'core_browser.js');
  // The entry points and the call that fences pdf-lib, which the runner makes first.
  const entry =
    "export * from './src/core/sign_pdf.ts';\nexport { fencePdfLib } from './src/core/pdf_lib_fence/fence.ts';\n";
  execFileSync(
    'npx',
    [
      'esbuild',
      '--bundle',
      '--format=iife',
      '--global-name=ZartoCore',
      '--platform=browser',
      '--minify',
      `--outfile=${out}`,
      '--log-level=warning',
    ],
    { cwd: uiDir, input: entry },
  );
  return readFileSync(out, 'utf8');
}

/**
 * Times loadForViewing, countSignatures and signPdf on `pdfPath` in the window of the test
 * program `app` (from a test build), after the core is loaded; resolves to the times in ms.
 */
export async function flowInWindow(app, core, pdfPath, certificatePath, keyPath) {
  const page = await startSession(app);
  try {
    await page.waitForPage();
    await page.setTimeouts(600000);
    const pem = readFileSync(keyPath, 'utf8').replace(/-----[^-]+-----|\s/g, '');
    const runner = `
      const [pdf, certificate, key, done] = arguments;
      const bytesOf = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      (async () => {
        const privateKey = await crypto.subtle.importKey('pkcs8', bytesOf(key),
          { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' }, false, ['sign']);
        const signer = {
          certificates: [bytesOf(certificate)],
          sign: async (attributes) => new Uint8Array(await crypto.subtle.sign('RSASSA-PKCS1-v1_5', privateKey, attributes)),
        };
        const input = bytesOf(pdf);
        ZartoCore.fencePdfLib();
        const t0 = performance.now();
        const view = await ZartoCore.loadForViewing(input);
        const t1 = performance.now();
        const count = await ZartoCore.countSignatures(view);
        const t2 = performance.now();
        const signed = await ZartoCore.signPdf(view, signer);
        const t3 = performance.now();
        done({ ms: t3 - t0, viewMs: t1 - t0, countMs: t2 - t1, signMs: t3 - t2, count, signedBytes: signed.pdf.length });
      })().catch((error) => done({ error: String(error && error.stack || error) }));`;
    const result = await page.execAsync(
      `${core}\n${runner}`,
      readFileSync(pdfPath).toString('base64'),
      readFileSync(certificatePath).toString('base64'),
      pem,
    );
    if (result.error) throw new Error(`the flow failed in the window: ${result.error}`);
    return result;
  } finally {
    await page.close();
  }
}
