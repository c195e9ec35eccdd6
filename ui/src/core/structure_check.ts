// The structure check: pdf-lib reads a file front to back and keeps the last
// definition of each object, while viewers follow the cross-reference chain.
// The check reads every in-use object where the chain puts it (a stream by
// its /Length), requires it to serialise to the same bytes as the object
// pdf-lib loaded, and then deletes from the loaded document whatever the
// chain does not list, so that what is signed is what viewers show.

import { PDFDocument, PDFName, PDFRef } from 'pdf-lib';
import { serializeParts, sameSerialization } from './serialization.ts';

import { PdfStructureError } from './errors.ts';
import { nameValue } from './page_tree.ts';
import {
  indirectLengths,
  openPdfFile,
  readCompressedObject,
  readObjectAt,
  type ObjectStreamCache,
} from './object_reader.ts';
import { isStreamOfType } from './pdf_values.ts';
import { readCrossReferences, type XrefInfo } from './xref_reader.ts';

export type { XrefEntry, XrefInfo } from './xref_reader.ts';

/**
 * Checks `doc`, just loaded from `bytes`, against the file's cross-reference
 * chain and returns the chain's facts. Throws a `PdfStructureError` (or
 * passes pdf-lib's own parse and type errors through) on the first fault; on
 * failure nothing has been deleted. On success every object that the chain
 * does not list as in use has been deleted from `doc`.
 */
export function checkLoadedObjects(bytes: Uint8Array, doc: PDFDocument): XrefInfo {
  const file = openPdfFile(bytes);
  const info = readCrossReferences(file);
  const loadedRoot = doc.context.trailerInfo.Root;
  if (String(info.root) !== String(loadedRoot)) {
    throw new PdfStructureError(
      info.root === undefined
        ? `the PDF's newest trailer, at byte ${info.offset}, names no catalog`
        : `the PDF's newest trailer names ${nameValue(info.root)} as its catalog, but ${loadedRoot === undefined ? 'no catalog' : nameValue(loadedRoot)} comes last in the file`,
      { offset: info.offset },
    );
  }
  // pdf-lib decides from the trailer it read last whether the file is
  // encrypted; a section outside the chain could hide the newest trailer's
  // /Encrypt, and the encrypted strings and streams would then be saved and
  // signed as plain ones.
  const newestEncrypt = info.trailer.get(PDFName.of('Encrypt'));
  const loadedEncrypt = doc.context.trailerInfo.Encrypt;
  if (String(newestEncrypt) !== String(loadedEncrypt)) {
    throw new PdfStructureError(
      `the PDF's newest trailer names ${newestEncrypt === undefined ? 'no encryption dictionary' : `${nameValue(newestEncrypt)} as its encryption dictionary`}, but ${loadedEncrypt === undefined ? 'none' : nameValue(loadedEncrypt)} comes last in the file`,
      { offset: info.offset },
    );
  }

  const listed = new Set<string>();
  const cache: ObjectStreamCache = new Map();
  // Streams are read by their length, an indirect one as the chain lists
  // it: a loader that cut a stream short then differs from the file.
  file.lengths = indirectLengths(file, info.entries, cache);
  for (const [number, entry] of info.entries) {
    if (entry.type === 'free') continue;
    const ref = PDFRef.of(number, entry.type === 'offset' ? entry.generation : 0);
    const parsed =
      entry.type === 'offset'
        ? readObjectAt(file, entry.offset, ref)
        : readCompressedObject(file, info.entries, entry, number, cache);
    // pdf-lib keeps no cross-reference or object stream as an object.
    if (isStreamOfType(parsed, 'XRef') || isStreamOfType(parsed, 'ObjStm')) continue;
    const object = ref.toString();
    listed.add(object);
    const loaded = doc.context.lookup(ref);
    const where = { object, offset: entry.type === 'offset' ? entry.offset : undefined };
    if (loaded === undefined) {
      throw new PdfStructureError(
        `pdf-lib did not load object ${object}, which the cross-reference table lists`,
        where,
      );
    }
    if (!sameSerialization(serializeParts(loaded), serializeParts(parsed))) {
      throw new PdfStructureError(
        `the PDF holds two versions of object ${object}: viewers show one and the signature would cover the other`,
        where,
      );
    }
  }

  for (const [ref] of doc.context.enumerateIndirectObjects()) {
    if (!listed.has(ref.toString())) doc.context.delete(ref);
  }
  // New objects are numbered after every number the chain lists and the newest /Size
  // (`largestTaken`): a deleted leftover does not decide.
  doc.context.largestObjectNumber = info.largestTaken;
  return info;
}
