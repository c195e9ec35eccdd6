// Runs the independent PDF tools the tests judge by: producers (ghostscript,
// qpdf, cairo, mupdf), poppler's pdfsig for signing and verifying, and
// qpdf --check. Each call works in its own temporary folder.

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
  let ps = '%!PS\n/Helvetica findfont 14 scalefont setfont\n';
  for (let p = 1; p <= pages; p++) {
    ps += `72 720 moveto (Page ${p} of a test contract) show\n72 700 moveto 300 700 lineto stroke\nshowpage\n`;
  }
  return ps;
}

export function ghostscriptPdf(pages = 2): Uint8Array {
  return transform(postScript(pages), 'ps2pdf', ['in.ps', 'out.pdf'], 'in.ps');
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
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Test Signer',
    '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '30'], dir);
  run('openssl', ['pkcs12', '-export', '-inkey', 'key.pem', '-in', 'cert.pem', '-name', 'signer',
    '-out', 'id.p12', '-passout', 'pass:'], dir);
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
