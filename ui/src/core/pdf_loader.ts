// Loading a PDF for the signing core: the bounded pdf-lib loader, with every
// indirect /Length read where the file's cross-reference sections put it, so
// that streams are read by their length as the structure check reads them
// and the full save writes them whole.

import type { PDFDocument } from 'pdf-lib';
import type { ChainDocument } from './chain_document.ts';
import { indirectLengths, openPdfFile } from './object_reader.ts';
import { parsePdfDocument } from './bounded_parser.ts';
import { badReferencesRead } from './object_parser.ts';
import { NO_LENGTHS, type StreamLengths } from './object_cursor.ts';
import { refuseBadReferences } from './references.ts';
import { readCrossReferences } from './xref_reader.ts';

/**
 * Loads `bytes` into pdf-lib's model with the bounded loader
 * (`parsePdfDocument`: pdf-lib's load options `updateMetadata` false and
 * `throwOnInvalidObject` true, encryption refused). Every stream holds the
 * data its /Length says whenever that length leads to the end keyword; the
 * chain of `bytes`, when already read, gives the indirect lengths.
 */
export async function loadPdfDocument(bytes: Uint8Array, chain?: ChainDocument): Promise<PDFDocument> {
  const lengths = chain
    ? indirectLengths(chain.file, chain.xref.entries, chain.objectStreams)
    : lengthsAlongChain(bytes);
  const badBefore = badReferencesRead();
  const pdf = await parsePdfDocument(bytes, lengths, chain?.file.decoded);
  refuseBadReferences(pdf, badReferencesRead() === badBefore);
  return pdf;
}

/**
 * The indirect lengths of `bytes` as its cross-reference chain gives them;
 * the chain is read when the first indirect length is asked for, so a file
 * with direct lengths only costs nothing more. None are known when the
 * chain cannot be read: the loader reads files front to back and loads some
 * that the structure check refuses (an unsigned PDF is saved in full without
 * the check), and their lengths are then taken from the loaded document
 * after the reading.
 */
export function lengthsAlongChain(bytes: Uint8Array): StreamLengths {
  let lengths: StreamLengths | undefined;
  return (ref) => {
    if (lengths === undefined) {
      const file = openPdfFile(bytes);
      try {
        lengths = indirectLengths(file, readCrossReferences(file).entries, new Map());
      } catch {
        lengths = NO_LENGTHS;
      }
    }
    return lengths(ref);
  };
}
