// Runs the independent PDF tools the tests judge by: producers (ghostscript,
// Apache FOP, qpdf, cairo, mupdf), poppler's pdfsig for signing and
// verifying, and qpdf --check and its stream dump. Each call works in its
// own temporary folder.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Runs `fn` in a fresh temporary folder, removed afterwards. */
export function inTempDir<T>(fn: (dir: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-pdf-'));
  try {
    return fn(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function run(tool: string, args: string[], cwd?: string): string {
  return execFileSync(tool, args, { encoding: 'utf8', cwd, stdio: ['ignore', 'pipe', 'pipe'] });
}

/** Writes `input` as in.pdf, runs the tool with `args` (which name in.pdf and out.pdf) and reads out.pdf. */
export function transform(input: Uint8Array | string, tool: string, args: string[], inputName = 'in.pdf'): Uint8Array {
  return inTempDir((dir) => {
    writeFileSync(join(dir, inputName), input);
    run(tool, args, dir);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  });
}

/** A PostScript program of `pages` pages of text and lines. */
export function postScript(pages: number): string {
  return postScriptOf(Array.from({ length: pages }, (_, i) => `Page ${i + 1} of a test contract`));
}

/** A PostScript program of one page per text, each text over a line. */
export function postScriptOf(texts: string[]): string {
  let ps = '%!PS\n/Helvetica findfont 14 scalefont setfont\n';
  for (const text of texts) {
    ps += `72 720 moveto (${text}) show\n72 700 moveto 300 700 lineto stroke\nshowpage\n`;
  }
  return ps;
}

export function ghostscriptPdf(pages = 2): Uint8Array {
  return ghostscriptPdfOf(postScript(pages));
}

/** Ghostscript's pdfwrite output (through ps2pdf) for a PostScript program. */
export function ghostscriptPdfOf(program: string): Uint8Array {
  return transform(program, 'ps2pdf', ['in.ps', 'out.pdf'], 'in.ps');
}

/** Apache FOP's output for an XSL-FO document of one A4 page per text. */
export function fopPdf(texts: string[]): Uint8Array {
  const blocks = texts.map((text, i) => `<fo:block${i > 0 ? ' break-before="page"' : ''}>${text}</fo:block>`);
  const fo = `<?xml version="1.0" encoding="UTF-8"?>
<fo:root xmlns:fo="http://www.w3.org/1999/XSL/Format">
  <fo:layout-master-set>
    <fo:simple-page-master master-name="A4" page-height="297mm" page-width="210mm" margin="20mm">
      <fo:region-body/>
    </fo:simple-page-master>
  </fo:layout-master-set>
  <fo:page-sequence master-reference="A4">
    <fo:flow flow-name="xsl-region-body">${blocks.join('\n')}</fo:flow>
  </fo:page-sequence>
</fo:root>
`;
  return transform(fo, 'fop', ['-fo', 'in.fo', '-pdf', 'out.pdf'], 'in.fo');
}

/** The data of every stream as qpdf reads it, raw or with its filters undone, by reference text ("12 0 R"). */
export function qpdfStreams(bytes: Uint8Array, decoded: boolean): Map<string, Buffer> {
  const json = inTempDir((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    const args = ['--json=2', '--json-key=qpdf', '--json-stream-data=inline'];
    args.push(`--decode-level=${decoded ? 'generalized' : 'none'}`, 'in.pdf');
    return execFileSync('qpdf', args, { cwd: dir, encoding: 'utf8', maxBuffer: 1 << 28 });
  });
  const objects = (JSON.parse(json) as { qpdf: [unknown, Record<string, { stream?: { data?: string } }>] }).qpdf[1];
  const streams = new Map<string, Buffer>();
  for (const [key, value] of Object.entries(objects)) {
    if (value.stream?.data !== undefined)
      streams.set(key.replace(/^obj:/, ''), Buffer.from(value.stream.data, 'base64'));
  }
  return streams;
}

/** qpdf --check's report; throws when qpdf finds errors (exit status 2). */
export function qpdfCheck(bytes: Uint8Array): string {
  return inTempDir((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    return run('qpdf', ['--check', 'in.pdf'], dir);
  });
}

/** An NSS database in `dir` holding a self-signed RSA identity under the nickname "signer". */
function makeNssIdentity(dir: string): string {
  run(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-subj',
      '/CN=Test Signer',
      '-keyout',
      'key.pem',
      '-out',
      'cert.pem',
      '-days',
      '30',
    ],
    dir,
  );
  run(
    'openssl',
    [
      'pkcs12',
      '-export',
      '-inkey',
      'key.pem',
      '-in',
      'cert.pem',
      '-name',
      'signer',
      '-out',
      'id.p12',
      '-passout',
      'pass:',
    ],
    dir,
  );
  run('mkdir', ['db'], dir);
  run('certutil', ['-N', '-d', 'sql:db', '--empty-password'], dir);
  run('pk12util', ['-i', 'id.p12', '-d', 'sql:db', '-W', ''], dir);
  return join(dir, 'db');
}

/** Signs with poppler's pdfsig (with further pdfsig `args`), as another program would before ours adds a signature. */
export function pdfsigSign(input: Uint8Array, args: string[] = []): Uint8Array {
  return inTempDir((dir) => {
    const db = makeNssIdentity(dir);
    writeFileSync(join(dir, 'in.pdf'), input);
    run('pdfsig', ['-add-signature', '-nssdir', `sql:${db}`, '-nick', 'signer', ...args, 'in.pdf', 'out.pdf'], dir);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  });
}

/** pdfsig's verification report (certificate trust not checked). */
export function pdfsigReport(bytes: Uint8Array): string {
  return inTempDir((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    try {
      return run('pdfsig', ['-nocert', 'in.pdf'], dir);
    } catch (error) {
      // pdfsig exits non-zero for some reports; its output is still the report.
      return String((error as { stdout?: string }).stdout ?? error);
    }
  });
}

/** pdfsig's verdict for each signature, in its order: [valid, covers the whole file]. */
export function pdfsigVerdicts(pdf: Uint8Array): [boolean, boolean][] {
  return pdfsigReport(pdf)
    .split(/Signature #\d+:/)
    .slice(1)
    .map((part) => [/Signature Validation: Signature is Valid\./.test(part), /Total document signed/.test(part)]);
}

/** The page count pdfinfo reads; throws when poppler cannot open the file. */
export function pdfinfoPages(bytes: Uint8Array): number {
  const report = inTempDir((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    return run('pdfinfo', ['in.pdf'], dir);
  });
  const pages = /^Pages:\s+(\d+)$/m.exec(report);
  if (pages === null) throw new Error(`pdfinfo gives no page count:\n${report}`);
  return Number(pages[1]);
}
