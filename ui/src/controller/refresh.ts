// Applies the computed panel to the page's elements: the whole panel after every change of
// the page state.
import type { StampText } from '../core/stamp_layout.ts';
import { drawPreview } from '../stamp_canvas.ts';
import { certificateLine, fillCertificateDetails } from '../texts.ts';
import { identityOfOption } from './identities.ts';
import type { PageElements } from './page_elements.ts';
import type { PageState, SigningIdentity } from './page_state.ts';
import { computePanel } from './panel.ts';
import type { PlatformValues } from './platform.ts';

/** The identity of the select's selected option, or null (none, or the empty value). */
export function selectedIdentity(elements: PageElements, state: PageState): SigningIdentity | null {
  const option = elements.certificate.selectedOptions[0];
  return identityOfOption(option === undefined ? null : option.value, state.identities);
}

/** The selected identity unless its option is disabled. */
export function usableIdentity(elements: PageElements, state: PageState): SigningIdentity | null {
  const option = elements.certificate.selectedOptions[0];
  if (option?.disabled) return null;
  return selectedIdentity(elements, state);
}

export interface RefreshContext {
  elements: PageElements;
  state: PageState;
  platform: PlatformValues;
  /** Hands the stamp text to the document view, which draws it in every stamp. */
  setStampText(text: StampText | null): void;
}

export function refreshUi({ elements: e, state, platform, setStampText }: RefreshContext): void {
  const now = new Date();
  const selected = selectedIdentity(e, state);
  const panel = computePanel({
    state,
    selected,
    selectedDisabled: e.certificate.selectedOptions[0]?.disabled ?? false,
    now,
    platform,
  });

  if (panel.selected === null) e.certificateDetails.replaceChildren();
  else fillCertificateDetails(e.certificateDetails, panel.selected, now);
  e.certificateDetails.classList.toggle('expired', panel.selectedExpired);
  e.certificateInfo.classList.toggle('expired', panel.selectedExpired);
  e.certificateInfo.textContent = panel.selected === null ? '' : certificateLine(panel.selected, now);
  e.certificateInfo.hidden = panel.selected === null;
  e.certificateMore.hidden = panel.selected === null;

  setStampText(panel.stampText);
  e.preview.hidden = panel.stampText === null;
  // A drawing failure keeps the preview empty; the panel goes on.
  if (panel.stampText !== null) drawPreview(e.preview, panel.stampText);

  // A long name is cut to a few lines (index.html); its tooltip shows it whole.
  e.documentName.textContent = panel.documentName ?? '';
  e.documentName.title = panel.documentName ?? '';
  e.documentName.hidden = panel.documentName === null;
  e.openStep.textContent = panel.openStepText;
  e.placed.textContent = panel.placedText;

  e.documentSummary.textContent = panel.documentSummary;
  e.documentSummary.title = panel.documentSummary;
  e.certificateSummary.textContent = panel.certificateSummary;
  e.certificateSummary.title = panel.certificateSummaryTitle;
  e.placeSummary.textContent = panel.placeSummary;

  e.sign.disabled = panel.signDisabled;
  setDisabled(e.openStep, panel.openDisabled);
  setDisabled(e.openAgain, panel.openDisabled);
  setDisabled(e.changeCertificate, panel.changeDisabled);
  e.useCertificate.hidden = panel.useHidden;
  setDisabled(e.useCertificate, panel.useDisabled);
  e.certificate.disabled = panel.certificateDisabled;
  e.certificate.title = panel.certificateTitle;
  e.hint.textContent = panel.hint;

  const signed = panel.signed !== null;
  e.hint.hidden = signed;
  e.sign.hidden = signed;
  e.signed.hidden = !signed;
  e.signedActions.hidden = !signed;
  if (panel.signed !== null) {
    const name = e.signed.ownerDocument.createElement('strong');
    name.textContent = panel.signed.name;
    e.signed.replaceChildren(panel.signed.before, name, panel.signed.after);
    e.signed.title = e.signed.textContent;
  }

  panel.steps.forEach(({ state: stepState, folded }, i) => {
    const step = e.steps[i];
    if (stepState === 'current' && step.dataset.state !== 'current') step.scrollIntoView({ block: 'nearest' });
    step.dataset.state = stepState;
    step.toggleAttribute('data-folded', folded);
  });
}

function setDisabled(element: HTMLElement, disabled: boolean): void {
  (element as HTMLButtonElement).disabled = disabled;
}
