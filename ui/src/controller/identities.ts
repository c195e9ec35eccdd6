// The identity list: the labels of the signing identities (read by identity_reading.ts) and the
// options of the certificate select.
import { uiText } from '../texts.ts';
import type { SigningIdentity } from './page_state.ts';

export const hasExpired = (identity: SigningIdentity, now: Date) => identity.notAfter.getTime() < now.getTime();

/** Whether any identity can sign: one has not expired. */
export const anyCanSign = (identities: SigningIdentity[], now: Date) => identities.some((i) => !hasExpired(i, now));

/** The identity's name without its " - NIF" ending, marked when it has expired. */
export function identityLabel(identity: SigningIdentity, now: Date): string {
  const label = identity.nif === null ? identity.name : identity.name.replace(` - ${identity.nif}`, '');
  return hasExpired(identity, now) ? uiText('expired')(label) : label;
}

export interface IdentityOption {
  text: string;
  value: string;
  disabled: boolean;
}

/**
 * The certificate select's options and the index of the one to select. Expired identities are
 * listed disabled; the first one that has not expired is preselected. When all have expired the
 * first is shown selected all the same, so that the user sees which certificate they have and
 * until when it was valid; its option stays disabled, so it cannot sign. With no identity, a
 * single "no certificate" option.
 */
export function identityOptions(
  identities: SigningIdentity[],
  now: Date,
): {
  options: IdentityOption[];
  selected: number;
} {
  if (identities.length === 0) {
    return { options: [{ text: uiText('noCertificate'), value: '', disabled: false }], selected: 0 };
  }
  const options = identities.map((identity, i) => ({
    text: identityLabel(identity, now),
    value: String(i),
    disabled: hasExpired(identity, now),
  }));
  return {
    options,
    selected: Math.max(
      0,
      options.findIndex((o) => !o.disabled),
    ),
  };
}

/** The identity an option's value names; null for no option or the empty value. */
export function identityOfOption(value: string | null, identities: SigningIdentity[]): SigningIdentity | null {
  if (value === null || value === '') return null;
  const identity = /^\d+$/.test(value) ? identities[Number(value)] : undefined;
  if (identity === undefined) throw new Error(`certificate option ${value} has no identity`);
  return identity;
}
