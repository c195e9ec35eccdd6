// The whole road in the program's real window, with real parts: identities in an NSS database
// of a temporary HOME, the native open and save dialogs answered by typing, a local RFC 3161
// server, the product website over HTTPS for the update notice and the usage events. The
// signed files are judged by pdfsig, qpdf and openssl.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { startSession, waitFor } from '../../../shell/tests/window/driver.mjs';
import { buildVersion, buildWebsiteHost } from './build_settings.mjs';
import { pdfsigVerdicts, qpdfCheck } from '../../../ui/src/core/testdata/pdf_tools.ts';
import {
  type GreyPage,
  containerOf,
  parsePgm,
  signerParts,
  writtenSignatures,
} from '../../../ui/src/core/testdata/signing.ts';
import { ghostscriptPdf } from '../../../ui/src/core/testdata/pdf_tools.ts';
import { acceptProposal, cancelDialog, choosePath, dialogOf, waitForTitle, windowTitles } from './desktop.ts';
import { privateBus, startFileManager } from './session_bus.mjs';
import {
  type Opener,
  type TestHome,
  type Tsa,
  type Website,
  recordingOpener,
  startTsa,
  startWebsite,
  testHome,
} from './road_fixtures.ts';

const { PDFDocument, StandardFonts, degrees } = createRequire(new URL('../../../ui/package.json', import.meta.url))(
  'pdf-lib',
) as typeof import('../../../ui/node_modules/pdf-lib/cjs/index.js');

const binary = process.env.ZARTO_APP!;
if (process.env.SCREENSHOT_DIR) mkdirSync(process.env.SCREENSHOT_DIR, { recursive: true });

let home: TestHome;
let tsa: Tsa;
let site: Website;

before(async () => {
  home = testHome();
  tsa = await startTsa();
  site = await startWebsite(buildVersion);
});
after(async () => {
  await tsa?.close();
  await site?.close();
  home?.remove();
});

type Session = Awaited<ReturnType<typeof startSession>>;

interface Program {
  page: Session;
  /** Reads the panel: texts, states and the certificate options. */
  panel(): Promise<Panel>;
  click(id: string): Promise<void>;
  clickPoint(x: number, y: number): Promise<void>;
  close(): Promise<void>;
}

interface Panel {
  steps: string[];
  hint: string;
  banner: string | null;
  bannerActions: string[];
  options: { text: string; disabled: boolean; selected: boolean }[];
  documentName: string;
  placeSummary: string;
  signed: string | null;
  signedName: string | null;
  signDisabled: boolean;
  sheets: { x: number; y: number; width: number; height: number; placeable: boolean }[];
}

const englishEnv = { LANGUAGE: 'en_GB', LANG: 'en_GB.UTF-8', LC_ALL: '' };
const spanishEnv = { LANGUAGE: 'es_ES', LANG: 'es_ES.UTF-8', LC_ALL: '' };

async function startProgram(env: Record<string, string>): Promise<Program> {
  const page = await startSession(binary, {
    env: { HOME: home.home, ...tsa.env, ...site.env, ...env },
  });
  await page.waitForPage();
  const program: Program = {
    page,
    panel: () =>
      page.exec(`const byId = (id) => document.getElementById(id);
        const banner = byId('banner');
        return {
          steps: ['step-certificate', 'step-document', 'step-place', 'step-sign']
            .map((id) => (byId(id).dataset.state ?? '') + (byId(id).hasAttribute('data-folded') ? '+' : '')),
          hint: byId('hint').textContent,
          banner: banner.hidden ? null : banner.querySelector('.message')?.textContent ?? null,
          bannerActions: banner.hidden ? [] : [...banner.querySelectorAll('button')].map((b) => b.textContent),
          options: [...byId('certificate').options].map((o) => ({ text: o.text, disabled: o.disabled, selected: o.selected })),
          documentName: byId('document-name').textContent,
          placeSummary: byId('place-summary').textContent,
          signed: byId('signed').hidden ? null : byId('signed').textContent,
          signedName: byId('signed').hidden ? null : byId('signed').querySelector('strong')?.textContent ?? null,
          signDisabled: byId('sign').disabled,
          sheets: [...byId('pages').querySelectorAll('.page')].map((s) => {
            const r = s.getBoundingClientRect();
            return { x: r.left, y: r.top, width: r.width, height: r.height, placeable: s.classList.contains('placeable') };
          }),
        };`),
    async click(id) {
      const r = await page.exec(
        `const r = document.getElementById(arguments[0]).getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
        id,
      );
      await program.clickPoint(r.x, r.y);
    },
    async clickPoint(x, y) {
      await page.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ]);
    },
    close: () => page.close(),
  };
  return program;
}

/** Waits until the panel passes `check`; on a time-out the window is kept as a screenshot. */
async function until<T>(program: Program, check: (p: Panel) => T, what: string): Promise<Panel> {
  try {
    return await waitFor(
      async () => {
        const panel = await program.panel();
        return check(panel) && panel;
      },
      { what, timeoutMs: 60000 },
    );
  } catch (error) {
    const shots = process.env.SCREENSHOT_DIR;
    if (shots) await program.page.screenshot(join(shots, `timed-out ${what}.png`)).catch(() => undefined);
    throw new Error(`${(error as Error).message}; the panel: ${JSON.stringify(await program.panel())}`);
  }
}

/**
 * Presses on the drag source at the screen's top left and moves onto the document pane, and
 * releases only once the pane shows that the drag reached it: a release that comes before the
 * window heard of the drag would drop nothing.
 */
async function dragOntoPane(program: Program): Promise<void> {
  const xdo = (...args: string[]) => execFileSync('xdotool', args);
  const rect = await program.page.windowRect();
  const top = rect.height - (await program.page.exec('return window.innerHeight'));
  const x = Math.round(rect.x + rect.width / 2);
  const y = Math.round(rect.y + top + 300);
  xdo('mousemove', '60', '60', 'mousedown', '1');
  xdo('mousemove', '80', '70');
  let step = 0;
  await waitFor(
    async () => {
      // Every check moves the pointer again, so motion goes on until the drag has begun.
      step = 1 - step;
      xdo('mousemove', String(x + step * 10), String(y + step * 10));
      return program.page.exec("return document.getElementById('viewer').classList.contains('dropping')");
    },
    { what: 'the pane to show the drag' },
  );
  xdo('mouseup', '1');
}

/** Opens `path` through the open button and the native open dialog. */
async function openThroughDialog(program: Program, button: string, path: string): Promise<Panel> {
  await choosePath(await dialogOf(() => program.click(button)), path);
  const name = path.slice(path.lastIndexOf('/') + 1);
  return until(
    program,
    (p) => p.documentName === name && p.sheets.length > 0 && p.sheets.every((s) => s.placeable),
    `${name} to show`,
  );
}

/**
 * Signs through `click` (the Sign button unless given), takes what the save dialog proposes
 * and waits for the signed state naming `savedName`.
 */
async function signAndSave(program: Program, savedName: string, click = () => program.click('sign')): Promise<Panel> {
  await acceptProposal(await dialogOf(click));
  return until(program, (p) => p.signedName === savedName, `the signed state of ${savedName}`);
}

/**
 * The four step number marks as the window shows them: for each mark, rows of "#" where a
 * pixel inside the disc stands out from the disc's own colour (its digit or check mark).
 */
async function numberMarks(program: Program): Promise<string[][]> {
  const marks = await program.page.execAsync(
    `const [png, done] = arguments;
    (async () => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      g.drawImage(bitmap, 0, 0);
      const k = bitmap.width / window.innerWidth;
      return [...document.querySelectorAll('.step .number')].map((mark) => {
        const r = mark.getBoundingClientRect();
        const [w, h] = [Math.round(r.width * k), Math.round(r.height * k)];
        const { data } = g.getImageData(Math.round(r.left * k), Math.round(r.top * k), w, h);
        const at = (i, j) => data.subarray((j * w + i) * 4, (j * w + i) * 4 + 3);
        const disc = at(Math.round(w * 0.2), Math.round(h / 2));
        const rows = [];
        for (let j = 0; j < h; j++) {
          let row = '';
          for (let i = 0; i < w; i++) {
            const inside = Math.hypot(i + 0.5 - w / 2, j + 0.5 - h / 2) < w / 2 - 3;
            const p = at(i, j);
            row += inside && Math.abs(p[0] - disc[0]) + Math.abs(p[1] - disc[1]) + Math.abs(p[2] - disc[2]) > 150 ? '#' : '.';
          }
          rows.push(row);
        }
        return rows;
      });
    })().then(done, (error) => done(String(error)));`,
    await program.page.png(),
  );
  if (!Array.isArray(marks)) throw new Error(`reading the number marks: ${marks}`);
  return marks as string[][];
}

/** The share of ink that two marks do not have in common, their ink aligned at the top left. */
function markDifference(a: string[], b: string[]): number {
  const ink = (m: string[]) => m.flatMap((row, y) => [...row].flatMap((c, x) => (c === '#' ? [[x, y] as const] : [])));
  const [inkA, inkB] = [ink(a), ink(b)];
  if (inkA.length === 0 || inkB.length === 0) return inkA.length === inkB.length ? 0 : 1;
  const corner = (points: (readonly [number, number])[]) => [
    Math.min(...points.map((p) => p[0])),
    Math.min(...points.map((p) => p[1])),
  ];
  const [ax, ay] = corner(inkA);
  const [bx, by] = corner(inkB);
  const setA = new Set(inkA.map(([x, y]) => `${x - ax},${y - ay}`));
  const setB = new Set(inkB.map(([x, y]) => `${x - bx},${y - by}`));
  const union = new Set([...setA, ...setB]);
  const common = [...setA].filter((p) => setB.has(p)).length;
  return (union.size - common) / union.size;
}

/** Places a stamp by clicking inside each of the given pages (scrolled into view first). */
async function placeStamps(program: Program, pages: number[]): Promise<void> {
  for (const index of pages) {
    await program.page.exec(
      `document.querySelectorAll('#pages .page')[arguments[0]].scrollIntoView({ block: 'center' })`,
      index,
    );
    const sheet = (await program.panel()).sheets[index];
    await program.clickPoint(sheet.x + sheet.width * 0.3, sheet.y + sheet.height * 0.4);
  }
}

function verifyTimestamp(pdf: Uint8Array, index: number): void {
  const { signature, token } = signerParts(containerOf(writtenSignatures(pdf)[index]));
  assert.ok(token, 'the signature carries a time-stamp token');
  const dir = home.documents;
  writeFileSync(join(dir, 'signature.bin'), signature);
  writeFileSync(join(dir, 'token.der'), token);
  execFileSync(
    'openssl',
    [
      'ts',
      '-verify',
      '-data',
      join(dir, 'signature.bin'),
      '-in',
      join(dir, 'token.der'),
      '-token_in',
      '-CAfile',
      tsa.pki.root.cert,
      '-untrusted',
      tsa.pki.untrusted,
    ],
    { stdio: 'pipe' },
  );
}

describe('signing a PDF in English', () => {
  let program: Program;
  let opener: Opener;
  let bus: Awaited<ReturnType<typeof privateBus>>;
  let fileManager: Awaited<ReturnType<typeof startFileManager>>;
  before(async () => {
    opener = recordingOpener(home);
    bus = await privateBus();
    fileManager = await startFileManager(bus.address);
    program = await startProgram({ ...englishEnv, ...opener.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  });
  after(async () => {
    await program?.close();
    fileManager?.stop();
    bus?.stop();
  });

  it('preselects the RSA identity, lists the expired one disabled and leaves the EC one out', async () => {
    const panel = await until(program, (p) => p.steps[0] !== '', 'the identities');
    assert.deepEqual(
      [...panel.options].sort((a, b) => a.text.localeCompare(b.text)),
      [
        { text: 'Test Expired Signer (expired)', disabled: true, selected: false },
        { text: 'Test Signer', disabled: false, selected: true },
      ],
    );
    assert.deepEqual(panel.steps, ['done+', 'current', 'waiting', 'waiting']);
    assert.equal(panel.banner, null);
  });

  it('shows each step its own number, whatever the steps before it show', async () => {
    // Step 1 is done and folded, its number covered by a check mark; the other steps' marks
    // must look as they do while step 1 is a plain, unfolded card showing its number.
    const first = `document.getElementById('step-certificate')`;
    const done = (await numberMarks(program)).slice(1);
    await program.page.exec(`${first}.removeAttribute('data-state'); ${first}.removeAttribute('data-folded');`);
    const plain = (await numberMarks(program)).slice(1);
    await program.page.exec(`${first}.dataset.state = 'done'; ${first}.setAttribute('data-folded', '');`);
    const differences = done.map((mark, i) => markDifference(mark, plain[i]!));
    assert.ok(
      differences.every((d) => d < 0.25),
      `marks of steps 2-4 differ by ${differences.join(', ')}:\n` +
        done.map((mark, i) => `${mark.join('\n')}\n\n${plain[i]!.join('\n')}`).join('\n\n'),
    );
    // Three different numbers, each readable.
    assert.ok(done.every((a, i) => done.slice(i + 1).every((b) => markDifference(a, b) >= 0.25)));
  });

  it('opens, places stamps on two pages, signs with a time stamp and saves the signed copy', async () => {
    const input = join(home.documents, 'contract.pdf');
    writeFileSync(input, ghostscriptPdf(2));
    await openThroughDialog(program, 'open-empty', input);
    await waitForTitle('contract.pdf — Zarto PDF');
    await placeStamps(program, [0, 1]);
    await until(program, (p) => p.placeSummary === 'Signature on pages 1–2' && !p.signDisabled, 'two stamps');
    const panel = await signAndSave(program, 'contract-signed.pdf');
    assert.equal(panel.signed, 'Signed by Test Signer and saved as “contract-signed.pdf”.');
    assert.deepEqual(panel.steps, ['done+', 'done+', 'done+', 'done']);
    await waitForTitle('contract-signed.pdf — Zarto PDF');
    // The signed copy is shown, read-only.
    await until(
      program,
      (p) => p.sheets.length === 2 && p.sheets.every((s) => !s.placeable),
      'the signed copy, read-only',
    );

    const saved = new Uint8Array(readFileSync(join(home.documents, 'contract-signed.pdf')));
    assert.deepEqual(pdfsigVerdicts(saved), [[true, true]]);
    qpdfCheck(saved);
    verifyTimestamp(saved, 0);
    await waitFor(() => site.events.some((e) => e.event === 'signed'), { what: 'the usage event "signed"' });
    // "Open" hands the saved copy to the desktop's application for PDFs, "Show in folder"
    // asks the file manager to show exactly that file.
    const savedPath = join(home.documents, 'contract-signed.pdf');
    await program.click('open-signed');
    await waitFor(() => opener.opened().includes(savedPath), { what: 'the saved copy opened' });
    assert.equal(
      await program.page.exec(`return document.getElementById('reveal-signed').textContent`),
      'Show in folder',
    );
    await program.click('reveal-signed');
    await waitFor(() => fileManager.lines.some((l) => l.startsWith('ShowItems ')), {
      what: 'the file manager asked to show',
    });
    assert.deepEqual(
      fileManager.lines.filter((l) => l !== 'ready'),
      [`ShowItems ${pathToFileURL(savedPath).href}`],
    );
  });

  it('signs an already-signed PDF with one update per stamp, the earlier signature still valid', async () => {
    const input = join(home.documents, 'signed-once.pdf');
    copyFileSync(join(home.documents, 'contract-signed.pdf'), input);
    await openThroughDialog(program, 'open-again', input);
    await placeStamps(program, [0, 1]);
    await until(program, (p) => p.hint.startsWith('This PDF is already signed'), 'the hint for signing page by page');
    await signAndSave(program, 'signed-once-signed.pdf');
    const once = readFileSync(input);
    const twice = new Uint8Array(readFileSync(join(home.documents, 'signed-once-signed.pdf')));
    assert.deepEqual(Buffer.from(twice.subarray(0, once.length)), once);
    assert.deepEqual(pdfsigVerdicts(twice), [
      [true, false],
      [true, false],
      [true, true],
    ]);
    qpdfCheck(twice);
    verifyTimestamp(twice, 2);
  });

  it('offers signing without a time stamp when the time-stamp server fails', async () => {
    const input = join(home.documents, 'no-stamp.pdf');
    writeFileSync(input, ghostscriptPdf(2));
    await openThroughDialog(program, 'open-again', input);
    await placeStamps(program, [0]);
    tsa.failing = true;
    try {
      await program.click('sign');
      const failed = await until(program, (p) => p.bannerActions.length === 1, 'the time-stamp banner');
      assert.match(
        failed.banner!,
        /^Could not add the time stamp, which proves when you signed even after your certificate expires: /,
      );
      assert.deepEqual(failed.bannerActions, ['Sign without a time stamp']);
      await waitFor(() => site.events.some((e) => e.event === 'timestamp-failed'), {
        what: 'the usage event "timestamp-failed"',
      });
      const buttonAt = await program.page
        .exec(`const r = document.querySelector('#banner button').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
      await signAndSave(program, 'no-stamp-signed.pdf', () => program.clickPoint(buttonAt.x, buttonAt.y));
    } finally {
      tsa.failing = false;
    }
    const saved = new Uint8Array(readFileSync(join(home.documents, 'no-stamp-signed.pdf')));
    assert.deepEqual(pdfsigVerdicts(saved), [[true, true]]);
    assert.equal(signerParts(containerOf(writtenSignatures(saved)[0])).token, undefined);
  });

  it('changes nothing when the open dialog or the save dialog is cancelled', async () => {
    const before = await program.panel();
    await cancelDialog(await dialogOf(() => program.click('open-again')));
    const after = await program.panel();
    assert.deepEqual({ ...after, sheets: after.sheets.length }, { ...before, sheets: before.sheets.length });

    const input = join(home.documents, 'cancelled.pdf');
    writeFileSync(input, ghostscriptPdf(2));
    await openThroughDialog(program, 'open-again', input);
    await placeStamps(program, [1]);
    await until(program, (p) => !p.signDisabled, 'Sign enabled');
    await cancelDialog(await dialogOf(() => program.click('sign')));
    const ready = await until(program, (p) => !p.signDisabled, 'the panel ready to sign again');
    assert.equal(ready.signed, null);
    assert.equal(ready.placeSummary, 'Signature on page 2');
    assert.equal(existsSync(join(home.documents, 'cancelled-signed.pdf')), false);
    assert.ok(windowTitles().includes('cancelled.pdf — Zarto PDF'));
  });

  it('signs a PDF whose name takes 250 bytes and saves it under a proposed name that fits', async () => {
    const stem = 'A very long contract name that goes on and on '.repeat(6).slice(0, 246);
    const input = join(home.documents, `${stem}.pdf`);
    assert.equal(Buffer.byteLength(`${stem}.pdf`), 250);
    writeFileSync(input, ghostscriptPdf(1));
    const open = await dialogOf(() => program.click('open-again'));
    assert.equal(open.name, 'Open PDF');
    await choosePath(open, input);
    await until(
      program,
      (p) => p.documentName === `${stem}.pdf` && p.sheets.length === 1 && p.sheets[0].placeable,
      'the document',
    );
    await placeStamps(program, [0]);
    await until(program, (p) => !p.signDisabled, 'Sign enabled');
    // The stem gives way to the suffix: 244 + "-signed.pdf" fill the 255 bytes of a file name.
    const savedName = `${stem.slice(0, 244)}-signed.pdf`;
    const save = await dialogOf(() => program.click('sign'));
    assert.equal(save.name, 'Save the signed PDF');
    await acceptProposal(save);
    await until(program, (p) => p.signedName === savedName, 'the signed state');
    assert.deepEqual(pdfsigVerdicts(new Uint8Array(readFileSync(join(home.documents, savedName)))), [[true, true]]);

    // Each place that shows the name takes at most three lines; its tooltip holds it whole.
    const shown = await program.page.exec(`return ['document-summary', 'signed'].map((id) => {
      const e = document.getElementById(id);
      const style = getComputedStyle(e);
      const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.4;
      return { id, lines: Math.round(e.getBoundingClientRect().height / line), title: e.title };
    });`);
    assert.deepEqual(shown, [
      { id: 'document-summary', lines: 3, title: `${stem}.pdf` },
      { id: 'signed', lines: 3, title: `Signed by Test Signer and saved as “${savedName}”.` },
    ]);
  });
});

describe('a certificate database whose only identity has expired', () => {
  let program: Program;
  let expiredHome: TestHome;
  before(async () => {
    expiredHome = testHome(['expired_chain.p12']);
    program = await startProgram({ ...englishEnv, HOME: expiredHome.home });
  });
  after(async () => {
    await program?.close();
    expiredHome?.remove();
  });

  it('shows the certificate, why it cannot sign and how to get one, and never enables Sign', async () => {
    const panel = await until(program, (p) => p.banner !== null, 'the banner');
    assert.deepEqual(panel.options, [{ text: 'Test Expired Signer (expired)', disabled: true, selected: true }]);
    assert.equal(
      panel.banner,
      'There are no certificates for signing documents on this computer (1 cannot sign documents).',
    );
    assert.deepEqual(panel.bannerActions, ['How to install one']);
    assert.equal(panel.hint, 'Import your certificate into Firefox or Chrome and open the app again.');
    assert.deepEqual(panel.steps, ['current', 'waiting', 'waiting', 'waiting']);
    const certificate = await program.page.exec(`const byId = (id) => document.getElementById(id);
      return { line: byId('certificate-info').hidden ? null : byId('certificate-info').textContent,
        colour: getComputedStyle(byId('certificate-info')).color,
        details: [...byId('certificate-details').children].map((e) => e.textContent),
        guide: !byId('install-guide').hidden, preview: !byId('preview').hidden };`);
    assert.match(certificate.line, /^.+ · expired on \d\d\/\d\d\/\d{4}$/);
    assert.equal(certificate.colour, 'rgb(209, 36, 47)');
    assert.deepEqual(
      certificate.details.filter((_: string, i: number) => i % 2 === 0),
      ['Holder', 'Issued by', 'Valid from', 'Expired on'],
    );
    assert.equal(certificate.details[1], 'Test Expired Signer');
    assert.deepEqual([certificate.guide, certificate.preview], [true, false]);
    await waitFor(() => site.events.some((e) => e.event === 'no-certificate'), {
      what: 'the usage event "no-certificate"',
    });

    // A document and a stamp change none of it: Sign stays disabled and the banner stays.
    const input = join(expiredHome.documents, 'contract.pdf');
    writeFileSync(input, ghostscriptPdf(1));
    await openThroughDialog(program, 'open-empty', input);
    await placeStamps(program, [0]);
    const placed = await until(program, (p) => p.placeSummary === 'Signature on page 1', 'the stamp');
    assert.equal(placed.signDisabled, true);
    assert.equal(placed.banner, panel.banner);
    assert.equal(placed.hint, panel.hint);
  });
});

describe('a drop without a PDF', () => {
  let program: Program;
  before(async () => {
    program = await startProgram(englishEnv);
  });
  after(() => program?.close());

  it('is refused with a message, and nothing opens', async () => {
    await until(program, (p) => p.steps[0] !== '', 'the identities');
    const text = join(home.documents, 'notes.txt');
    writeFileSync(text, 'not a PDF');
    // Another program's window at the screen's top left offers the file to a real X drag.
    const source = spawn(process.env.DRAG_SOURCE!, [text], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const lines: string[] = [];
      createInterface({ input: source.stdout! }).on('line', (line) => lines.push(line));
      await waitFor(() => lines.includes('ready'), { what: 'the drag source' });
      await dragOntoPane(program);
      const panel = await until(program, (p) => p.banner !== null, 'the banner');
      assert.equal(panel.banner, 'Only PDF files can be opened.');
      assert.equal(panel.documentName, '');
      assert.deepEqual(panel.sheets, []);
    } finally {
      source.kill();
    }
  });
});

describe('a certificate database that cannot be read', () => {
  let program: Program;
  let broken: string;
  before(async () => {
    broken = mkdtempSync(join(tmpdir(), 'zarto-broken-home-'));
    mkdirSync(join(broken, '.pki', 'nssdb'), { recursive: true });
    writeFileSync(join(broken, '.pki', 'nssdb', 'cert9.db'), 'not a database');
    writeFileSync(join(broken, '.pki', 'nssdb', 'key4.db'), 'not a database');
    program = await startProgram({ ...englishEnv, HOME: broken });
  });
  after(async () => {
    await program?.close();
    rmSync(broken, { recursive: true, force: true });
  });

  it('says so in the banner, the certificate select and the hint', async () => {
    const panel = await until(program, (p) => p.banner !== null, 'the banner');
    assert.match(panel.banner!, /^Could not read the certificates: ./);
    assert.deepEqual(panel.options, [{ text: panel.banner, disabled: true, selected: true }]);
    assert.equal(panel.hint, panel.banner);
  });
});

describe('signing a PDF in Spanish', () => {
  let program: Program;
  before(async () => {
    program = await startProgram(spanishEnv);
  });
  after(() => program?.close());

  it('proposes the Spanish suffix', async () => {
    const input = join(home.documents, 'contrato.pdf');
    writeFileSync(input, ghostscriptPdf(2));
    await until(program, (p) => p.steps[0] === 'done+', 'the identities');
    await openThroughDialog(program, 'open-empty', input);
    await placeStamps(program, [0]);
    await until(program, (p) => !p.signDisabled, 'Firmar enabled');
    const panel = await signAndSave(program, 'contrato-firmado.pdf');
    assert.equal(panel.signed, 'Firmado por Test Signer y guardado como «contrato-firmado.pdf».');
    assert.deepEqual(pdfsigVerdicts(new Uint8Array(readFileSync(join(home.documents, 'contrato-firmado.pdf')))), [
      [true, true],
    ]);
  });
});

describe('a newer version on the website', () => {
  let program: Program;
  before(async () => {
    site.latest = '9.9.9';
    program = await startProgram(englishEnv);
  });
  after(async () => {
    site.latest = buildVersion;
    await program?.close();
  });

  it('is announced in the update dialog', async () => {
    const dialog = await waitFor(
      () =>
        program.page.exec(`const d = document.getElementById('update');
      return d.open && document.getElementById('update-text').textContent;`),
      { what: 'the update dialog' },
    );
    assert.equal(dialog, `Zarto PDF 9.9.9 is available at ${buildWebsiteHost}. You have version ${buildVersion}.`);
    await program.click('update-later');
    await waitFor(async () => !(await program.page.exec(`return document.getElementById('update').open`)), {
      what: 'the dialog to close',
    });
  });
});

/** Page 1 turned by 90°, page 2 with a crop box inside its media box; text on both. */
async function turnedAndCroppedPdf(): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const turned = pdf.addPage([595, 842]);
  turned.setRotation(degrees(90));
  turned.drawText('A turned page', { x: 60, y: 700, size: 18, font });
  const cropped = pdf.addPage([612, 792]);
  cropped.setCropBox(50, 60, 500, 650);
  cropped.drawText('A cropped page', { x: 100, y: 600, size: 18, font });
  return pdf.save();
}

/** Once the identities are listed, opens `pdf` saved as `name` in a program that has no document; returns it. */
async function openMade(program: Program, name: string, pdf: Uint8Array): Promise<Uint8Array> {
  await until(program, (p) => p.steps[0] !== '', 'the identities');
  writeFileSync(join(home.documents, name), pdf);
  await openThroughDialog(program, 'open-empty', join(home.documents, name));
  return pdf;
}

/** Every page rendered by pdftoppm as a viewer shows it: turned, cut to its crop box. */
function shownPages(pdf: Uint8Array, dpi: number, count = 2): GreyPage[] {
  const file = join(home.documents, 'render.pdf');
  writeFileSync(file, pdf);
  return Array.from({ length: count }, (_, i) => i + 1).map((page) =>
    parsePgm(
      execFileSync('pdftoppm', ['-cropbox', '-r', String(dpi), '-gray', '-f', String(page), '-l', String(page), file], {
        maxBuffer: 1 << 28,
      }),
      dpi / 72,
    ),
  );
}

/** The box of the pixels that differ between two renders of a page, as fractions of the page. */
function changedBox(before: GreyPage, after: GreyPage): number[] {
  let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
  for (let y = 0; y < after.height; y++) {
    for (let x = 0; x < after.width; x++) {
      if (Math.abs(before.at(x, y) - after.at(x, y)) > 40) {
        left = Math.min(left, x);
        right = Math.max(right, x + 1);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y + 1);
      }
    }
  }
  return [left / after.width, top / after.height, right / after.width, bottom / after.height];
}

describe('what the user placed is what is signed', () => {
  let program: Program;
  before(async () => {
    program = await startProgram(englishEnv);
  });
  after(() => program?.close());

  it('puts stamps on a turned page and on a cropped page where the view showed them, upright', async () => {
    const original = await openMade(program, 'turned.pdf', await turnedAndCroppedPdf());
    await placeStamps(program, [0, 1]);
    await until(program, (p) => p.placeSummary === 'Signature on pages 1–2', 'two stamps');
    // Each stamp box as fractions of its page sheet, as the user saw it.
    const shown: number[][] = await program.page
      .exec(`return [...document.querySelectorAll('#pages .page')].map((sheet) => {
      const s = sheet.getBoundingClientRect(); const b = sheet.querySelector('.signature-box').getBoundingClientRect();
      return [(b.left - s.left) / s.width, (b.top - s.top) / s.height, (b.right - s.left) / s.width, (b.bottom - s.top) / s.height];
    });`);
    await signAndSave(program, 'turned-signed.pdf');
    const signed = new Uint8Array(readFileSync(join(home.documents, 'turned-signed.pdf')));
    assert.deepEqual(pdfsigVerdicts(signed), [[true, true]]);

    // Rendered as any viewer shows the pages: turned, and cut to the crop box.
    const dpi = 288;
    const [before, after] = [shownPages(original, dpi), shownPages(signed, dpi)];
    for (const index of [0, 1]) {
      const found = changedBox(before[index], after[index]);
      const pointsWide = after[index].width / (dpi / 72);
      const pointsHigh = after[index].height / (dpi / 72);
      const size = [pointsWide, pointsHigh, pointsWide, pointsHigh];
      found.forEach((f, i) =>
        assert.ok(
          Math.abs(f - shown[index][i]) * size[i] <= 1,
          `page ${index + 1}: ${found} vs ${shown[index]} (fractions)`,
        ),
      );
      // The signer's name reads left to right on the page as shown: its words are wider than high.
      const words = execFileSync('pdftotext', ['-f', String(index + 1), '-l', String(index + 1), '-bbox', '-', '-'], {
        input: signed,
        encoding: 'utf8',
      });
      const signer = [
        ...words.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Signer<\/word>/g),
      ];
      assert.ok(signer.length > 0, `the stamp's text on page ${index + 1}`);
      for (const [, x0, y0, x1, y1] of signer)
        assert.ok(Number(x1) - Number(x0) > Number(y1) - Number(y0), `upright on page ${index + 1}`);
    }
  });
});

/**
 * A4 pages under /Rotate 0, 90, 180 and 270, a Letter page whose crop box lies inside its
 * media box, and an A4 page with such a crop box turned by 90°; text on each.
 */
async function rotationsPdf(): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const pages: [number[], number, number[] | null][] = [
    [[595, 842], 0, null],
    [[595, 842], 90, null],
    [[595, 842], 180, null],
    [[595, 842], 270, null],
    // x, y, width and height
    [[612, 792], 0, [50, 60, 450, 590]],
    [[595, 842], 90, [40, 30, 520, 770]],
  ];
  pages.forEach(([size, rotation, crop], i) => {
    const page = pdf.addPage(size as [number, number]);
    page.setRotation(degrees(rotation));
    if (crop) page.setCropBox(crop[0]!, crop[1]!, crop[2]!, crop[3]!);
    page.drawText(`Page ${i + 1}`, { x: 120, y: 500, size: 18, font });
  });
  return pdf.save();
}

/** Mean darkness (0 white, 1 black) of each cell of a columns × rows grid. */
type Grid = number[];

function gridOf(
  columns: number,
  rows: number,
  width: number,
  height: number,
  darkness: (x: number, y: number) => number,
): Grid {
  const cells: Grid = [];
  for (let row = 0; row < rows; row++) {
    for (let column = 0; column < columns; column++) {
      const [x0, x1] = [Math.floor((column * width) / columns), Math.floor(((column + 1) * width) / columns)];
      const [y0, y1] = [Math.floor((row * height) / rows), Math.floor(((row + 1) * height) / rows)];
      let sum = 0;
      for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) sum += darkness(x, y);
      cells.push(sum / Math.max(1, (x1 - x0) * (y1 - y0)));
    }
  }
  return cells;
}

function correlation(a: Grid, b: Grid): number {
  const mean = (g: Grid) => g.reduce((s, v) => s + v, 0) / g.length;
  const [ma, mb] = [mean(a), mean(b)];
  let [ab, aa, bb] = [0, 0, 0];
  a.forEach((v, i) => {
    ab += (v - ma) * (b[i]! - mb);
    aa += (v - ma) ** 2;
    bb += (b[i]! - mb) ** 2;
  });
  return ab / Math.sqrt(aa * bb);
}

/** The grid's shape for a box: more cells along its long side. */
const gridShape = (wide: boolean): [number, number] => (wide ? [12, 4] : [4, 12]);

describe('stamps on turned and cropped pages', () => {
  let program: Program;
  before(async () => {
    program = await startProgram(englishEnv);
  });
  after(() => program?.close());

  /** Each page's sheet and stamp box in client pixels, the scale, and the stamp's picture as a grid. */
  const view = () =>
    program.page.exec(
      `const [shape] = arguments;
      return [...document.querySelectorAll('#pages .page')].map((sheet) => {
        const s = sheet.getBoundingClientRect();
        const box = sheet.querySelector('.signature-box');
        if (!box) return { sheet: [s.left, s.top, s.width, s.height], box: null };
        const b = box.getBoundingClientRect();
        const canvas = box.querySelector('canvas');
        // Pictures are drawn only near the visible area.
        if (canvas.width === 0) return { sheet: [s.left, s.top, s.width, s.height], box: [b.left, b.top, b.width, b.height], cells: null };
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        const [columns, rows] = b.width > b.height ? shape[0] : shape[1];
        const cells = [];
        for (let row = 0; row < rows; row++) {
          for (let column = 0; column < columns; column++) {
            const [x0, x1] = [Math.floor(column * canvas.width / columns), Math.floor((column + 1) * canvas.width / columns)];
            const [y0, y1] = [Math.floor(row * canvas.height / rows), Math.floor((row + 1) * canvas.height / rows)];
            let sum = 0;
            for (let y = y0; y < y1; y++) {
              for (let x = x0; x < x1; x++) {
                const i = (y * canvas.width + x) * 4;
                const grey = 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
                sum += (data[i + 3] / 255) * (1 - grey / 255);
              }
            }
            cells.push(sum / Math.max(1, (x1 - x0) * (y1 - y0)));
          }
        }
        return { sheet: [s.left, s.top, s.width, s.height], box: [b.left, b.top, b.width, b.height], cells };
      });`,
      [gridShape(true), gridShape(false)],
    ) as Promise<{ sheet: number[]; box: number[] | null; cells: Grid | null }[]>;

  /** Scrolls page `index` into view and waits until the frames after it are drawn. */
  const showPage = async (index: number) => {
    await program.page.exec(
      `document.querySelectorAll('#pages .page')[arguments[0]].scrollIntoView({ block: 'center' })`,
      index,
    );
    await program.page.execAsync(`const done = arguments[0];
      requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  };
  /** The centre of a control of page `index`'s stamp ("turn", "all", "remove", or the handle "stamp-resize"), scrolled into view. */
  const buttonOf = async (index: number, button: string) => {
    await showPage(index);
    return program.page.exec(
      `const b = document.querySelectorAll('#pages .page')[arguments[0]].querySelector('.signature-box .' + arguments[1])
      .getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];`,
      index,
      button,
    ) as Promise<[number, number]>;
  };
  const reports = () => program.page.exec(`return document.getElementById('place-summary').textContent`);

  it('places, turns and copies stamps as seen, and signs what the view showed', async () => {
    const original = await openMade(program, 'rotations.pdf', await rotationsPdf());
    // The pages' size as seen, in points: crop box, turned by a quarter where the page is.
    const seen = [
      [595, 842],
      [842, 595],
      [595, 842],
      [842, 595],
      [450, 590],
      [770, 520],
    ];
    const scaleOf = (v: { sheet: number[] }, i: number) => v.sheet[2]! / seen[i]![0]!;
    const near = (a: number, b: number, what: string) => assert.ok(Math.abs(a - b) <= 1.5, `${what}: ${a} vs ${b}`);

    // A click on each page gives a 220 × 66 box on screen at that page's zoom.
    for (let index = 0; index < seen.length; index++) {
      await placeStamps(program, [index]);
      const v = (
        await waitFor(
          async () => {
            const now = await view();
            return now[index]!.box && now;
          },
          { what: `the stamp on page ${index + 1}` },
        )
      )[index]!;
      const scale = scaleOf(v, index);
      near(v.box![2]!, 220 * scale, `page ${index + 1} box width`);
      near(v.box![3]!, 66 * scale, `page ${index + 1} box height`);
    }
    await waitFor(async () => (await reports()) === 'Signature on pages 1–6', { what: 'six stamps' });

    // Dragged with the pointer as seen: the corner handle of the box on the page turned by
    // 180° keeps the box's top and left edges on screen and moves the others; a short drag on
    // the cropped page turned by 90° outlines a box of the smallest size, 80 × 24 on screen.
    const drag = (from: number[], to: number[]) =>
      program.page.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: Math.round(from[0]!), y: Math.round(from[1]!), origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            ...[0.5, 1].map((f) => ({
              type: 'pointerMove',
              x: Math.round(from[0]! + (to[0]! - from[0]!) * f),
              y: Math.round(from[1]! + (to[1]! - from[1]!) * f),
              origin: 'viewport',
            })),
            { type: 'pointerUp', button: 0 },
          ],
        },
      ]);
    const corner = await buttonOf(2, 'stamp-resize');
    const start = (await view())[2]!.box!;
    await drag(corner, [corner[0] + 60, corner[1] + 30]);
    const resized = (
      await waitFor(
        async () => {
          const now = await view();
          return Math.abs(now[2]!.box![2]! - start[2]!) > 1 && now;
        },
        { what: 'the resized box' },
      )
    )[2]!.box!;
    [
      [resized[0]!, start[0]!],
      [resized[1]!, start[1]!],
      [resized[2]!, start[2]! + 60],
      [resized[3]!, start[3]! + 30],
    ].forEach(([a, b], i) => near(a!, b!, `resized box, side ${i}`));
    await showPage(5);
    const cropped = (await view())[5]!;
    const from = [cropped.sheet[0]! + cropped.sheet[2]! * 0.7, cropped.sheet[1]! + cropped.sheet[3]! * 0.8];
    await drag(from, [from[0]! + 12, from[1]! + 4]);
    const outlined = (
      await waitFor(
        async () => {
          const now = await view();
          return Math.abs(now[5]!.box![2]! - cropped.box![2]!) > 1 && now;
        },
        { what: 'the outlined box' },
      )
    )[5]!;
    near(outlined.box![2]!, 80 * scaleOf(outlined, 5), 'smallest box width');
    near(outlined.box![3]!, 24 * scaleOf(outlined, 5), 'smallest box height');

    // "All pages" from the turned page: every page gets the same shape at the same place from
    // its lower-left corner as seen.
    await program.clickPoint(...(await buttonOf(1, 'all')));
    await waitFor(
      async () => {
        const v = await view();
        const source = v[1]!;
        const s = scaleOf(source, 1);
        const from = [
          (source.box![0]! - source.sheet[0]!) / s,
          (source.sheet[1]! + source.sheet[3]! - source.box![1]! - source.box![3]!) / s,
        ];
        return v.every((page, i) => {
          if (!page.box) return false;
          const k = scaleOf(page, i);
          const at = [
            (page.box![0]! - page.sheet[0]!) / k,
            (page.sheet[1]! + page.sheet[3]! - page.box![1]! - page.box![3]!) / k,
          ];
          const fits = [Math.min(from[0]!, seen[i]![0]! - 220), Math.min(from[1]!, seen[i]![1]! - 66)];
          return (
            Math.abs(page.box![2]! / k - 220) < 1 &&
            Math.abs(page.box![3]! / k - 66) < 1 &&
            Math.abs(at[0]! - fits[0]!) < 1 &&
            Math.abs(at[1]! - fits[1]!) < 1
          );
        });
      },
      { what: 'the copies at the same place as seen' },
    );

    // Turning on the page turned by 270° stands the box up on screen, about its centre.
    const before = (await view())[3]!;
    await program.clickPoint(...(await buttonOf(3, 'turn')));
    const turned = (
      await waitFor(
        async () => {
          const now = await view();
          return now[3]!.box![3]! > now[3]!.box![2]! && now;
        },
        { what: 'the turned box' },
      )
    )[3]!;
    const k = scaleOf(turned, 3);
    near(turned.box![2]!, 66 * k, 'turned box width');
    near(turned.box![3]!, 220 * k, 'turned box height');
    near(
      turned.box![1]! + turned.box![3]! / 2 - turned.sheet[1]!,
      before.box![1]! + before.box![3]! / 2 - before.sheet[1]!,
      'turned about its centre',
    );

    // What the user sees before signing: each box as fractions of its sheet, and its picture.
    const shown = [];
    for (let index = 0; index < seen.length; index++) {
      await showPage(index);
      const v = (await view())[index]!;
      assert.ok(v.cells, `the picture of page ${index + 1}'s stamp is drawn`);
      const [sx, sy, sw, sh] = v.sheet as [number, number, number, number];
      const [bx, by, bw, bh] = v.box! as [number, number, number, number];
      shown.push({
        box: [(bx - sx) / sw, (by - sy) / sh, (bx + bw - sx) / sw, (by + bh - sy) / sh],
        cells: v.cells!,
        wide: bw > bh,
      });
    }
    await signAndSave(program, 'rotations-signed.pdf');
    const signed = new Uint8Array(readFileSync(join(home.documents, 'rotations-signed.pdf')));
    assert.deepEqual(pdfsigVerdicts(signed), [[true, true]]);
    qpdfCheck(signed);

    const dpi = 144;
    const [plain, rendered] = [shownPages(original, dpi, seen.length), shownPages(signed, dpi, seen.length)];
    const words = (index: number) =>
      [
        ...execFileSync('pdftotext', ['-f', String(index + 1), '-l', String(index + 1), '-bbox', '-', '-'], {
          input: signed,
          encoding: 'utf8',
        }).matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Signer<\/word>/g),
      ].map(([, x0, y0, x1, y1]) => [Number(x1) - Number(x0), Number(y1) - Number(y0)]);
    const upright = words(0);
    const pictures: Grid[] = [];
    for (let index = 0; index < seen.length; index++) {
      const page = rendered[index]!;
      // The stamp's ink lies where the view showed its box, to a point.
      const found = changedBox(plain[index]!, page);
      const size = [page.width, page.height, page.width, page.height].map((n) => n / page.scale);
      found.forEach((f, i) =>
        assert.ok(
          Math.abs(f - shown[index]!.box[i]!) * size[i]! <= 1,
          `page ${index + 1}: ink at ${found} vs the box at ${shown[index]!.box} (fractions)`,
        ),
      );
      // And shows what the view drew in it.
      const [l, t, r, b] = shown[index]!.box.map((f, i) => Math.round(f * (i % 2 ? page.height : page.width)));
      const picture = gridOf(
        ...gridShape(shown[index]!.wide),
        r! - l!,
        b! - t!,
        (x, y) => 1 - page.at(l! + x, t! + y) / 255,
      );
      pictures.push(picture);
      const likeness = correlation(picture, shown[index]!.cells);
      assert.ok(likeness > 0.9, `page ${index + 1}: the signed stamp is like the view's by ${likeness.toFixed(3)}`);
      // Its text is as large as on the unturned page (the name in both columns), and reads
      // as it does on screen: along the stamp.
      const found2 = words(index);
      assert.equal(found2.length, upright.length, `the stamp's name on page ${index + 1}`);
      const across = found2
        .map(([w, h]) => {
          const [along, side] = index === 3 ? [h!, w!] : [w!, h!];
          assert.ok(along > side, `page ${index + 1}: the name runs along the stamp`);
          return side;
        })
        .sort((a, b) => a - b);
      const heights = upright.map(([, h]) => h!).sort((a, b) => a - b);
      across.forEach((h, i) => near(h, heights[i]!, `page ${index + 1}: the name's height`));
    }
    // Every upright stamp looks like the one on the unturned page.
    for (const index of [1, 2, 4, 5]) {
      const likeness = correlation(pictures[index]!, pictures[0]!);
      assert.ok(likeness > 0.95, `page ${index + 1}'s stamp is like page 1's by ${likeness.toFixed(3)}`);
    }
  });
});
