// Builds the page into one folder: index.html, app.js (the page's modules in one ES module),
// pdf_display.js and identity_reading.js (parts of the page loaded apart),
// signing.worker.js (the signing core), pdf.worker.min.js, and under pdfjs/ what PDF.js
// fetches at run time (the image decoders' JavaScript fallbacks, character maps, standard
// fonts), so scanned and CJK documents render in full from the program's own files.
import { build } from 'esbuild';
import { cp, mkdir, rm, readFile, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const out = resolve(option('--out') ?? join(root, 'dist'));
// The product website's host, from the build setting ZARTO_WEBSITE_HOST: the page shows it.
const websiteHost = option('--website-host');
if (!websiteHost) {
  console.error('build.mjs: --website-host is required (the CMake build passes ZARTO_WEBSITE_HOST)');
  process.exit(2);
}
const pdfjs = join(root, 'node_modules', 'pdfjs-dist');
// Test builds expose hooks for the real-window tests; release bundles leave them out.
const testHooks = process.argv.includes('--test-hooks');

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
const pageBundle = {
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outdir: out,
  logLevel: 'warning',
  define: { __WEBSITE_HOST__: JSON.stringify(websiteHost) },
};
// The page's entry imports nothing: a chunk it imported would be fetched only once the entry
// had arrived and been parsed, one more round trip before the page's script can start.
const page = await build({
  ...pageBundle,
  // Test builds bundle the page together with the real-window tests' hooks.
  entryPoints: { app: join(root, 'src', testHooks ? 'test_page/entry.ts' : 'main.ts') },
  // The start-up benchmark reads this mark: the bundle has arrived and been parsed.
  banner: { js: "performance.mark('zarto:bundle-start');" },
  metafile: true,
});
// The parts fetched by their addresses (src/page_parts.ts), each a bundle of its own: PDF.js's
// display layer, on first use; the certificate reader with its ASN.1 library, fetched beside
// the entry (index.html names it). Neither library may reach the entry itself.
const apart = {
  pdf_display: { entry: join(pdfjs, 'build', 'pdf.mjs'), library: 'node_modules/pdfjs-dist/' },
  identity_reading: {
    entry: join(root, 'src', 'controller', 'identity_reading.ts'),
    library: 'node_modules/node-forge/',
  },
};
await build({
  ...pageBundle,
  entryPoints: Object.fromEntries(Object.entries(apart).map(([name, { entry }]) => [name, entry])),
});
const entryInputs = Object.keys(Object.values(page.metafile.outputs).find((o) => o.entryPoint).inputs);
for (const [name, { library }] of Object.entries(apart)) {
  if (entryInputs.some((input) => input.includes(library))) {
    console.error(`build.mjs: ${library} is in app.js; the page loads it with ${name}.js (importPart)`);
    process.exit(1);
  }
}
// The signing core runs in a worker of its own, so the page stays responsive on large files.
await build({
  entryPoints: [join(root, 'src', 'signing_worker.ts')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outfile: join(out, 'signing.worker.js'),
  logLevel: 'warning',
});
const escapeHtml = (text) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
const html = await readFile(join(root, 'index.html'), 'utf8');
await writeFile(join(out, 'index.html'), html.replaceAll('__WEBSITE_HOST__', escapeHtml(websiteHost)));
/**
 * The most bytes one stream of a document may decode to in PDF.js's worker: every image the
 * view draws fits (document_view.ts: 100 megapixels, four bytes each), while a content
 * stream of a few kilobytes that inflates to gigabytes stops here. PDF.js has no setting
 * for it. Its worker inflates through DecompressionStream, bounded in the worker's
 * polyfills (src/polyfills/bounded_decompression.ts), and else through its own decoders,
 * whose buffer grows by doubling: the limit goes in there too. The page is drawn from what
 * was read before the limit.
 */
const maxDecodedStreamBytes = 2 ** 28;
function boundedStreams(worker) {
  const grow = /ensureBuffer\((\w+)\)\{const (\w+)=this\.buffer;if\(\1<=\2\.byteLength\)return \2;/g;
  const found = worker.match(grow) ?? [];
  if (found.length !== 1) throw new Error(`PDF.js's decoded-stream buffer was found ${found.length} times, not once`);
  return worker.replace(
    grow,
    (whole, requested) =>
      `${whole}if(${requested}>${maxDecodedStreamBytes})throw new Error("a stream of this document decodes to more than ` +
      `${maxDecodedStreamBytes} bytes");`,
  );
}

// The worker is PDF.js's own, preceded by the polyfills it needs in this web view.
const workerPolyfill = await build({
  entryPoints: [join(root, 'src', 'polyfills', 'pdf_worker.ts')],
  define: { MAX_DECODED_STREAM_BYTES: String(maxDecodedStreamBytes) },
  bundle: true,
  format: 'iife',
  target: 'es2022',
  minify: true,
  write: false,
  logLevel: 'warning',
});
await writeFile(
  join(out, 'pdf.worker.min.js'),
  workerPolyfill.outputFiles[0].text +
    boundedStreams(await readFile(join(pdfjs, 'build', 'pdf.worker.min.mjs'), 'utf8')),
);
for (const dir of ['cmaps', 'standard_fonts', 'wasm']) {
  await cp(join(pdfjs, dir), join(out, 'pdfjs', dir), {
    recursive: true,
    // Only the decoders' JavaScript fallbacks: the policy allows no WebAssembly.
    filter: (src) => !/LICENSE|quickjs|\.wasm$/.test(src.slice(src.lastIndexOf('/') + 1)),
  });
}
