import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PDFAcroNonTerminal, PDFDict, PDFDocument, PDFHexString, PDFName, PDFRef, PDFString } from 'pdf-lib';
import { countSignedFields, listFormFields } from './form_fields.ts';
import { nextFieldName } from './sign_helpers.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

/** A one-page document whose form holds the given field dictionaries (and raw /Fields entries). */
async function withForm(build: (pdf: PDFDocument) => unknown[]) {
  const pdf = await PDFDocument.create();
  pdf.addPage();
  const fields = build(pdf);
  pdf.catalog.set(PDFName.of('AcroForm'), pdf.context.register(pdf.context.obj({ Fields: fields as never })));
  // Saved and loaded again, as the flow meets documents.
  return PDFDocument.load(await pdf.save({ useObjectStreams: false }));
}

const field = (pdf: PDFDocument, entries: Record<string, unknown>) =>
  pdf.context.register(pdf.context.obj(entries as never));
const text = (s: string) => PDFString.of(s);

describe('listFormFields', () => {
  it('lists nothing without an /AcroForm dictionary', async () => {
    const pdf = await PDFDocument.create();
    pdf.addPage();
    assert.deepEqual(listFormFields(pdf), []);
    pdf.catalog.set(PDFName.of('AcroForm'), pdf.context.obj(7));
    assert.deepEqual(listFormFields(pdf), []);
  });

  it('names fields as pdf-lib does on a well-formed form', async () => {
    const pdf = await withForm((doc) => {
      const parent = doc.context.nextRef();
      const kid = field(doc, { T: text('Firma1'), Parent: parent, V: field(doc, { Type: 'Sig' }) });
      const widget = field(doc, { Type: 'Annot', Subtype: 'Widget', Parent: kid });
      doc.context.lookup(kid, PDFDict).set(PDFName.of('Kids'), doc.context.obj([widget]));
      doc.context.assign(parent, doc.context.obj({ T: text('X'), FT: 'Sig', Kids: [kid] }));
      return [
        parent,
        field(doc, { T: text('Firma1'), FT: 'Sig' }),
        field(doc, { T: text('Nombre'), FT: 'Tx', V: text('Ana') }),
        field(doc, { T: PDFHexString.fromText('Firmă'), FT: 'Sig', V: field(doc, { Type: 'Sig' }) }),
      ];
    });
    const fields = listFormFields(pdf);
    assert.deepEqual(fields, [
      { name: 'X', fieldType: 'Sig', signed: false, terminal: false },
      { name: 'X.Firma1', fieldType: 'Sig', signed: true, terminal: true },
      { name: 'Firma1', fieldType: 'Sig', signed: false, terminal: true },
      { name: 'Nombre', fieldType: 'Tx', signed: false, terminal: true },
      { name: 'Firmă', fieldType: 'Sig', signed: true, terminal: true },
    ]);
    assert.deepEqual(
      fields.map((f) => [f.name, f.terminal]),
      pdf.catalog
        .getOrCreateAcroForm()
        .getAllFields()
        .map(([f]) => [f.getFullyQualifiedName(), !(f instanceof PDFAcroNonTerminal)]),
    );
    assert.equal(countSignedFields(pdf), 2);
  });

  it('passes over entries that are not dictionaries and fields met twice', async () => {
    const pdf = await withForm((doc) => {
      const loop = doc.context.nextRef();
      const inner = field(doc, { T: text('B'), Kids: [loop], FT: 'Sig', V: 1 });
      doc.context.assign(loop, doc.context.obj({ T: text('A'), Kids: [inner, PDFRef.of(999)] }));
      const signed = field(doc, { T: text('Firma1'), FT: 'Sig', V: field(doc, { Type: 'Sig' }) });
      return [PDFRef.of(998), 5, loop, signed, signed];
    });
    // Loading keeps the dangling references; pdf-lib's own listing fails on them.
    assert.throws(() => pdf.getForm().getFields());
    // A is non-terminal through its kid B; B's only field kid is A again, so B counts as terminal.
    assert.deepEqual(listFormFields(pdf), [
      { name: 'A', fieldType: undefined, signed: false, terminal: false },
      { name: 'A.B', fieldType: 'Sig', signed: true, terminal: true },
      { name: 'Firma1', fieldType: 'Sig', signed: true, terminal: true },
    ]);
    assert.equal(countSignedFields(pdf), 2);
  });
  it('takes the name and type of a listed field with a /Parent from that chain', async () => {
    const pdf = await withForm((doc) => {
      const parent = doc.context.nextRef();
      const kid = field(doc, { T: text('Firma1'), Parent: parent, V: field(doc, { Type: 'Sig' }) });
      doc.context.assign(parent, doc.context.obj({ T: text('X'), FT: 'Sig', Kids: [kid] }));
      // Only the kid is listed: its type comes from the parent, as pdf-lib reads it.
      return [kid];
    });
    assert.deepEqual(listFormFields(pdf), [{ name: 'X.Firma1', fieldType: 'Sig', signed: true, terminal: true }]);
    assert.equal(countSignedFields(pdf), 1);
  });
  it('lists a non-terminal field, whose name the new field must not take', async () => {
    const pdf = await withForm((doc) => {
      const parent = doc.context.nextRef();
      const kid = field(doc, { T: text('a'), Parent: parent });
      doc.context.assign(parent, doc.context.obj({ T: text('Firma1'), FT: 'Tx', Kids: [kid] }));
      return [parent];
    });
    assert.deepEqual(
      listFormFields(pdf).map((f) => f.name),
      ['Firma1', 'Firma1.a'],
    );
    assert.equal(nextFieldName(listFormFields(pdf)), 'Firma2');
  });
});
