// The signing core's entry points show only sentences of this program. Errors of
// pdf-lib's parser carry their byte offset in pdf-lib's own wording; they become a
// sentence of ours naming that offset. Anything else that escapes from JavaScript
// or pdf-lib is a fault of the program and is reported as such, with the original
// kept as the cause for the developer console.

import { CoreError, InternalFaultError, PdfStructureError } from './errors.ts';

export const internalFaultMessage =
  'the PDF could not be processed because of an unexpected fault in this program; the file was not changed';

export const encryptedMessage = 'the PDF is encrypted, which is not supported';

// pdf-lib's errors subclass Error in ES5 style, so they are plain Errors at run time and
// `instanceof` cannot tell them apart: they are known by their fixed texts.
const PARSE_FAULTS: [RegExp, string][] = [
  [/^Failed to parse number/, 'a number is malformed'],
  [/unbalanced parenthesis/, 'a string has no closing parenthesis'],
  [/Failed to parse PDF stream/, 'a stream has no end'],
  [/Did not find expected keyword/, 'a keyword is missing'],
  [/^Expected instance of/, 'a value has the wrong type'],
  [/stream encoding not supported$/, 'a stream uses a filter that is not supported'],
  [/nest more than \d+ deep/, 'its arrays and dictionaries nest too deeply to be read'],
];

/** What a pdf-lib error says went wrong, in a few words of ours. */
export function parseFaultOf(error: unknown): string {
  const message = error instanceof Error ? error.message : '';
  return PARSE_FAULTS.find(([pattern]) => pattern.test(message))?.[1] ?? 'its syntax is not valid';
}

/** True for pdf-lib's error about a filter it does not have. */
export function isUnsupportedFilter(error: unknown): boolean {
  return error instanceof Error && /stream encoding not supported$/.test(error.message);
}

/**
 * `error` as the page may show it: a refusal of ours or a time-stamp failure unchanged, a
 * pdf-lib parse error as a sentence naming its offset, anything else as an internal fault.
 */
export function inOwnWords(error: unknown): Error {
  if (error instanceof CoreError) return error;
  const message = error instanceof Error ? error.message : '';
  if (/^Input document to `PDFDocument.load` is encrypted/.test(message)) {
    return new PdfStructureError(encryptedMessage, {}, { cause: error });
  }
  if (/^Failed to parse PDF document [(][^)]*[)]: No PDF header found$/.test(message)) {
    return new PdfStructureError('the file does not start with a PDF header', { offset: 0 }, { cause: error });
  }
  const offset = /^Failed to parse (?:PDF document|number) \(line:\d+ col:\d+ offset=(\d+)\)/.exec(message)?.[1];
  if (offset !== undefined) {
    return new PdfStructureError(
      `the PDF cannot be read at byte ${offset}: ${parseFaultOf(error)}`,
      { offset: Number(offset) },
      {
        cause: error,
      },
    );
  }
  // pdf-lib's parser and serialiser recurse into nested arrays and dictionaries.
  if (error instanceof RangeError && /call stack/i.test(message)) {
    // Our own parser's bound says where; other readers give up at the same depth.
    const bound = /nest more than (\d+) deep at byte (\d+)/.exec(message);
    const where = bound === null ? '' : `: more than ${bound[1]} levels at byte ${bound[2]}`;
    return new PdfStructureError(
      `the PDF nests arrays or dictionaries too deeply to be read${where}`,
      {},
      { cause: error },
    );
  }
  if (isUnsupportedFilter(error)) {
    return new PdfStructureError('the PDF holds a stream whose filter is not supported', {}, { cause: error });
  }
  return new InternalFaultError(internalFaultMessage, { cause: error });
}

/** Runs one stage of an entry point; whatever it throws reaches the caller in our words. */
export async function inOwnWordsAsync<T>(stage: () => Promise<T>): Promise<T> {
  try {
    return await stage();
  } catch (error) {
    throw inOwnWords(error);
  }
}

/** The same for a synchronous stage. */
export function inOwnWordsSync<T>(stage: () => T): T {
  try {
    return stage();
  } catch (error) {
    throw inOwnWords(error);
  }
}
