// The document flows: opening a PDF (dialog, menu, shortcut, drop), closing it, signing it and
// saving the signed copy. Everything outside the page state comes in through `FlowPorts`, so
// the flows run the same against the real window and in tests.
import type { SignOptions, SignedPdf, Stamp } from '../core/sign_pdf.ts';
import type { CmsSigner } from '../core/cms.ts';
import type { OpenedPdf } from '../signing/open_pdf.ts';
import type { BannerAction } from './banner.ts';
import type { DocumentFiles } from './document_files.ts';
import { anyCanSign } from './identities.ts';
import { uiText } from '../texts.ts';
import type { PageState, SigningIdentity } from './page_state.ts';
import { baseName, errorText, windowTitle } from './text_helpers.ts';

export type UsageEvent = 'signed' | 'sign-failed' | 'timestamp-failed';

export interface FlowPorts {
  files: DocumentFiles;
  /** The native key operation: signs DER signed attributes with the identity of `certificate`. */
  signAttributes(certificate: number[], signedAttributes: Uint8Array): Promise<Uint8Array>;
  /** The native time-stamp transport. */
  timestamp(request: Uint8Array): Promise<Uint8Array>;
  setTitle(title: string): Promise<void>;
  core: {
    /** Loads the bytes read for viewing and counts their signatures. */
    open(bytes: Uint8Array): Promise<OpenedPdf>;
    signPdf(bytes: Uint8Array, signer: CmsSigner, options: SignOptions): Promise<SignedPdf>;
  };
  view: {
    /** Shows the document; stamps are editable when `onStamps` is given. */
    open(bytes: Uint8Array, onStamps: ((stamps: Stamp[]) => void) | null): Promise<void>;
    close(): Promise<void>;
    /** Stops (true) or allows again (false) changes to the placed stamps. */
    lockStamps(locked: boolean): void;
    /** Shows the empty pane with its drop area (true) or the pages and zoom bar (false). */
    showEmpty(empty: boolean): void;
    scrollToTop(): void;
  };
  panel: {
    refresh(): void;
    showBanner(message: string, actions?: BannerAction[]): void;
    hideBanner(): void;
    usableIdentity(): SigningIdentity | null;
  };
  track(event: UsageEvent): void;
  now(): Date;
}

export interface Flows {
  pickPdf(): Promise<void>;
  openDocument(path: string): Promise<void>;
  newDocument(): Promise<void>;
  signDocument(withTimestamp?: boolean): Promise<void>;
  onStampsChange(stamps: Stamp[]): void;
  onMenu(payload: unknown): Promise<void>;
  onPdfDropped(payload: unknown): Promise<void>;
}

const isTimestampError = (error: unknown) => error instanceof Error && error.name === 'TimestampError';

export function createFlows(state: PageState, ports: FlowPorts): Flows {
  const { panel, view, files } = ports;

  // Opens run one at a time, and of the opens asked for meanwhile only the latest runs next:
  // the native side hands the file last picked or dropped to the next read, so the name,
  // the bytes, the view and the native side's open file all come from that one file.
  let running: Promise<void> | null = null;
  let waitingPath: string | null = null;

  function onStampsChange(stamps: Stamp[]): void {
    state.stamps = stamps;
    panel.refresh();
  }

  async function loadAndShow(path: string): Promise<void> {
    let accepted;
    try {
      const read = await files.readPdf(path);
      // The window benchmark splits an open at these marks.
      performance.mark('zarto:read');
      const { bytes, signatures } = await ports.core.open(read);
      performance.mark('zarto:loaded');
      accepted = { name: baseName(path), bytes, signatures };
      // Only now does the native side make it the open file (and forget the saved copy): a
      // refused file leaves it as it was.
      await files.acceptPdf(path);
    } catch (error) {
      // A file chosen since supersedes this one; its own open reports for itself.
      if (waitingPath === null) panel.showBanner(uiText('cannotOpenPdf')(errorText(error)));
      throw error;
    }
    state.document = accepted;
    state.stamps = [];
    state.signedPath = null;
    state.signer = null;
    state.signingTime = null;
    try {
      view.showEmpty(false);
      await ports.setTitle(windowTitle(accepted.name));
      await view.open(accepted.bytes, onStampsChange);
      view.scrollToTop();
      if (anyCanSign(state.identities, ports.now())) panel.hideBanner();
    } catch (error) {
      panel.showBanner(uiText('cannotOpenPdf')(errorText(error)));
      throw error;
    } finally {
      panel.refresh();
    }
  }

  function openDocument(path: string): Promise<void> {
    waitingPath = path;
    if (running !== null) return running;
    running = (async () => {
      state.opening = true;
      panel.refresh();
      let failure: unknown = null;
      try {
        while (waitingPath !== null && state.busy === false) {
          const next = waitingPath;
          waitingPath = null;
          try {
            await loadAndShow(next);
            failure = null;
          } catch (error) {
            failure = error;
          }
        }
      } finally {
        waitingPath = null;
        running = null;
        state.opening = false;
        panel.refresh();
      }
      if (failure !== null) throw failure;
    })();
    return running;
  }

  async function pickPdf(): Promise<void> {
    if (state.busy !== false || state.picking) return;
    state.picking = true;
    let path: string | null;
    try {
      path = await files.pickPdf();
    } catch (error) {
      panel.showBanner(uiText('cannotOpenPdf')(errorText(error)));
      throw error;
    } finally {
      state.picking = false;
    }
    // The window benchmark times an open from here.
    performance.mark('zarto:picked');
    if (path !== null) await openDocument(path);
  }

  async function newDocument(): Promise<void> {
    if (state.busy !== false || state.document === null || running !== null) return;
    state.document = null;
    state.stamps = [];
    state.signedPath = null;
    state.signer = null;
    state.signingTime = null;
    await view.close();
    view.showEmpty(true);
    view.scrollToTop();
    if (anyCanSign(state.identities, ports.now())) panel.hideBanner();
    await ports.setTitle(windowTitle(null));
    panel.refresh();
  }

  async function signDocument(withTimestamp = true): Promise<void> {
    performance.mark('zarto:signing');
    const identity = panel.usableIdentity();
    const document = state.document;
    state.busy = 'signing';
    state.signingTime = ports.now();
    view.lockStamps(true);
    panel.hideBanner();
    panel.refresh();
    let signed: SignedPdf;
    let savedPath: string | null;
    try {
      if (identity === null) throw new Error('no usable certificate is chosen');
      if (document === null) throw new Error('no PDF is open');
      const signer: CmsSigner = {
        certificates: identity.chain.map((der) => Uint8Array.from(der)),
        sign: (attributes) => ports.signAttributes(identity.chain[0], attributes),
      };
      const options: SignOptions = { signingTime: state.signingTime, stamps: state.stamps };
      if (withTimestamp) options.timestamp = (request) => ports.timestamp(request);
      signed = await ports.core.signPdf(document.bytes, signer, options);
      state.busy = 'saving';
      // The window benchmark times a signing up to here.
      performance.mark('zarto:signed');
      panel.refresh();
      savedPath = await files.savePdf(signed.pdf, uiText('signedSuffix'));
    } catch (error) {
      state.busy = false;
      state.signingTime = null;
      view.lockStamps(false);
      panel.refresh();
      const timestampFailed = isTimestampError(error);
      ports.track(timestampFailed ? 'timestamp-failed' : 'sign-failed');
      if (timestampFailed) {
        panel.showBanner(uiText('cannotTimestamp')(errorText(error)), [
          {
            label: uiText('signWithoutTimestamp'),
            run: async () => {
              void signDocument(false);
            },
          },
        ]);
      } else {
        panel.showBanner(uiText('cannotSign')(errorText(error)));
      }
      throw error;
    }
    state.busy = false;
    if (savedPath === null) {
      state.signingTime = null;
      view.lockStamps(false);
      panel.refresh();
      return;
    }
    // The file is saved: from here on a failure is told on its own, never as a failed save.
    state.signedPath = savedPath;
    state.signer = signed.signer;
    ports.track('signed');
    panel.refresh();
    try {
      await ports.setTitle(windowTitle(baseName(savedPath)));
      await view.open(signed.pdf, null);
    } catch (error) {
      panel.showBanner(errorText(error));
      throw error;
    } finally {
      // The signed copy shows without stamp editing; the next document may be edited again.
      view.lockStamps(false);
    }
  }

  return {
    pickPdf,
    openDocument,
    newDocument,
    signDocument,
    onStampsChange,
    async onMenu(payload) {
      if (payload === 'new') await newDocument();
      else if (payload === 'open') await pickPdf();
    },
    async onPdfDropped(payload) {
      if (state.busy !== false) return;
      if (payload === null) panel.showBanner(uiText('onlyPdfs'));
      else if (typeof payload === 'string') await openDocument(payload);
    },
  };
}
