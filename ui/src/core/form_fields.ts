// The interactive form's fields as the signing flow needs them: their fully qualified names
// (those of non-terminal fields too, which a new field's name must not repeat) and whether
// each is a signed signature field.
//
// pdf-lib's own field listing throws on the first /Fields or /Kids entry that is not a
// dictionary; a reference to a missing object is such an entry, and PDF reads it as null.
// Such entries name no field, so this walk passes over them, and over a field met twice
// (a /Kids cycle), instead of refusing a file that viewers open.
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFObject, PDFString } from 'pdf-lib';

export interface FormField {
  /** The partial names (/T) of the field's ancestors and its own, joined by ".". */
  name: string;
  /** The field type (/FT), inherited from its ancestors; undefined when none gives one. */
  fieldType: string | undefined;
  /** A terminal signature field (/FT /Sig) whose own dictionary has a value (/V). */
  signed: boolean;
  /** False for a field whose kids are fields; it is listed before them. */
  terminal: boolean;
}

const key = {
  acroForm: PDFName.of('AcroForm'),
  fields: PDFName.of('Fields'),
  kids: PDFName.of('Kids'),
  partialName: PDFName.of('T'),
  fieldType: PDFName.of('FT'),
  value: PDFName.of('V'),
  parent: PDFName.of('Parent'),
};

/**
 * All fields of the document's form, top-level and below non-terminal fields, each before
 * its kids, in document order; empty when the catalog has no /AcroForm dictionary. Changes
 * nothing.
 */
export function listFormFields(pdf: PDFDocument): FormField[] {
  const context = pdf.context;
  const dictAt = (entry: PDFObject | undefined) => {
    const value = entry === undefined ? undefined : context.lookup(entry);
    return value instanceof PDFDict ? value : undefined;
  };
  const arrayIn = (dict: PDFDict, name: PDFName) => {
    const value = context.lookup(dict.get(name));
    return value instanceof PDFArray ? value.asArray() : [];
  };

  const partialNameOf = (dict: PDFDict) => {
    const partial = context.lookup(dict.get(key.partialName));
    return partial instanceof PDFString || partial instanceof PDFHexString ? partial.decodeText() : undefined;
  };
  const typeOf = (dict: PDFDict) => {
    const type = context.lookup(dict.get(key.fieldType));
    return type instanceof PDFName ? type.decodeText() : undefined;
  };

  const form = dictAt(pdf.catalog.get(key.acroForm));
  if (form === undefined) return [];
  const fields: FormField[] = [];
  const seen = new Set<PDFDict>();

  const visit = (dict: PDFDict, names: readonly string[], inheritedType: string | undefined) => {
    if (seen.has(dict)) return;
    seen.add(dict);
    const partial = partialNameOf(dict);
    const path = partial === undefined ? names : [...names, partial];
    const fieldType = typeOf(dict) ?? inheritedType;
    // Kids with a partial name are fields; kids without one are only widgets of this field.
    // A kid already met (a cycle) is left out, so the walk ends.
    const kids = arrayIn(dict, key.kids)
      .map(dictAt)
      .filter((kid): kid is PDFDict => kid !== undefined && kid.has(key.partialName) && !seen.has(kid));
    const terminal = kids.length === 0;
    const signed = terminal && fieldType === 'Sig' && dict.has(key.value);
    fields.push({ name: path.join('.'), fieldType, signed, terminal });
    for (const kid of kids) visit(kid, path, fieldType);
  };

  // A /Fields entry should be a root field, but some files list a field that has a /Parent:
  // its name and type then come from that chain, as for any field, so that a signed field
  // listed this way still counts and its full name still blocks the new one's.
  const ancestry = (dict: PDFDict) => {
    const names: string[] = [];
    let type: string | undefined;
    const met = new Set<PDFDict>([dict]);
    for (let up = dictAt(dict.get(key.parent)); up !== undefined && !met.has(up); up = dictAt(up.get(key.parent))) {
      met.add(up);
      const partial = partialNameOf(up);
      if (partial !== undefined) names.unshift(partial);
      type ??= typeOf(up);
    }
    return { names, type };
  };

  for (const entry of arrayIn(form, key.fields)) {
    const dict = dictAt(entry);
    if (dict === undefined) continue;
    const { names, type } = ancestry(dict);
    visit(dict, names, type);
  }
  return fields;
}

/** The number of signed signature fields; an empty signature field does not count. */
export function countSignedFields(pdf: PDFDocument): number {
  return listFormFields(pdf).filter((field) => field.signed).length;
}
