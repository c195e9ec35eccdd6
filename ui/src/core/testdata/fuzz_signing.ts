// Fuzzing the signing core (not part of CI): many seeded mutants of the test PDFs through
// loadForViewing, countSignatures and signPdf, judged as the mutation test judges them.
//
//   node --import tsx src/core/testdata/fuzz_signing.ts [count] [seed] [folder]
//
// Prints the tally; mutants that were signed badly or refused with an internal text are
// written to the folder (default /tmp/zarto-fuzz) for a closer look.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { mutationFixtures } from './mutation_fixtures.ts';
import { runMutants } from './mutation.ts';
import { makeTestPki } from './pki.ts';
import { softwareSigner } from './signing.ts';

const count = Number(process.argv[2] ?? 5000);
const seed = Number(process.argv[3] ?? 1);
const folder = process.argv[4] ?? '/tmp/zarto-fuzz';
mkdirSync(folder, { recursive: true });

const pki = makeTestPki();
try {
  const signer = await softwareSigner(pki.signer, [pki.intermediate.der]);
  const signingTime = new Date(Date.now() + 60_000);
  const fixtures = await mutationFixtures(signer, signingTime, true);
  const started = Date.now();
  const tally = await runMutants(fixtures, count, seed, signer, signingTime, (index, outcome, pdf) => {
    if (outcome.kind === 'bad' || outcome.kind === 'internal')
      writeFileSync(join(folder, `mutant-${seed}-${index}.pdf`), pdf);
    if ((index + 1) % 500 === 0) console.error(`${index + 1} mutants, ${((Date.now() - started) / 1000).toFixed(0)} s`);
  });
  console.log(
    JSON.stringify({
      count,
      seed,
      refused: tally.refused,
      signed: tally.signed,
      internal: tally.internal.length,
      bad: tally.bad.length,
      seconds: (Date.now() - started) / 1000,
    }),
  );
  for (const line of [...tally.internal, ...tally.bad]) console.log(line);
} finally {
  pki.remove();
}
