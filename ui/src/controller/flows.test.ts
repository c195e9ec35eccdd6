// The document flows over the real signing core, a real software key of the test PKI and a
// local RFC 3161 server; the native file commands are played by files in a temporary folder
// with the native side's rules (a pick or drop is read once; the open file and the saved copy
// change only when the page accepts a document), and the view records what it was shown.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeEach, describe, it } from 'node:test';
import { loadForViewing, signPdf, type Stamp } from '../core/sign_pdf.ts';
import { openPdf } from '../signing/open_pdf.ts';
import { FREE_HEAD, basicBuilder, classicPdf } from '../core/testdata/pdf_fixtures.ts';
import { pdfsigVerdicts } from '../core/testdata/pdf_tools.ts';
import { softwareSigner } from '../core/testdata/signing.ts';
import { httpTransport, pkiAndTsaForTests } from '../core/testdata/tsa_server.ts';
import { uiText, useLanguage } from '../texts.ts';
import type { DocumentFiles } from './document_files.ts';
import type { BannerAction } from './banner.ts';
import { type FlowPorts, type Flows, createFlows } from './flows.ts';
import { readIdentities } from './identity_reading.ts';
import { type PageState, newPageState } from './page_state.ts';
import { fencePdfLib } from '../core/pdf_lib_fence/fence.ts';

fencePdfLib();

const fixture = pkiAndTsaForTests();
let folder: string;

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), 'zarto-flows-'));
  return () => rmSync(folder, { recursive: true, force: true });
});

/** The native file state over real files. `saveAs` answers the save dialog (null: cancel). */
function folderFiles(saveAs: () => string | null) {
  const native = {
    picked: null as string | null,
    read: null as string | null,
    opened: null as string | null,
    saved: null as string | null,
  };
  const log: string[] = [];
  const files: DocumentFiles = {
    pickPdf: async () => native.picked,
    readPdf: async (announced) => {
      const path = native.picked;
      native.picked = null;
      if (path === null) throw 'no PDF was picked or dropped to read';
      if (path !== announced) {
        native.picked = path;
        throw `reading ${announced} failed: another PDF was picked or dropped since`;
      }
      log.push(`read ${path}`);
      native.read = path;
      return new Uint8Array(readFileSync(path));
    },
    acceptPdf: async (path) => {
      if (path !== native.read) throw `${path} is not the PDF last read`;
      log.push(`accept ${path}`);
      native.opened = path;
      native.saved = null;
    },
    savePdf: async (pdf, suffix) => {
      assert.ok(native.opened !== null, 'no PDF is open');
      const path = saveAs();
      if (path === null) return null;
      writeFileSync(path, pdf);
      log.push(`save ${path} ${suffix}`);
      native.saved = path;
      return path;
    },
    openFile: async () => undefined,
    revealFile: async () => undefined,
  };
  return { native, files, log };
}

interface Harness {
  state: PageState;
  flows: Flows;
  native: ReturnType<typeof folderFiles>['native'];
  log: string[];
  titles: string[];
  banners: { message: string; actions: BannerAction[] }[];
  events: string[];
  shown: { bytes: Uint8Array; editable: boolean }[];
  locked: boolean[];
  /** Drop or pick a file: it becomes the native side's picked file. */
  choose(name: string, bytes: Uint8Array): string;
}

async function harness(
  options: {
    saveAs?: () => string | null;
    timestamp?: (request: Uint8Array) => Promise<Uint8Array>;
    setTitle?: (title: string) => Promise<void>;
    openView?: (bytes: Uint8Array) => Promise<void>;
    onSign?: (h: Harness) => void;
  } = {},
): Promise<Harness> {
  const signer = await softwareSigner(fixture.pki.signer, [fixture.pki.intermediate.der]);
  const { identities } = readIdentities([
    [Array.from(fixture.pki.signer.der), Array.from(fixture.pki.intermediate.der)],
  ]);
  const state = { ...newPageState(), identities };
  const { native, files, log } = folderFiles(options.saveAs ?? (() => join(folder, 'out-signed.pdf')));
  const h = { state, native, log, titles: [], banners: [], events: [], shown: [], locked: [] } as unknown as Harness;
  const ports: FlowPorts = {
    files,
    signAttributes: async (certificate, attributes) => {
      assert.deepEqual(certificate, Array.from(fixture.pki.signer.der));
      options.onSign?.(h);
      return signer.sign(attributes);
    },
    timestamp: options.timestamp ?? httpTransport(fixture.tsa.url),
    setTitle: async (title) => {
      h.titles.push(title);
      await options.setTitle?.(title);
    },
    core: { open: openPdf, signPdf },
    view: {
      open: async (bytes, onStamps) => {
        await options.openView?.(bytes);
        h.shown.push({ bytes, editable: onStamps !== null });
      },
      close: async () => undefined,
      lockStamps: (locked) => h.locked.push(locked),
      showEmpty: () => undefined,
      scrollToTop: () => undefined,
    },
    panel: {
      refresh: () => undefined,
      showBanner: (message, actions = []) => h.banners.push({ message, actions }),
      hideBanner: () => undefined,
      usableIdentity: () => state.identities[0] ?? null,
    },
    track: (event) => h.events.push(event),
    now: () => new Date(),
  };
  h.flows = createFlows(state, ports);
  h.choose = (name, bytes) => {
    const path = join(folder, name);
    writeFileSync(path, bytes);
    native.picked = path;
    return path;
  };
  return h;
}

const stampOn = (pageIndex: number): Stamp => ({ pageIndex, rect: [300, 40, 520, 96] });
const rejectionOf = (promise: Promise<unknown>) =>
  promise.then(
    () => assert.fail('expected a failure'),
    (e: unknown) => e,
  );

describe('document flows', () => {
  it('opens, signs with a time stamp, saves and shows the signed copy read-only', async () => {
    useLanguage('en');
    const h = await harness();
    await h.flows.pickPdf(); // the open dialog cancelled: nothing changes, no banner
    assert.deepEqual(h.banners, []);
    assert.equal(h.state.document?.name, undefined);
    h.choose('contract.pdf', classicPdf());
    await h.flows.pickPdf();
    assert.equal(h.state.document?.name, 'contract.pdf');
    assert.deepEqual(h.titles, ['contract.pdf — Zarto PDF']);
    h.flows.onStampsChange([stampOn(0)]);
    await h.flows.signDocument();
    const saved = join(folder, 'out-signed.pdf');
    assert.equal(h.state.signedPath, saved);
    assert.equal(h.state.busy, false);
    assert.deepEqual(h.events, ['signed']);
    assert.deepEqual(h.titles.at(-1), 'out-signed.pdf — Zarto PDF');
    assert.deepEqual(h.log.at(-1), `save ${saved} -signed`);
    const written = new Uint8Array(readFileSync(saved));
    assert.deepEqual(h.shown.at(-1), { bytes: written, editable: false });
    assert.deepEqual(pdfsigVerdicts(written), [[true, true]]);
    assert.deepEqual(h.locked, [true, false]);
    // The document record still names the opened file, so the first three steps stay done.
    assert.equal(h.state.document?.name, 'contract.pdf');
  });

  it('signs an already-signed PDF once per stamp, every earlier signature still valid', async () => {
    useLanguage('es');
    const first = await harness();
    first.choose('a.pdf', classicPdf());
    await first.flows.pickPdf();
    first.flows.onStampsChange([stampOn(0)]);
    await first.flows.signDocument();
    const once = new Uint8Array(readFileSync(join(folder, 'out-signed.pdf')));

    const h = await harness({ saveAs: () => join(folder, 'twice.pdf') });
    h.choose('a-firmado.pdf', once);
    await h.flows.onPdfDropped(h.native.picked);
    assert.equal(h.state.document?.signatures, 1);
    // Same page twice is not allowed; a one-page file gets two stamps only through two rounds.
    h.flows.onStampsChange([stampOn(0)]);
    await h.flows.signDocument();
    const twice = new Uint8Array(readFileSync(join(folder, 'twice.pdf')));
    assert.deepEqual(twice.subarray(0, once.length), once);
    assert.deepEqual(pdfsigVerdicts(twice), [
      [true, false],
      [true, true],
    ]);
    assert.ok(h.log.at(-1)?.endsWith(' -firmado'));
  });

  it('keeps the open document and the native open file when a file is refused', async () => {
    useLanguage('en');
    const h = await harness();
    const good = h.choose('good.pdf', classicPdf());
    await h.flows.pickPdf();
    h.flows.onStampsChange([stampOn(0)]);
    for (const [name, bytes] of [
      ['notes.pdf', new TextEncoder().encode('just text')],
      ['broken.pdf', classicPdf().subarray(0, 200)],
    ] as const) {
      h.choose(name, bytes);
      const error = await rejectionOf(h.flows.pickPdf());
      assert.equal(h.banners.at(-1)?.message, uiText('cannotOpenPdf')((error as Error).message));
      assert.equal(h.state.document?.name, 'good.pdf');
      assert.deepEqual(h.state.stamps, [stampOn(0)]);
      assert.equal(h.native.opened, good);
      assert.deepEqual(h.titles, ['good.pdf — Zarto PDF']);
      assert.equal(h.shown.length, 1);
    }
  });

  it('lets the latest of overlapping opens win everywhere', async () => {
    const pages = [classicPdf(), pdfWithText('second'), pdfWithText('third')];
    const release: (() => void)[] = [];
    const h = await harness({ openView: () => new Promise<void>((resolve) => release.push(resolve)) });
    h.choose('one.pdf', pages[0]);
    const first = h.flows.pickPdf();
    await waitUntil(() => release.length === 1);
    // Two drops while the first file is still being shown: only the later one opens next.
    h.choose('two.pdf', pages[1]);
    const second = h.flows.onPdfDropped(h.native.picked);
    const three = h.choose('three.pdf', pages[2]);
    const third = h.flows.onPdfDropped(three);
    release[0]();
    await waitUntil(() => release.length === 2);
    release[1]();
    await Promise.all([first, second, third]);
    assert.equal(h.state.document?.name, 'three.pdf');
    assert.deepEqual(h.state.document?.bytes, await loadForViewing(pages[2]));
    assert.deepEqual(h.shown.at(-1)?.bytes, h.state.document?.bytes);
    assert.equal(h.native.opened, three);
    assert.deepEqual(h.titles.at(-1), 'three.pdf — Zarto PDF');
    assert.deepEqual(
      h.log.filter((l) => l.startsWith('read')).map((l) => l.slice(l.lastIndexOf('/') + 1)),
      ['one.pdf', 'three.pdf'],
    );
  });

  it('reports a save that succeeded as saved even when showing it fails afterwards', async () => {
    useLanguage('en');
    let failTitles = false;
    const h = await harness({
      setTitle: async () => {
        if (failTitles) throw 'setting the window title failed: window main is gone';
      },
    });
    h.choose('contract.pdf', classicPdf());
    await h.flows.pickPdf();
    h.flows.onStampsChange([stampOn(0)]);
    failTitles = true;
    await rejectionOf(h.flows.signDocument());
    assert.equal(h.state.signedPath, join(folder, 'out-signed.pdf'));
    assert.deepEqual(h.events, ['signed']);
    assert.deepEqual(
      h.banners.map((b) => b.message),
      ['setting the window title failed: window main is gone'],
    );
  });

  it('offers signing without a time stamp after the time stamp failed', async () => {
    useLanguage('en');
    const h = await harness({ timestamp: httpTransport(`${fixture.tsa.url}/no_such_section`) });
    h.choose('contract.pdf', classicPdf());
    await h.flows.pickPdf();
    h.flows.onStampsChange([stampOn(0)]);
    const error = (await rejectionOf(h.flows.signDocument())) as Error;
    assert.equal(error.name, 'TimestampError');
    assert.deepEqual(h.events, ['timestamp-failed']);
    assert.equal(h.state.busy, false);
    assert.equal(h.state.signingTime, null);
    const banner = h.banners.at(-1)!;
    assert.equal(banner.message, uiText('cannotTimestamp')(error.message));
    assert.deepEqual(
      banner.actions.map((a) => a.label),
      ['Sign without a time stamp'],
    );
    await banner.actions[0].run();
    await waitUntil(() => h.state.signedPath !== null);
    assert.deepEqual(h.events, ['timestamp-failed', 'signed']);
    assert.deepEqual(pdfsigVerdicts(new Uint8Array(readFileSync(h.state.signedPath!))), [[true, true]]);
  });

  it('locks the stamps while signing and saving, and leaves everything ready after a cancelled save', async () => {
    useLanguage('en');
    let lockedWhileSigning: boolean | undefined;
    const h = await harness({ saveAs: () => null, onSign: (x) => (lockedWhileSigning = x.locked.at(-1)) });
    h.choose('contract.pdf', classicPdf());
    await h.flows.pickPdf();
    h.flows.onStampsChange([stampOn(0)]);
    await h.flows.signDocument();
    assert.equal(lockedWhileSigning, true);
    assert.deepEqual(h.locked, [true, false]);
    assert.deepEqual(
      {
        busy: h.state.busy,
        signedPath: h.state.signedPath,
        signingTime: h.state.signingTime,
        stamps: h.state.stamps,
        events: h.events,
        banners: h.banners,
      },
      { busy: false, signedPath: null, signingTime: null, stamps: [stampOn(0)], events: [], banners: [] },
    );
  });

  it('ignores drops and opens while signing, and says when a drop held no PDF', async () => {
    useLanguage('en');
    let during: Promise<unknown>[] = [];
    const h = await harness({
      onSign: (x) => {
        x.choose('other.pdf', classicPdf());
        during = [x.flows.onPdfDropped(x.native.picked), x.flows.pickPdf(), x.flows.newDocument()];
      },
    });
    h.choose('contract.pdf', classicPdf());
    await h.flows.pickPdf();
    h.flows.onStampsChange([stampOn(0)]);
    await h.flows.signDocument();
    await Promise.all(during);
    assert.equal(h.state.document?.name, 'contract.pdf');
    assert.equal(h.log.filter((l) => l.startsWith('read')).length, 1);
    await h.flows.onPdfDropped(null);
    assert.equal(h.banners.at(-1)?.message, 'Only PDF files can be opened.');
  });
});

function pdfWithText(text: string): Uint8Array {
  const b = basicBuilder(text);
  b.startxref(b.table([FREE_HEAD, ...b.inUse(1, 2, 3, 4)], '/Size 5 /Root 1 0 R'));
  return b.bytes();
}

async function waitUntil(check: () => boolean): Promise<void> {
  while (!check()) await new Promise((resolve) => setImmediate(resolve));
}
