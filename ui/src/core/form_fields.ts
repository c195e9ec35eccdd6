// The interactive form's fields as the signing flow needs them: their fully qualified names
// (those of non-terminal fields too, which a new field's name must not repeat) and whether
// each is a signed signature field.
//
// pdf-lib's own field listing throws on the first /Fields or /Kids entry that is not a
// dictionary; a reference to a missing object is such an entry, and PDF reads it as null.
// Such entries name no field, so this walk passes over them, and over a field met twice
// (a /Kids cycle), instead of refusing a file that viewers open.
//
// Whether a PDF is signed must not hang on one path: a later update may have re-saved the
// catalog without its /AcroForm, while the signed field still hangs on its page. Fields are
// therefore also found from the pages' widget annotations, and any signature value among the
// file's objects makes it count as signed, so that it is never rewritten in full.
import {
  PDFArray,
  PDFContext,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFObject,
  PDFRef,
  PDFString,
  pdfDocEncodingDecode,
} from 'pdf-lib';
import { PdfStructureError } from './errors.ts';
import { catalogOf, readPageTree, type PageTree } from './page_tree.ts';
import { indirectObjectsOf } from './pdf_lib_fence/pdf_internals.ts';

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

/** Deeper than any real form (a few levels), and within what other readers follow. */
export const MAX_FIELD_DEPTH = 256;

const key = {
  acroForm: PDFName.of('AcroForm'),
  fields: PDFName.of('Fields'),
  kids: PDFName.of('Kids'),
  partialName: PDFName.of('T'),
  fieldType: PDFName.of('FT'),
  value: PDFName.of('V'),
  parent: PDFName.of('Parent'),
  subtype: PDFName.of('Subtype'),
  widget: PDFName.of('Widget'),
  byteRange: PDFName.of('ByteRange'),
  contents: PDFName.of('Contents'),
};

/**
 * All fields of the document's form, top-level and below non-terminal fields, each before
 * its kids, in document order, then the fields that only the pages' widget annotations
 * lead to. Changes nothing.
 */
export function listFormFields(pdf: PDFDocument, tree: PageTree = readPageTree(pdf)): FormField[] {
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
    return partial instanceof PDFString || partial instanceof PDFHexString ? textOf(partial) : undefined;
  };
  const typeOf = (dict: PDFDict) => {
    const type = context.lookup(dict.get(key.fieldType));
    return type instanceof PDFName ? type.decodeText() : undefined;
  };

  const form = dictAt(catalogOf(pdf).get(key.acroForm));
  const fields: FormField[] = [];
  const seen = new Set<PDFDict>();

  // Viewers climb each field's /Parent chain for its full name, and one that loops never
  // ends there: such a form is refused. Chains found good are not climbed again.
  const goodChains = new Set<PDFDict>();
  const refuseParentLoop = (dict: PDFDict) => {
    const climbed = new Set<PDFDict>([dict]);
    let entry = dict.get(key.parent);
    for (
      let up = dictAt(entry);
      up !== undefined && !goodChains.has(up);
      entry = up.get(key.parent), up = dictAt(entry)
    ) {
      if (climbed.has(up)) {
        const named = entry instanceof PDFRef ? entry.toString() : undefined;
        throw new PdfStructureError(
          `the PDF's form cannot be read: the /Parent chain of a field loops back to ${named ?? 'a field'}`,
          {
            object: named,
          },
        );
      }
      climbed.add(up);
    }
    for (const good of climbed) goodChains.add(good);
  };

  // Iterative, each field before its kids: a hierarchy can be thousands of levels deep. A
  // field's name is its parent's joined to its partial name; strings joined so share their
  // parts, so a deep hierarchy's names cost no more than its partial names.
  const visit = (top: PDFDict, names: string | undefined, inheritedType: string | undefined) => {
    const stack = [{ dict: top, names, inheritedType, depth: 1, entry: undefined as PDFObject | undefined }];
    while (stack.length > 0) {
      const { dict, names, inheritedType, depth, entry } = stack.pop()!;
      if (seen.has(dict)) continue;
      if (depth > MAX_FIELD_DEPTH) {
        // Other readers follow a form's hierarchy by recursion, and poppler does not come back
        // from one thousands of levels deep.
        const named = entry instanceof PDFRef ? entry.toString() : undefined;
        throw new PdfStructureError(
          `the PDF's form nests its fields more than ${MAX_FIELD_DEPTH} levels deep${named === undefined ? '' : ` at ${named}`}`,
          {
            object: named,
          },
        );
      }
      seen.add(dict);
      refuseParentLoop(dict);
      const partial = partialNameOf(dict);
      const path = partial === undefined ? names : names === undefined ? partial : `${names}.${partial}`;
      const fieldType = typeOf(dict) ?? inheritedType;
      // Kids with a partial name are fields; kids without one are only widgets of this field.
      // A kid already met (a cycle) is left out, so the walk ends.
      const kids: { dict: PDFDict; entry: PDFObject }[] = [];
      for (const kidEntry of arrayIn(dict, key.kids)) {
        const kid = dictAt(kidEntry);
        if (kid !== undefined && kid.has(key.partialName) && !seen.has(kid)) kids.push({ dict: kid, entry: kidEntry });
      }
      const terminal = kids.length === 0;
      const signed = terminal && fieldType === 'Sig' && dict.has(key.value);
      fields.push({ name: path ?? '', fieldType, signed, terminal });
      for (let i = kids.length - 1; i >= 0; i--) {
        stack.push({ ...kids[i]!, names: path, inheritedType: fieldType, depth: depth + 1 });
      }
    }
  };

  // A /Fields entry should be a root field, but some files list a field that has a /Parent:
  // its name and type then come from that chain, as for any field, so that a signed field
  // listed this way still counts and its full name still blocks the new one's.
  const ancestry = (dict: PDFDict) => {
    refuseParentLoop(dict);
    const names: string[] = [];
    let type: string | undefined;
    for (let up = dictAt(dict.get(key.parent)); up !== undefined; up = dictAt(up.get(key.parent))) {
      const partial = partialNameOf(up);
      if (partial !== undefined) names.push(partial);
      type ??= typeOf(up);
    }
    return { names: names.length === 0 ? undefined : names.reverse().join('.'), type };
  };

  const visitWithAncestry = (dict: PDFDict) => {
    const { names, type } = ancestry(dict);
    visit(dict, names, type);
  };
  for (const entry of form === undefined ? [] : arrayIn(form, key.fields)) {
    const dict = dictAt(entry);
    if (dict !== undefined) visitWithAncestry(dict);
  }
  // A widget without a partial name is only the widget of its parent field.
  eachPageWidget(context, tree, (annot) => {
    const parent = annot.has(key.partialName) ? undefined : dictAt(annot.get(key.parent));
    const field = parent ?? annot;
    if (!seen.has(field)) visitWithAncestry(field);
  });
  return fields;
}

/** True when `dict` holds a signature value: a /ByteRange array and a /Contents string. */
export function isSignatureValue(dict: PDFDict): boolean {
  const contents = dict.get(key.contents);
  return (
    dict.get(key.byteRange) instanceof PDFArray && (contents instanceof PDFHexString || contents instanceof PDFString)
  );
}

/**
 * The number of signatures the document holds: its signed signature fields, or, when
 * more, the signature values among its indirect objects (a signature whose field no path
 * leads to still covers the file). At least 1 means the file must only be updated
 * incrementally. `knownValues`: the signature values, when counted already.
 */
export function countSignedFields(
  pdf: PDFDocument,
  fields: readonly FormField[] = listFormFields(pdf),
  knownValues?: number,
): number {
  const signedFields = fields.filter((field) => field.signed).length;
  // Counted when the file was opened: counting again would walk every object, and a view kept
  // for signing (view_objects.ts) would then list them all to its save.
  if (knownValues !== undefined) return Math.max(signedFields, knownValues);
  let values = 0;
  // Spread: every object of the document is asked, before the engine optimises a loop.
  const objects = [...indirectObjectsOf(pdf.context).values()];
  for (let i = 0; i < objects.length; i++) {
    const object = objects[i];
    if (object instanceof PDFDict && isSignatureValue(object)) values++;
  }
  return Math.max(signedFields, values);
}

/**
 * The top-level fields, by reference, of signed signature fields that only a page's widget
 * annotation leads to (the /AcroForm lost or never listed them). The new signature's form
 * lists them again, so that viewers show the earlier signatures beside the new one.
 */
export function unlistedSignedFields(pdf: PDFDocument, tree: PageTree): PDFRef[] {
  const { context } = pdf;
  const dictAt = (entry: PDFObject | undefined) => {
    const value = entry === undefined ? undefined : context.lookup(entry);
    return value instanceof PDFDict ? value : undefined;
  };
  const form = dictAt(catalogOf(pdf).get(key.acroForm));
  const listedFields = form === undefined ? undefined : context.lookup(form.get(key.fields));
  const listed = new Set(listedFields instanceof PDFArray ? listedFields.asArray() : []);
  const found: PDFRef[] = [];
  eachPageWidget(context, tree, (annot, entry) => {
    if (!(entry instanceof PDFRef)) return;
    const field = annot.has(key.partialName) ? annot : (dictAt(annot.get(key.parent)) ?? annot);
    if (!field.has(key.value)) return;
    // Up to the top-level field, noting the field type on the way.
    let top: PDFRef = entry;
    let type = context.lookup(annot.get(key.fieldType));
    const met = new Set<PDFDict>([annot]);
    for (let up = annot.get(key.parent); up instanceof PDFRef;) {
      const dict = dictAt(up);
      if (dict === undefined || met.has(dict)) break;
      met.add(dict);
      type ??= context.lookup(dict.get(key.fieldType));
      top = up;
      up = dict.get(key.parent);
    }
    if (type === PDFName.of('Sig') && !listed.has(top) && !found.includes(top)) found.push(top);
  });
  return found;
}

/**
 * Calls `visit` for each widget annotation on the pages of `tree`, in page order, with the
 * entry of the page's /Annots that names it.
 */
function eachPageWidget(context: PDFContext, tree: PageTree, visit: (annot: PDFDict, entry: PDFObject) => void): void {
  for (const page of tree.pages) {
    // Most pages of a long document have no annotations: nothing is looked up for them.
    if (page.annots === undefined) continue;
    const annots = context.lookup(page.annots);
    for (const entry of annots instanceof PDFArray ? annots.asArray() : []) {
      const annot = context.lookup(entry);
      if (annot instanceof PDFDict && context.lookup(annot.get(key.subtype)) === key.widget) visit(annot, entry);
    }
  }
}

/**
 * A text string's text, as pdf-lib's `decodeText` reads it (UTF-16BE after its byte-order
 * mark, else PDFDocEncoding), without handing every character to one call: pdf-lib's runs
 * out of call stack on a name of a hundred thousand characters, which is legal.
 */
export function textOf(value: PDFString | PDFHexString): string {
  const bytes = value.asBytes();
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff)
    return new TextDecoder('utf-16be').decode(bytes.subarray(2));
  let text = '';
  for (let at = 0; at < bytes.length; at += TEXT_CHUNK)
    text += pdfDocEncodingDecode(bytes.subarray(at, at + TEXT_CHUNK));
  return text;
}
const TEXT_CHUNK = 4096;
