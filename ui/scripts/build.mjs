// Builds the page into one folder: index.html, app.js (all page modules in one ES module),
// pdf.worker.min.js, and under pdfjs/ what PDF.js fetches at run time (the image decoders'
// JavaScript fallbacks, character maps, standard fonts), so scanned and CJK documents render
// in full from the program's own files.
import { build } from 'esbuild';
import { cp, mkdir, rm, copyFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const outIndex = process.argv.indexOf('--out');
const out = resolve(outIndex > 0 ? process.argv[outIndex + 1] : join(root, 'dist'));
const pdfjs = join(root, 'node_modules', 'pdfjs-dist');

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
await build({
  entryPoints: [join(root, 'src', 'main.ts')],
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outfile: join(out, 'app.js'),
  logLevel: 'warning',
});
await copyFile(join(root, 'index.html'), join(out, 'index.html'));
await copyFile(join(pdfjs, 'build', 'pdf.worker.min.mjs'), join(out, 'pdf.worker.min.js'));
for (const dir of ['cmaps', 'standard_fonts', 'wasm']) {
  await cp(join(pdfjs, dir), join(out, 'pdfjs', dir), {
    recursive: true,
    // Only the decoders' JavaScript fallbacks: the policy allows no WebAssembly.
    filter: (src) => !/LICENSE|quickjs|\.wasm$/.test(src.slice(src.lastIndexOf('/') + 1)),
  });
}
