import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Stamp } from '../core/sign_pdf.ts';
import { uiText, useLanguage } from '../texts.ts';
import { identityOfOption, identityOptions } from './identities.ts';
import { readIdentities } from './identity_reading.ts';
import { newPageState, type PageState } from './page_state.ts';
import { computePanel } from './panel.ts';
import { platformValues } from './platform.ts';
import { type ChainKind, NOW, chainOf } from './testdata/identities.ts';
import { fencePdfLib } from '../core/pdf_lib_fence/fence.ts';

fencePdfLib();

const stamp = (pageIndex: number): Stamp => ({ pageIndex, rect: [300, 40, 520, 96] });

interface Case {
  name: string;
  identities: ChainKind[];
  state?: Partial<PageState>;
  /** The document's signature count; absent: no document. */
  signatures?: number;
  /** Steps: "d" done, "c" current, "w" waiting; "+" after a letter: folded. */
  steps: string;
  hint: string;
  sign: 'enabled' | 'disabled';
  use: 'shown' | 'hidden';
  certificate: 'enabled' | 'disabled';
}

const cases: Case[] = [
  {
    name: 'no identity',
    identities: [],
    steps: 'c w w w',
    hint: 'install',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'disabled',
  },
  {
    name: 'one valid identity, no document',
    identities: ['valid'],
    steps: 'd+ c w w',
    hint: 'openPdfHint',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'one expired identity',
    identities: ['expired'],
    signatures: 0,
    steps: 'c d+ w w',
    hint: 'install',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'an expired and a valid identity',
    identities: ['expired', 'valid'],
    signatures: 0,
    steps: 'd+ d+ c w',
    hint: 'placeAtLeastOne',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'two valid, not confirmed',
    identities: ['valid', 'valid'],
    signatures: 0,
    state: { stamps: [stamp(0)] },
    steps: 'c d+ d+ w',
    hint: 'chooseOneOfSeveral',
    sign: 'disabled',
    use: 'shown',
    certificate: 'enabled',
  },
  {
    name: 'two valid, confirmed',
    identities: ['valid', 'valid'],
    signatures: 0,
    state: { stamps: [stamp(0)], certificateConfirmed: true },
    steps: 'd+ d+ d+ c',
    hint: 'ready',
    sign: 'enabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'two valid, changing, no document',
    identities: ['valid', 'valid'],
    state: { certificateConfirmed: true, changingCertificate: true },
    steps: 'c c w w',
    hint: 'openPdfHint',
    sign: 'disabled',
    use: 'shown',
    certificate: 'enabled',
  },
  {
    name: 'signed document, no stamp',
    identities: ['valid'],
    signatures: 1,
    steps: 'd+ d+ c w',
    hint: 'placeAtLeastOne',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'signed document, one stamp',
    identities: ['valid'],
    signatures: 1,
    state: { stamps: [stamp(2)] },
    steps: 'd+ d+ d+ c',
    hint: 'ready',
    sign: 'enabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'signed document, several stamps',
    identities: ['valid'],
    signatures: 2,
    state: { stamps: [stamp(2), stamp(0)] },
    steps: 'd+ d+ d+ c',
    hint: 'signsEachPage',
    sign: 'enabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'busy signing',
    identities: ['valid'],
    signatures: 0,
    state: { stamps: [stamp(0)], busy: 'signing' },
    steps: 'd+ d+ d+ c',
    hint: 'signing',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'disabled',
  },
  {
    name: 'busy saving',
    identities: ['valid', 'valid'],
    signatures: 0,
    state: { stamps: [stamp(0)], busy: 'saving', certificateConfirmed: true },
    steps: 'd+ d+ d+ c',
    hint: 'chooseWhereToSave',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'disabled',
  },
  {
    name: 'opening another document',
    identities: ['valid'],
    signatures: 0,
    state: { stamps: [stamp(0)], opening: true },
    steps: 'd+ d+ d+ c',
    hint: 'ready',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'enabled',
  },
  {
    name: 'signed and saved',
    identities: ['valid'],
    signatures: 0,
    state: { stamps: [stamp(0)], signedPath: '/tmp/a-signed.pdf', signer: 'Ana' },
    steps: 'd+ d+ d+ d',
    hint: 'ready',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'disabled',
  },
  {
    name: 'two expired identities, a stamp placed',
    identities: ['expired', 'expired'],
    signatures: 0,
    state: { stamps: [stamp(0)] },
    steps: 'c d+ d+ w',
    hint: 'install',
    sign: 'disabled',
    use: 'hidden',
    certificate: 'enabled',
  },
];

function panelFor(c: Case) {
  const { identities } = readIdentities(c.identities.map((kind) => chainOf(kind)));
  const state: PageState = { ...newPageState(), identities, ...c.state };
  if (c.signatures !== undefined)
    state.document = { name: 'contract.pdf', bytes: new Uint8Array(), signatures: c.signatures };
  const { options, selected } = identityOptions(identities, NOW);
  const option = options[selected];
  return computePanel({
    state,
    selected: identityOfOption(option?.value ?? null, identities),
    selectedDisabled: option?.disabled ?? false,
    now: NOW,
    platform: platformValues('linux'),
  });
}

describe('signing panel', () => {
  it('computes steps, hint and controls from the page state', () => {
    useLanguage('en');
    const expectedHint: Record<string, string> = {
      install: 'Import your certificate into Firefox or Chrome and open the app again.',
      signing: 'Signing…',
    };
    for (const c of cases) {
      const panel = panelFor(c);
      const steps = panel.steps.map((s) => s.state[0] + (s.folded ? '+' : '')).join(' ');
      assert.deepEqual(
        {
          steps,
          hint: panel.hint,
          sign: panel.signDisabled ? 'disabled' : 'enabled',
          use: panel.useHidden ? 'hidden' : 'shown',
          certificate: panel.certificateDisabled ? 'disabled' : 'enabled',
          change: panel.changeDisabled ? 'disabled' : 'enabled',
        },
        {
          steps: c.steps,
          hint: expectedHint[c.hint] ?? uiText(c.hint as 'ready'),
          sign: c.sign,
          use: c.use,
          certificate: c.certificate,
          // The Change link is locked exactly when the certificate select is locked by a signing.
          change: c.state?.busy || c.state?.signedPath ? 'disabled' : 'enabled',
        },
        c.name,
      );
    }
  });

  it('summarises the certificate, the stamps and the signed copy', () => {
    useLanguage('en');
    const twoOfTwo = panelFor(cases[3]);
    assert.equal(twoOfTwo.certificateSummary, 'Holder valid (2 of 2)');
    assert.equal(panelFor(cases[1]).certificateSummary, 'Holder valid');
    const several = panelFor(cases[9]);
    assert.equal(several.placeSummary, 'Signature on pages 1 and 3');
    assert.equal(panelFor(cases[8]).placeSummary, 'Signature on page 3');
    assert.equal(panelFor(cases[7]).placedText, uiText('placeOnSigned'));
    assert.deepEqual(panelFor(cases[13]).signed, {
      before: 'Signed by Ana and saved as “',
      name: 'a-signed.pdf',
      after: '”.',
    });
    // The stamp shows the signing time while signing, the clock otherwise.
    const signingTime = new Date('2030-06-01T09:00:00Z');
    assert.deepEqual(panelFor({ ...cases[10], state: { ...cases[10].state, signingTime } }).stampText, {
      name: 'Holder valid',
      date: signingTime,
    });
    assert.deepEqual(panelFor(cases[1]).stampText, { name: 'Holder valid', date: NOW });
    assert.equal(panelFor(cases[2]).stampText, null);
  });

  it('shows the expired selection in the details even though it cannot sign', () => {
    const { identities } = readIdentities([chainOf('expired')]);
    const panel = computePanel({
      state: { ...newPageState(), identities },
      selected: identities[0],
      selectedDisabled: true,
      now: NOW,
      platform: platformValues('linux'),
    });
    assert.equal(panel.selected, identities[0]);
    assert.equal(panel.selectedExpired, true);
    assert.equal(panel.certificateSummary, '');
    // Nothing can sign: the hint says how to get a certificate.
    assert.equal(panel.hint, 'Import your certificate into Firefox or Chrome and open the app again.');
  });
});
