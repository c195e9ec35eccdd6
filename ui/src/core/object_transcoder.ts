// Writing an object's full-save serialisation straight from the file's bytes. The full save
// writes each object as pdf-lib's writer writes what the core's object parser builds from
// it, and for most objects of a long document (content streams, their lengths, resource
// dictionaries) that text follows from the bytes token by token: names and whole numbers
// written as read, strings copied, dictionaries one entry a line, a stream's /Length its
// data's length. Building pdf-lib's objects only to serialise them at once was most of the
// time a view of such a document took. The transcoder reads the tokens exactly as the
// parser does (the same quirks: a dictionary ends where either of the next two bytes is
// ">", a number runs over signs and points up to its first point, "true", "false" and
// "null" match as prefixes) and declines everything whose serialisation is not its text:
// escapes in names, numbers not written as String() writes them, duplicate keys, a stream
// whose length does not lead to its end keyword, the types the reading must see as objects,
// and anything the parser would refuse. A declined object is parsed as before.

import { PDFRef } from 'pdf-lib';
import { FileOutput } from './object_writer.ts';
import type { StreamLengths } from './object_parser.ts';
import { keywordCodes } from './pdf_lib_fence/pdf_internals.ts';
import {
  badHexAt,
  CAPITAL_R,
  CR,
  DIGIT,
  ENDSTREAM,
  FALSE,
  GREATER_THAN,
  LEFT_BRACKET,
  LEFT_PAREN,
  LESS_THAN,
  LF,
  MINUS,
  NAME_END,
  NULL,
  NUMERIC,
  PERIOD,
  RIGHT_BRACKET,
  SLASH,
  SMALL_F,
  SMALL_N,
  SMALL_T,
  SPACE,
  STREAM,
  TRUE,
  ZERO,
  afterWhitespaceAndComments,
  keywordAt,
  literalStringEnd,
  numberTokenEnd,
} from './pdf_syntax.ts';

const HASH = 0x23;
const EXCLAMATION = 0x21;
const TILDE = 0x7e;

const ENDOBJ = keywordCodes('endobj');
const TYPE = keywordCodes('Type');
const LENGTH = keywordCodes('Length');
const BYTE_RANGE = keywordCodes('ByteRange');
const PARENT = keywordCodes('Parent');
const ANNOTS = keywordCodes('Annots');
const PAGE = keywordCodes('Page');
// Types the reading must hold as objects: object and cross-reference streams are read for
// what they hold.
const TYPES_READ = ['ObjStm', 'XRef'].map(keywordCodes);

// Numbers written as String() writes the value they are read as: at most this many digits,
// and so few decimals that String() never turns to an exponent.
const MOST_DIGITS = 15;
const MOST_DECIMALS = 6;
const MAX_GENERATION = 65535;
// Nesting deeper than this is left to the parser, which words its own limit.
const MOST_NESTING = 64;
// Dictionaries with more keys are left to the parser: keys are compared pairwise.
const MOST_KEYS = 64;

const OTHER = 0;
const WHOLE = 1;
const REFERENCE = 2;

/** The object was not transcoded; the caller parses it. */
const DECLINED = -1;

/**
 * Writes the objects of one file as the full save writes them, without building them: each
 * `transcode` either writes an object's serialisation to the output, or declines and
 * writes nothing.
 */
export class ObjectTranscoder {
  private pos = 0;
  private depth = 0;
  // Each open dictionary's keys as (start, end) pairs in the bytes: the first `keysHeld`
  // numbers of one array that is never shortened (emptying it for every object made garbage).
  private readonly keys: number[] = [];
  private keysHeld = 0;
  // What the last value written was, when a whole number or a reference: a stream's
  // /Length is read from them.
  private lastKind = OTHER;
  private lastWhole = 0;
  private lastGeneration = 0;

  /**
   * What a page's walk reads, when the object last transcoded is a page dictionary whose
   * /Parent and /Annots are references or absent: [parent number, generation, annots
   * number, generation], -1 for an absent one, valid until the next object is transcoded.
   * Undefined for any other object.
   */
  glance: number[] | undefined;
  private pageType = false;
  // Reused by every object: the glance is read before the next one is transcoded.
  private readonly pageEntries = [-1, -1, -1, -1];
  private pageEntriesPlain = true;

  /**
   * `lengths`: the values of indirect stream lengths; none for the data of an object
   * stream, where every stream is declined.
   */
  constructor(
    private readonly bytes: Uint8Array,
    private readonly lengths: StreamLengths | undefined,
    private readonly out: FileOutput,
  ) {}

  /**
   * The body of the indirect object whose header ends at `start`, written to the output as
   * the full save writes the object the parser reads there. Returns where the parser's
   * reading of the body (end keyword included) ends, or -1, with nothing written, when
   * declined.
   */
  transcode(start: number): number {
    const end = this.transcodeValue(start);
    if (end < 0) return DECLINED;
    this.skip();
    if (this.matches(ENDOBJ)) this.pos += ENDOBJ.length;
    return this.pos;
  }

  /**
   * The object that starts at `start` (after whitespace), written as `transcode` writes a
   * body; returns where the parser's reading of it ends (an object stream's object has no
   * end keyword), or -1 when declined.
   */
  transcodeValue(start: number): number {
    const mark = this.out.textWritten;
    this.pos = start;
    this.depth = 0;
    this.keysHeld = 0;
    this.glance = undefined;
    this.pageType = false;
    this.pageEntries.fill(-1);
    this.pageEntriesPlain = true;
    this.skip();
    if (this.matches(ENDOBJ) || !this.value(true)) {
      this.out.cutText(mark);
      return DECLINED;
    }
    if (this.pageType && this.pageEntriesPlain) this.glance = this.pageEntries;
    return this.pos;
  }

  private skip(): void {
    this.pos = afterWhitespaceAndComments(this.bytes, this.pos);
  }

  private matches(keyword: readonly number[], at = this.pos): boolean {
    return keywordAt(this.bytes, at, keyword);
  }

  private sameBytes(start: number, end: number, keyword: readonly number[]): boolean {
    return end - start === keyword.length && this.matches(keyword, start);
  }

  private sameSpans(start: number, end: number, otherStart: number, otherEnd: number): boolean {
    if (end - start !== otherEnd - otherStart) return false;
    const { bytes } = this;
    for (let i = 0; i < end - start; i++) if (bytes[start + i] !== bytes[otherStart + i]) return false;
    return true;
  }

  /** The value that comes next, written; false when declined. */
  private value(top = false): boolean {
    this.lastKind = OTHER;
    this.skip();
    const { bytes, out } = this;
    const at = this.pos;
    const byte = bytes[at]!;
    if (byte === SMALL_T && this.matches(TRUE)) return this.keyword(TRUE);
    if (byte === SMALL_F && this.matches(FALSE)) return this.keyword(FALSE);
    if (byte === SMALL_N && this.matches(NULL)) return this.keyword(NULL);
    if (byte === LESS_THAN) return bytes[at + 1] === LESS_THAN ? this.dictOrStream(top) : this.hexString();
    if (byte === LEFT_PAREN) return this.literalString();
    if (byte === SLASH) {
      const end = this.name();
      if (end < 0) return false;
      out.span(bytes, at, end);
      return true;
    }
    if (byte === LEFT_BRACKET) return this.array();
    if (NUMERIC[byte]) return this.numberOrReference();
    return false;
  }

  private keyword(keyword: readonly number[]): boolean {
    this.out.span(this.bytes, this.pos, this.pos + keyword.length);
    this.pos += keyword.length;
    return true;
  }

  /**
   * Past a name whose serialisation is its text: returns its end, or -1 for a name the
   * writer writes otherwise (escapes, bytes outside the printable range).
   */
  private name(): number {
    const { bytes } = this;
    let at = this.pos + 1;
    for (; at < bytes.length && !NAME_END[bytes[at]!]; at++) {
      const byte = bytes[at]!;
      if (byte < EXCLAMATION || byte > TILDE || byte === HASH) return DECLINED;
    }
    this.pos = at;
    return at;
  }

  // As written, from "<" to the first ">".
  private hexString(): boolean {
    const end = this.bytes.indexOf(GREATER_THAN, this.pos);
    // A character that is no hexadecimal digit is left to the parser, which refuses it.
    if (end < 0 || badHexAt(this.bytes, this.pos + 1, end) >= 0) return false;
    this.out.span(this.bytes, this.pos, end + 1);
    this.pos = end + 1;
    return true;
  }

  // As written, up to the parenthesis that balances the first, escapes kept.
  private literalString(): boolean {
    const end = literalStringEnd(this.bytes, this.pos);
    if (end < 0) return false;
    this.out.span(this.bytes, this.pos, end);
    this.pos = end;
    return true;
  }

  private array(): boolean {
    if (++this.depth > MOST_NESTING) return false;
    const { bytes, out } = this;
    this.pos++;
    out.byte(LEFT_BRACKET);
    out.byte(SPACE);
    this.skip();
    while (bytes[this.pos] !== RIGHT_BRACKET) {
      if (this.pos >= bytes.length || !this.value()) return false;
      out.byte(SPACE);
      this.skip();
    }
    this.pos++;
    out.byte(RIGHT_BRACKET);
    this.depth--;
    return true;
  }

  private numberToken(): number {
    return numberTokenEnd(this.bytes, this.pos);
  }

  /**
   * True when the token from `start` to `end` is written back as it stands: an optional
   * minus, a whole part without leading zeros and, optionally, a point and decimals not
   * ending in 0; not "-0"; digits and decimals few enough.
   */
  private plainNumber(start: number, end: number, whole: boolean): boolean {
    const { bytes } = this;
    let at = start;
    if (bytes[at] === MINUS) {
      if (whole) return false;
      at++;
    }
    const digitsStart = at;
    while (at < end && DIGIT[bytes[at]!]) at++;
    const wholeDigits = at - digitsStart;
    if (wholeDigits === 0 || (wholeDigits > 1 && bytes[digitsStart] === ZERO)) return false;
    if (at === end) {
      return (
        wholeDigits <= MOST_DIGITS && !(bytes[start] === MINUS && wholeDigits === 1 && bytes[digitsStart] === ZERO)
      );
    }
    if (whole || bytes[at] !== PERIOD) return false;
    const decimalsStart = ++at;
    while (at < end && DIGIT[bytes[at]!]) at++;
    const decimals = at - decimalsStart;
    return (
      at === end &&
      decimals >= 1 &&
      decimals <= MOST_DECIMALS &&
      wholeDigits + decimals <= MOST_DIGITS &&
      bytes[end - 1] !== ZERO
    );
  }

  private numberOrReference(): boolean {
    const { bytes, out } = this;
    const start = this.pos;
    const end = this.numberToken();
    this.pos = end;
    this.skip();
    const lookahead = this.pos;
    if (DIGIT[bytes[lookahead]!]) {
      const second = this.numberToken();
      this.pos = second;
      this.skip();
      if (bytes[this.pos] === CAPITAL_R) {
        if (!this.plainNumber(start, end, true) || !this.plainNumber(lookahead, second, true)) return false;
        if (this.wholeValue(lookahead, second) > MAX_GENERATION) return false;
        out.span(bytes, start, end);
        out.byte(SPACE);
        out.span(bytes, lookahead, second);
        out.text(' R');
        this.pos++;
        this.lastKind = REFERENCE;
        this.lastWhole = this.wholeValue(start, end);
        this.lastGeneration = this.wholeValue(lookahead, second);
        return true;
      }
    }
    if (!this.plainNumber(start, end, false)) return false;
    out.span(bytes, start, end);
    this.pos = lookahead;
    if (this.plainNumber(start, end, true)) {
      this.lastKind = WHOLE;
      this.lastWhole = this.wholeValue(start, end);
    }
    return true;
  }

  // The value of a plain whole number's digits.
  private wholeValue(start: number, end: number): number {
    let value = 0;
    for (let at = start; at < end; at++) value = value * 10 + (this.bytes[at]! - ZERO);
    return value;
  }

  private dictOrStream(top: boolean): boolean {
    if (++this.depth > MOST_NESTING) return false;
    const { bytes, out, keys } = this;
    const firstKey = this.keysHeld;
    this.pos += 2;
    out.byte(LESS_THAN);
    out.byte(LESS_THAN);
    out.byte(LF);
    this.skip();
    // Where the /Length value was written, and the /Length value's bytes in the file.
    let lengthWritten = -1;
    let lengthWrittenEnd = -1;
    let declared: number | undefined;
    for (;;) {
      const at = this.pos;
      if (at >= bytes.length) return false;
      if (bytes[at] === GREATER_THAN) break;
      if (bytes[at + 1] === GREATER_THAN || bytes[at] !== SLASH) return false;
      const keyEnd = this.name();
      if (keyEnd < 0) return false;
      // pdf-lib keeps the first place and the last value of a key written twice.
      const held = this.keysHeld;
      for (let k = firstKey; k < held; k += 2) {
        if (this.sameSpans(keys[k]!, keys[k + 1]!, at, keyEnd)) return false;
      }
      if (held - firstKey >= 2 * MOST_KEYS) return false;
      keys[held] = at;
      keys[held + 1] = keyEnd;
      this.keysHeld = held + 2;
      out.span(bytes, at, keyEnd);
      out.byte(SPACE);
      this.skip();
      const valueStart = this.pos;
      const written = out.textWritten;
      if (!this.value()) return false;
      const valueEnd = this.pos;
      const kind = NUMERIC[bytes[valueStart]!] ? this.lastKind : OTHER;
      if (this.sameBytes(at + 1, keyEnd, TYPE)) {
        // The value of /Type, when a name: types the reading must see as objects are declined.
        if (bytes[valueStart] !== SLASH) return false;
        // Indexed: an iterator for every page's /Type was garbage.
        for (let t = 0; t < TYPES_READ.length; t++)
          if (this.sameBytes(valueStart + 1, valueEnd, TYPES_READ[t]!)) return false;
        if (top) this.pageType = this.sameBytes(valueStart + 1, valueEnd, PAGE);
      } else if (top && (this.sameBytes(at + 1, keyEnd, PARENT) || this.sameBytes(at + 1, keyEnd, ANNOTS))) {
        const entry = bytes[at + 1] === PARENT[0] ? 0 : 2;
        if (kind === REFERENCE) {
          this.pageEntries[entry] = this.lastWhole;
          this.pageEntries[entry + 1] = this.lastGeneration;
        } else {
          this.pageEntriesPlain = false;
        }
      } else if (top && this.sameBytes(at + 1, keyEnd, LENGTH)) {
        lengthWritten = written;
        lengthWrittenEnd = out.textWritten;
        declared =
          kind === WHOLE
            ? this.lastWhole
            : kind === REFERENCE
              ? this.lengths?.(PDFRef.of(this.lastWhole, this.lastGeneration))
              : undefined;
      } else if (top && this.sameBytes(at + 1, keyEnd, BYTE_RANGE)) {
        // A signature value: the reading must see it (a signed file is read completely).
        return false;
      }
      out.byte(LF);
      this.skip();
    }
    this.pos++;
    if (bytes[this.pos] !== GREATER_THAN) return false;
    this.pos++;
    out.byte(GREATER_THAN);
    out.byte(GREATER_THAN);
    this.keysHeld = firstKey;
    this.depth--;
    this.skip();
    if (!this.matches(STREAM)) return true;
    if (!top || lengthWritten < 0 || this.lengths === undefined) return false;
    // A stream is no page, whatever its dictionary's type.
    this.pageType = false;
    return this.streamData(declared, lengthWritten, lengthWrittenEnd);
  }

  /**
   * The stream after its dictionary: read by its /Length (a whole number or a reference to
   * one that `lengths` knows) when that leads to the end keyword; the length written in
   * place of the /Length value, as pdf-lib's writer sets it.
   */
  private streamData(declared: number | undefined, written: number, writtenEnd: number): boolean {
    const { bytes, out } = this;
    let start = this.pos + STREAM.length;
    if (bytes[start] === SPACE && bytes[start + 1] === CR && bytes[start + 2] === LF) start += 3;
    else if (bytes[start] === CR) start += bytes[start + 1] === LF ? 2 : 1;
    else if (bytes[start] === LF) start += 1;
    if (declared === undefined || !Number.isSafeInteger(declared) || declared < 0 || start + declared > bytes.length)
      return false;
    this.pos = start + declared;
    this.skip();
    if (!this.matches(ENDSTREAM)) return false;
    this.pos += ENDSTREAM.length;
    out.replaceText(written, writtenEnd, String(declared));
    out.text('\nstream\n');
    out.pieceOf(bytes, start, start + declared);
    out.text('\nendstream');
    return true;
  }
}
