// The page's controller: start-up in order, the identity list and the certificate choice,
// the update notice, usage events, and the wiring of every control to its action.
import { invoke, listen, setTitle } from '../bridge.ts';
import type { Stamp } from '../core/sign_pdf.ts';
import type { StampText } from '../core/stamp_layout.ts';
import { coreClient } from '../signing/core_client.ts';
import { deferredWorker } from '../signing/deferred_worker.ts';
import { importPart } from '../page_parts.ts';
import { chooseLanguage, uiText, useLanguage } from '../texts.ts';
import { type BannerAction, hideBanner, showBanner } from './banner.ts';
import { nativeFiles } from './document_files.ts';
import { type Flows, type UsageEvent, createFlows } from './flows.ts';
import { anyCanSign, hasExpired, identityOptions } from './identities.ts';
import { type PageElements, elementById, takePageElements } from './page_elements.ts';
import { type PageState, newPageState } from './page_state.ts';
import { type PlatformValues, platformValues } from './platform.ts';
import { refreshUi, usableIdentity } from './refresh.ts';
import { errorText } from './text_helpers.ts';

/** What the controller needs of the document view and its zoom and keyboard handlers. */
export interface DocumentView {
  /** `yours`: the view may keep `bytes` (and give them away) instead of copying them. */
  openView(
    container: HTMLElement,
    bytes: Uint8Array,
    onStamps: ((stamps: Stamp[]) => void) | null,
    yours?: boolean,
  ): Promise<void>;
  closeView(): Promise<void>;
  setStampText(text: StampText | null): void;
  /** Stops or allows again changes to the placed stamps. */
  lockStamps(locked: boolean): void;
  /** Installs the zoom bar, wheel, pinch, keyboard and drag handlers. */
  installInput(context: { elements: PageElements; platform: PlatformValues; flows: Flows }): void;
}

export interface App {
  state: PageState;
  elements: PageElements;
  flows: Flows;
  refresh(): void;
  /** Settles when the identity listing has been shown: the panel is interactive. */
  interactive: Promise<void>;
}

type UsageEventName = UsageEvent | 'no-certificate';

/** Sends a usage event; nothing waits for it and a failure is ignored. */
export function trackEvent(event: UsageEventName): void {
  invoke('track', { event }).catch(() => undefined);
}

export async function startApp(doc: Document, view: DocumentView): Promise<App> {
  // The start-up benchmark reads this mark: the page's script has been loaded and run.
  performance.mark('zarto:script-run');
  // The start-up questions go out at once, while the page fills its texts and wires its
  // controls; each answer is still taken in its turn below.
  const platformReply = invoke<string>('platform');
  const versionReply = invoke<string>('version');
  const identityChains = invoke<number[][][]>('identities');
  // The certificate reader, already on its way (index.html names it too).
  const identityReading = importPart<typeof import('./identity_reading.ts')>('identity_reading.js');
  // Read later, or never when start-up stops first: a rejection is not left unhandled.
  for (const reply of [platformReply, versionReply, identityChains, identityReading]) reply.catch(() => undefined);
  // Shown meanwhile, looking for certificates, if the listing is slow (a slow token, say).
  setTimeout(() => show(doc), SLOW_LISTING_MS);
  const language = chooseLanguage(navigator.languages);
  useLanguage(language);
  doc.documentElement.lang = language;
  for (const element of doc.querySelectorAll<HTMLElement>('[data-text]')) {
    element.textContent = uiText(element.dataset.text as 'open') as string;
  }
  for (const element of doc.querySelectorAll<HTMLElement>('[data-label]')) {
    element.setAttribute('aria-label', uiText(element.dataset.label as 'open') as string);
  }

  const platform = platformValues(await platformReply);
  const elements = takePageElements(doc);
  const state = newPageState();
  const banner = (message: string, actions?: BannerAction[]) => showBanner(elements.banner, 'error', message, actions);
  const refresh = () => refreshUi({ elements, state, platform, setStampText: view.setStampText });
  const reportRejection = (reason: unknown) => banner(errorText(reason));
  const files = nativeFiles(invoke);
  const signingWorker = deferredWorker(() => new Worker(new URL('signing.worker.js', doc.baseURI)));
  const core = coreClient(signingWorker);

  const flows = createFlows(state, {
    files,
    signAttributes: async (certificate, signedAttributes) =>
      Uint8Array.from(
        await invoke<number[]>('sign_signed_attributes', {
          certificate,
          signedAttributes: Array.from(signedAttributes),
        }),
      ),
    timestamp: async (request) => new Uint8Array(await invoke<ArrayBuffer>('timestamp', request)),
    setTitle,
    // The signing core works in its own thread: a large file never stalls the page.
    core,
    view: {
      open: (bytes, onStamps) => {
        // The signing worker's spare copy of an opened document spares the page a copy.
        const spare = core.spareCopy(bytes);
        return view.openView(elements.pages, spare ?? bytes, onStamps, spare !== undefined);
      },
      close: () => view.closeView(),
      lockStamps: (locked) => view.lockStamps(locked),
      showEmpty: (empty) => {
        elements.empty.hidden = !empty;
        elements.zoomBar.hidden = empty;
      },
      scrollToTop: () => elements.viewer.scrollTo(0, 0),
    },
    panel: {
      refresh,
      showBanner: banner,
      hideBanner: () => hideBanner(elements.banner),
      usableIdentity: () => usableIdentity(elements, state),
    },
    track: trackEvent,
    now: () => new Date(),
  });

  const openInstallGuide = () => invoke('open_install_guide');
  for (const button of [elements.openEmpty, elements.openStep, elements.openAgain]) {
    button.addEventListener('click', () => void flows.pickPdf().catch(logRejection));
  }
  elements.sign.addEventListener('click', () => void flows.signDocument().catch(logRejection));
  elements.installGuide.addEventListener('click', () => void openInstallGuide().catch(reportRejection));

  elementById(doc, 'version').textContent = uiText('version')(await versionReply);
  const website = elementById(doc, 'website');
  website.title = uiText('websiteTitle');
  website.addEventListener('click', () => void invoke('open_website').catch(reportRejection));
  elements.revealSigned.textContent = platform.texts.reveal;
  for (const [button, open] of [
    [elements.openSigned, files.openFile],
    [elements.revealSigned, files.revealFile],
  ] as const) {
    button.addEventListener(
      'click',
      () =>
        void open().catch((reason: unknown) => {
          reportRejection(reason);
          logRejection(reason);
        }),
    );
  }

  const confirmCertificate = () => {
    state.certificateConfirmed = true;
    state.changingCertificate = false;
    refresh();
  };
  elements.certificate.addEventListener('change', confirmCertificate);
  elements.useCertificate.addEventListener('click', confirmCertificate);
  elements.changeCertificate.addEventListener('click', () => {
    state.changingCertificate = true;
    refresh();
    elements.certificate.focus();
  });

  view.installInput({ elements, platform, flows });

  void listen<unknown>('menu', (event) => void flows.onMenu(event.payload).catch(logRejection));
  void listen<unknown>('pdf-dropped', (event) => void flows.onPdfDropped(event.payload).catch(logRejection));

  const app = { state, elements, flows, refresh, interactive: Promise.resolve() };
  app.interactive = loadIdentities(app, identityChains, identityReading, openInstallGuide).catch(logRejection);
  // The signing core's script loads once the panel is interactive (or at the first open).
  void app.interactive.then(() => signingWorker.start());
  void checkForNewerVersion(doc, reportRejection);
  return app;
}

/**
 * The page is first drawn with the panel filled in (index.html keeps it hidden till then): the
 * listing is made ahead and usually answers a moment after the page's script starts. One
 * that takes longer than this does not keep the window empty.
 */
const SLOW_LISTING_MS = 250;

function show(doc: Document): void {
  doc.body.hidden = false;
}

// A rejection the user has already been shown still reaches the developer console.
function logRejection(reason: unknown): void {
  console.error(reason);
}

async function loadIdentities(
  app: App,
  listing: Promise<number[][][]>,
  reading: Promise<typeof import('./identity_reading.ts')>,
  openInstallGuide: () => Promise<unknown>,
): Promise<void> {
  const { state, elements } = app;
  let chains: number[][][];
  let reader: typeof import('./identity_reading.ts');
  try {
    [chains, reader] = await Promise.all([listing, reading]);
  } catch (reason) {
    show(elements.certificate.ownerDocument);
    const message = uiText('cannotReadCertificates')(errorText(reason));
    showBanner(elements.banner, 'error', message);
    // The select and the hint say what happened instead of looking busy for ever.
    const option = new Option(message, '');
    option.disabled = true;
    elements.certificate.replaceChildren(option);
    elements.hint.textContent = message;
    throw reason;
  }
  const { identities, skipped } = reader.readIdentities(chains);
  state.identities = identities;
  state.skipped = skipped;
  const now = new Date();
  const { options, selected } = identityOptions(identities, now);
  elements.certificate.replaceChildren(
    ...options.map(({ text, value, disabled }) => {
      const option = new Option(text, value);
      option.disabled = disabled;
      return option;
    }),
  );
  // With every identity expired the first is shown selected; its option stays disabled.
  elements.certificate.selectedIndex = selected;
  if (!anyCanSign(identities, now)) {
    // Expired certificates are shown but cannot sign either: they count with the skipped ones.
    const unusable = skipped + identities.filter((identity) => hasExpired(identity, now)).length;
    elements.installGuide.hidden = false;
    trackEvent('no-certificate');
    showBanner(elements.banner, 'error', uiText('noCertificates')(unusable), [
      { label: uiText('howToInstall'), run: openInstallGuide },
    ]);
  }
  show(app.elements.certificate.ownerDocument);
  app.refresh();
  // The panel is interactive from here on; the start-up benchmark reads this mark.
  performance.mark('zarto:panel-ready');
}

async function checkForNewerVersion(doc: Document, reportRejection: (reason: unknown) => void): Promise<void> {
  let latest: string | null;
  try {
    latest = await invoke<string | null>('newer_version');
  } catch (reason) {
    console.warn('checking for a newer version failed:', errorText(reason));
    return;
  }
  if (latest === null) return;
  const dialog = elementById<HTMLDialogElement>(doc, 'update');
  elementById(doc, 'update-text').textContent = uiText('newVersion')(latest, await invoke<string>('version'));
  elementById(doc, 'update-later').addEventListener('click', () => dialog.close());
  elementById(doc, 'update-download').addEventListener('click', () => {
    dialog.close();
    invoke('open_downloads').catch(reportRejection);
  });
  dialog.showModal();
}
