// A few hundred seeded mutants of the test PDFs: none may be signed into a file the
// independent tools fault, and none may be refused with a text of JavaScript or pdf-lib.
// testdata/fuzz_signing.ts runs the same judgement over many more.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { mutationFixtures } from './testdata/mutation_fixtures.ts';
import { judgeSigned, runMutants } from './testdata/mutation.ts';
import { type TestPki, makeTestPki } from './testdata/pki.ts';
import { softwareSigner } from './testdata/signing.ts';
import { signPdf } from './sign_pdf.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

let pki: TestPki;

before(() => {
  pki = makeTestPki();
});

after(() => pki.remove());

it('signs mutants only into sound files and refuses the others in its own words', async () => {
  const signer = await softwareSigner(pki.signer, [pki.intermediate.der]);
  const signingTime = new Date(Date.now() + 60_000);
  const fixtures = await mutationFixtures(signer, signingTime);
  const tally = await runMutants(fixtures, 300, 14, signer, signingTime);
  assert.deepEqual(tally.internal, [], 'refused with a text of JavaScript or pdf-lib');
  assert.deepEqual(tally.bad, [], 'signed into a file the tools fault');
  // Both ways out are met, or the mutants would prove nothing.
  assert.ok(tally.signed > 20 && tally.refused > 20, JSON.stringify(tally));
});

it('faults a signed file whose bytes changed after signing', async () => {
  const signer = await softwareSigner(pki.signer, [pki.intermediate.der]);
  const signingTime = new Date(Date.now() + 60_000);
  const [, , , signedOnce] = await mutationFixtures(signer, signingTime);
  const output = (await signPdf(signedOnce!, signer, { signingTime })).pdf;
  assert.equal(await judgeSigned(signedOnce!, output), undefined);
  // The page's text (Hi) becomes (Ii): still a sound PDF, no longer the one signed.
  const spoilt = output.slice();
  spoilt[Buffer.from(spoilt).indexOf('(Hi)') + 1] = 0x49;
  assert.equal(await judgeSigned(signedOnce!, spoilt), 'pdfsig finds no valid new signature');
});
