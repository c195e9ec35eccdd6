// Certificate chains as the `identities` command lists them, for the controller's tests.
import { Type, objectId, sequence } from '../../core/cms_der.ts';
import { CN, SERIAL, fakeCertificate, time } from '../../core/testdata/certificates.ts';

export type ChainKind = 'valid' | 'expired' | 'ec' | 'serverOnly' | 'garbage';

const EXTENDED_KEY_USAGE = '2.5.29.37';
const SERVER_AUTH = '1.3.6.1.5.5.7.3.1';

/** One chain of the given kind; `name` is the holder's common name. */
export function chainOf(kind: ChainKind, name = `Holder ${kind}`, nif: string | null = null): number[][] {
  const subject = [{ oid: CN, text: nif === null ? name : `${name} - ${nif}` }];
  if (nif !== null) subject.unshift({ oid: SERIAL, text: `IDCES-${nif}` });
  const validity =
    kind === 'expired' ? [time(Type.UTCTIME, '200101000000Z'), time(Type.UTCTIME, '241231235959Z')] : undefined;
  let der: Uint8Array;
  if (kind === 'garbage') der = new Uint8Array([0x30, 0x03, 0x02, 0x01]);
  else {
    der = fakeCertificate({
      subject,
      validity,
      publicKey: kind === 'ec' ? 'ec' : 'rsa',
      extensions:
        kind === 'serverOnly' ? [{ oid: EXTENDED_KEY_USAGE, value: sequence([objectId(SERVER_AUTH)]) }] : undefined,
    });
  }
  // An issuer after the own certificate, as a listed chain carries it.
  return [Array.from(der), Array.from(fakeCertificate())];
}

/** Between the valid certificates' start (2025) and end (2035), after the expired ones ended. */
export const NOW = new Date('2030-06-01T10:00:00Z');
