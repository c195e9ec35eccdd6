import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useLanguage } from '../texts.ts';
import { identityLabel, identityOfOption, identityOptions } from './identities.ts';
import { readIdentities } from './identity_reading.ts';
import { NOW, chainOf } from './testdata/identities.ts';

describe('identity list', () => {
  it('keeps the chains that can sign and counts the others as skipped', () => {
    const chains = [
      chainOf('ec'),
      chainOf('valid', 'Ana'),
      chainOf('garbage'),
      chainOf('serverOnly'),
      chainOf('expired', 'Old'),
    ];
    const { identities, skipped } = readIdentities(chains);
    assert.deepEqual(
      identities.map((i) => i.name),
      ['Ana', 'Old'],
    );
    assert.equal(skipped, 3);
    // The chain is kept exactly as listed, issuer included.
    assert.deepEqual(identities[0].chain, chains[1]);
  });

  it('lists expired identities disabled and preselects the first that has not expired', () => {
    useLanguage('en');
    const { identities } = readIdentities([
      chainOf('expired', 'Old'),
      chainOf('valid', 'Ana'),
      chainOf('valid', 'Bea'),
    ]);
    assert.deepEqual(identityOptions(identities, NOW), {
      options: [
        { text: 'Old (expired)', value: '0', disabled: true },
        { text: 'Ana', value: '1', disabled: false },
        { text: 'Bea', value: '2', disabled: false },
      ],
      selected: 1,
    });
    // With every identity expired the first is still shown selected (its option disabled).
    assert.equal(identityOptions(readIdentities([chainOf('expired'), chainOf('expired')]).identities, NOW).selected, 0);
    useLanguage('es');
    assert.deepEqual(identityOptions([], NOW), {
      options: [{ text: 'Ningún certificado', value: '', disabled: false }],
      selected: 0,
    });
  });

  it('labels an identity by its name without the " - NIF" ending', () => {
    useLanguage('es');
    const cases: [string, string | null, 'valid' | 'expired', string][] = [
      ['ANA GARCÍA', '12345678Z', 'valid', 'ANA GARCÍA'],
      ['ANA GARCÍA', '12345678Z', 'expired', 'ANA GARCÍA (caducado)'],
      ['Sin NIF', null, 'valid', 'Sin NIF'],
    ];
    for (const [name, nif, kind, label] of cases) {
      const [identity] = readIdentities([chainOf(kind, name, nif)]).identities;
      assert.equal(identityLabel(identity, NOW), label);
    }
  });

  it('finds the identity of an option value, and refuses a value that names none', () => {
    const { identities } = readIdentities([chainOf('valid', 'Ana')]);
    assert.equal(identityOfOption(null, identities), null);
    assert.equal(identityOfOption('', identities), null);
    assert.equal(identityOfOption('0', identities), identities[0]);
    assert.throws(() => identityOfOption('1', identities), { message: 'certificate option 1 has no identity' });
  });
});
