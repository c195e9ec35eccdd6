import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PDFDocument, PDFName, PDFRef } from 'pdf-lib';
import { certificationLevel, lockedCertificationMessage, refuseLockedCertification } from './certification.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

/** A document whose catalog gets /Perms built from the signature dictionary's /Reference. */
async function certified(reference: unknown[] | null) {
  const pdf = await PDFDocument.create();
  pdf.addPage();
  if (reference !== null) {
    const signature = pdf.context.register(pdf.context.obj({ Type: 'Sig', Reference: reference as never }));
    pdf.catalog.set(PDFName.of('Perms'), pdf.context.obj({ DocMDP: signature }));
  }
  return PDFDocument.load(await pdf.save({ useObjectStreams: false }));
}

const docMdp = (params: Record<string, unknown> | null) => ({
  Type: 'SigRef',
  TransformMethod: 'DocMDP',
  ...(params ? { TransformParams: { Type: 'TransformParams', V: PDFName.of('1.2'), ...params } } : {}),
});

describe('certificationLevel', () => {
  const cases: { name: string; reference: unknown[] | null; level: number | null }[] = [
    { name: 'an uncertified document', reference: null, level: null },
    { name: 'no changes allowed', reference: [docMdp({ P: 1 })], level: 1 },
    { name: 'form filling and signing allowed', reference: [docMdp({ P: 2 })], level: 2 },
    { name: 'annotations allowed', reference: [docMdp({ P: 3 })], level: 3 },
    { name: 'parameters without /P', reference: [docMdp({})], level: 2 },
    { name: 'no parameters', reference: [docMdp(null)], level: 2 },
    {
      name: 'a FieldMDP reference before the DocMDP one',
      reference: [{ TransformMethod: 'FieldMDP', TransformParams: { P: 1 } }, docMdp({ P: 1 })],
      level: 1,
    },
    { name: 'a dangling reference entry', reference: [PDFRef.of(500)], level: 2 },
  ];
  for (const c of cases) {
    it(`reads ${c.level} for ${c.name}`, async () => {
      const pdf = await certified(c.reference);
      assert.equal(certificationLevel(pdf), c.level);
      if (c.level === 1) assert.throws(() => refuseLockedCertification(pdf), { message: lockedCertificationMessage });
      else refuseLockedCertification(pdf);
    });
  }
});
