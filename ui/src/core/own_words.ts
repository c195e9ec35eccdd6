// The signing core's entry points show only sentences of this program. Errors of
// pdf-lib's parser carry their byte offset in pdf-lib's own wording; they become a
// sentence of ours naming that offset. Anything else that escapes from JavaScript
// or pdf-lib is a fault of the program and is reported as such, with the original
// kept as the cause for the developer console.

import {
  EncryptedPDFError,
  MissingKeywordError,
  MissingPDFHeaderError,
  NumberParsingError,
  PDFParsingError,
  PDFStreamParsingError,
  UnbalancedParenthesisError,
  UnexpectedObjectTypeError,
  UnsupportedEncodingError,
} from 'pdf-lib';
import { CoreError, InternalFaultError, PdfStructureError } from './errors.ts';
import { TimestampError } from './timestamp.ts';

export const internalFaultMessage =
  'the PDF could not be processed because of an unexpected fault in this program; the file was not changed';

export const encryptedMessage = 'the PDF is encrypted, which is not supported';

/** What a pdf-lib parse error says went wrong, in a few words of ours. */
export function parseFaultOf(error: unknown): string {
  if (error instanceof NumberParsingError) return 'a number is malformed';
  if (error instanceof UnbalancedParenthesisError) return 'a string has no closing parenthesis';
  if (error instanceof PDFStreamParsingError) return 'a stream has no end';
  if (error instanceof MissingKeywordError) return 'a keyword is missing';
  if (error instanceof UnexpectedObjectTypeError) return 'a value has the wrong type';
  if (error instanceof UnsupportedEncodingError) return 'a stream uses a filter that is not supported';
  return 'its syntax is not valid';
}

/** The byte offset pdf-lib writes into its parse errors ("offset=123"), if any. */
function parseOffsetOf(error: Error): number | undefined {
  const match = /offset=(\d+)/.exec(error.message);
  return match ? Number(match[1]) : undefined;
}

/**
 * `error` as the page may show it: a refusal of ours or a time-stamp failure unchanged, a
 * pdf-lib parse error as a sentence naming its offset, anything else as an internal fault.
 */
export function inOwnWords(error: unknown): Error {
  if (error instanceof CoreError || error instanceof TimestampError) return error;
  if (error instanceof EncryptedPDFError) return new PdfStructureError(encryptedMessage, {}, { cause: error });
  if (error instanceof MissingPDFHeaderError) {
    return new PdfStructureError('the file does not start with a PDF header', { offset: 0 }, { cause: error });
  }
  if (error instanceof PDFParsingError || error instanceof NumberParsingError) {
    const offset = parseOffsetOf(error);
    if (offset !== undefined) {
      return new PdfStructureError(`the PDF cannot be read at byte ${offset}: ${parseFaultOf(error)}`, { offset }, {
        cause: error,
      });
    }
  }
  if (error instanceof UnsupportedEncodingError) {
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
