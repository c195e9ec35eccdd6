// What the signing panel shows, computed from the page state alone: the step states and
// folding, summaries, hint, the signed message and the state of every control. The page
// applies the result to its elements (refresh.ts); nothing here touches the page.
import type { StampText } from '../core/stamp_layout.ts';
import { formatPageList, uiText } from '../texts.ts';
import { anyCanSign, hasExpired, identityLabel } from './identities.ts';
import type { PageState, SigningIdentity } from './page_state.ts';
import type { PlatformValues } from './platform.ts';
import { baseName } from './text_helpers.ts';

export type StepState = 'current' | 'done' | 'waiting';

export interface PanelView {
  /** The selected identity, whose details and certificate line are shown (null: hidden). */
  selected: SigningIdentity | null;
  selectedExpired: boolean;
  /** The text drawn in the stamps and the preview (null: nothing to draw, preview hidden). */
  stampText: StampText | null;
  documentName: string | null;
  openStepText: string;
  placedText: string;
  documentSummary: string;
  certificateSummary: string;
  certificateSummaryTitle: string;
  placeSummary: string;
  signDisabled: boolean;
  openDisabled: boolean;
  changeDisabled: boolean;
  useHidden: boolean;
  useDisabled: boolean;
  certificateDisabled: boolean;
  certificateTitle: string;
  hint: string;
  /** The signed message around the saved file's name; null before a save. */
  signed: { before: string; name: string; after: string } | null;
  steps: { state: StepState; folded: boolean }[];
}

export interface PanelInput {
  state: PageState;
  /** The certificate select's selected identity, and whether its option is disabled. */
  selected: SigningIdentity | null;
  selectedDisabled: boolean;
  now: Date;
  platform: PlatformValues;
}

/** The pages that carry stamps, each once, in the order of the stamp list. */
function stampPages(state: PageState): number[] {
  return [...new Set(state.stamps.map((s) => s.pageIndex + 1))];
}

export function stampPagesText(input: PanelInput): string {
  const pages = stampPages(input.state);
  if (pages.length === 0) return '';
  if (pages.length === 1) return uiText('signatureOnPage')(pages[0]);
  return uiText('signatureOnPages')(formatPageList(pages));
}

export function placeStepText(input: PanelInput): string {
  const { state } = input;
  if (state.document === null) return uiText('openPdfFirst');
  if (state.stamps.length === 0) return uiText(state.document.signatures > 0 ? 'placeOnSigned' : 'place');
  return uiText('placed')(stampPagesText(input));
}

/** An already-signed document with several stamps is signed once per stamp. */
export function signsPagesSeparately(state: PageState): boolean {
  return state.document !== null && state.document.signatures > 0 && state.stamps.length > 1;
}

export function hintText(input: PanelInput, usable: SigningIdentity | null, certificateDone: boolean): string {
  const { state, platform } = input;
  if (state.busy === 'saving') return uiText('chooseWhereToSave');
  if (state.busy === 'signing') return `${uiText('signing')} ${platform.texts.signing}`.trim();
  if (!anyCanSign(state.identities, input.now)) return platform.texts.install;
  if (usable === null) return uiText('chooseValidCertificate');
  if (certificateDone) {
    if (state.document === null) return uiText('openPdfHint');
    if (state.stamps.length === 0) return uiText('placeAtLeastOne');
    if (signsPagesSeparately(state)) return uiText('signsEachPage');
    return uiText('ready');
  }
  return uiText('chooseOneOfSeveral');
}

export function computePanel(input: PanelInput): PanelView {
  const { state, now, selected } = input;
  const usable = input.selectedDisabled ? null : selected;
  const doc = state.document;
  const valid = state.identities.filter((identity) => !hasExpired(identity, now)).length;
  const certificateDone = usable !== null && (valid === 1 || state.certificateConfirmed);
  const locked = state.busy !== false || state.signedPath !== null;
  const label = usable === null ? '' : identityLabel(usable, now);
  const count = state.identities.length;
  const certificateSummary =
    usable === null
      ? ''
      : count > 1
        ? uiText('certificateOf')(label, state.identities.indexOf(usable) + 1, count)
        : label;

  let signed: PanelView['signed'] = null;
  if (state.signedPath !== null) {
    const [before, after] = uiText('signedBy')(state.signer ?? '');
    signed = { before, name: baseName(state.signedPath), after };
  }

  const done = [certificateDone, doc !== null, state.stamps.length > 0, state.signedPath !== null];
  const first = done.indexOf(false);
  const steps = done.map((isDone, i) => {
    const reopened = i === 0 && state.changingCertificate;
    const stepState: StepState = reopened ? 'current' : isDone ? 'done' : i === first ? 'current' : 'waiting';
    return { state: stepState, folded: isDone && i < 3 && !reopened };
  });

  return {
    selected,
    selectedExpired: selected !== null && hasExpired(selected, now),
    stampText: usable === null ? null : { name: usable.name, date: state.signingTime ?? now },
    documentName: doc?.name ?? null,
    openStepText: uiText(doc === null ? 'openPdf' : 'openAnother'),
    placedText: placeStepText(input),
    documentSummary: doc?.name ?? '',
    certificateSummary,
    certificateSummaryTitle: usable?.name ?? '',
    placeSummary: stampPagesText(input),
    signDisabled: locked || state.opening || doc === null || state.stamps.length === 0 || !certificateDone,
    openDisabled: state.busy !== false,
    changeDisabled: locked,
    useHidden: usable === null || (certificateDone && !state.changingCertificate),
    useDisabled: locked,
    certificateDisabled: locked || state.identities.length === 0,
    certificateTitle: selected?.name ?? '',
    hint: hintText(input, usable, certificateDone),
    signed,
    steps,
  };
}
