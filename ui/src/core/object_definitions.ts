// Whether a file defines each of its listed objects once, as far as a reader that goes
// through the file from front to back can tell: such a reader keeps the last definition of
// each object and the last trailer, while viewers follow the cross-reference chain. A
// document loaded along its chain (chain_document.ts) reads what viewers read; this proof
// adds that no later definition shadows a listed object and that the newest section is
// the last one in the file, so that a front-to-back reading would hold the same objects.
//
// The proof is one pass over the bytes for the keyword "obj", parsing only the few objects
// that stand outside the chain's listing (older revisions). It is conservative: whatever it
// cannot settle cheaply (a definition after the listed one, an unlisted object stream, an
// object header split by a comment) is left to the complete structure check, which then
// refuses the file or accepts it in its own words.

import { PDFName, PDFObject, PDFRawStream, PDFRef } from 'pdf-lib';
import type { ChainDocument } from './chain_document.ts';
import { WHITESPACE, skipWhitespaceAndComments as skipWhitespace } from './classic_table.ts';
import { ObjectCursor } from './object_cursor.ts';
import { decodedObjectStream, readObjectAt } from './object_reader.ts';
import { decodeStreamPrefix } from './pdf_lib_fence/pdf_internals.ts';
import { isStreamOfType, requiredNumber } from './pdf_values.ts';
import type { XrefEntry, XrefInfo } from './xref_types.ts';

/**
 * Indirect-object headers (two unsigned integers and "obj"), in file order: the i-th has
 * object number `numbers[i]`, generation `generations[i]` and its first digit at `ats[i]`.
 * Arrays of numbers rather than an object per header: a long file has tens of thousands.
 */
export interface ObjectHeaders {
  numbers: number[];
  generations: number[];
  ats: number[];
}

const D = 0x64;
const E = 0x65;
const N = 0x6e;
const O = 0x6f;
const B = 0x62;
const J = 0x6a;
const PERCENT = 0x25;
const CR = 0x0d;
const LF = 0x0a;
const isDigit = (byte: number) => byte >= 0x30 && byte <= 0x39;

/**
 * Every "obj" keyword in `bytes` that two unsigned integers precede, each followed by
 * white space (none needed before "obj"), in file order. `unclear` is true when some
 * "obj" could be a header with a comment between its parts, which this scan does not read.
 */
export function findObjectHeaders(bytes: Uint8Array): { headers: ObjectHeaders; unclear: boolean } {
  const headers: ObjectHeaders = { numbers: [], generations: [], ats: [] };
  let unclear = false;
  for (let j = bytes.indexOf(J, 2); j >= 0; j = bytes.indexOf(J, j + 1)) {
    if (bytes[j - 1] !== B || bytes[j - 2] !== O) continue;
    let i = j - 3;
    while (i >= 0 && WHITESPACE[bytes[i]!]) i--;
    const generationEnd = i + 1;
    while (i >= 0 && isDigit(bytes[i]!)) i--;
    if (i + 1 === generationEnd) {
      unclear ||= followsComment(bytes, i);
      continue;
    }
    const generationStart = i + 1;
    const gap = i;
    while (i >= 0 && WHITESPACE[bytes[i]!]) i--;
    const numberEnd = i + 1;
    while (i >= 0 && isDigit(bytes[i]!)) i--;
    if (numberEnd === generationStart || i + 1 === numberEnd) {
      unclear ||= gap >= 0 && followsComment(bytes, numberEnd - 1);
      continue;
    }
    headers.numbers.push(digits(bytes, i + 1, numberEnd));
    headers.generations.push(digits(bytes, generationStart, generationEnd));
    headers.ats.push(i + 1);
  }
  return { headers, unclear };
}

/** The decimal number the digits from `start` to `end` write, as pdf-lib reads it. */
function digits(bytes: Uint8Array, start: number, end: number): number {
  if (end - start > 15) return Number(String.fromCharCode(...bytes.subarray(start, end)));
  let value = 0;
  for (let i = start; i < end; i++) value = value * 10 + bytes[i]! - 0x30;
  return value;
}

/**
 * True when the byte at `end` may close a comment that stands where a header's number was
 * expected: its line holds a "%" with nothing but white space, or white space and a
 * number, before it.
 */
function followsComment(bytes: Uint8Array, end: number): boolean {
  if (end < 0) return false;
  let start = end;
  while (start > 0 && bytes[start - 1] !== LF && bytes[start - 1] !== CR) start--;
  // Searched in place: this runs at every "endobj".
  let percent = start;
  while (percent <= end && bytes[percent] !== PERCENT) percent++;
  if (percent > end) return false;
  let i = percent - 1;
  while (i >= start && WHITESPACE[bytes[i]!]) i--;
  while (i >= start && isDigit(bytes[i]!)) i--;
  return i < start || WHITESPACE[bytes[i]!] === 1;
}

// Bytes that PDF text holds most, the most frequent first. A keyword is searched for by
// its least frequent byte: in a text PDF, "/" alone stands about every thirty bytes.
const FREQUENT = ' /0\n123456789Rertanoilsd';

function anchorOf(keyword: string): number {
  let anchor = 0;
  let rank = -1;
  for (let i = 0; i < keyword.length; i++) {
    const at = FREQUENT.indexOf(keyword[i]!);
    const rarity = at < 0 ? FREQUENT.length : at;
    if (rarity > rank) {
      anchor = i;
      rank = rarity;
    }
  }
  return anchor;
}

/** The first occurrence of `keyword` at or after `from`, or -1. */
function indexOfKeyword(bytes: Uint8Array, keyword: string, from: number): number {
  const anchor = anchorOf(keyword);
  const code = keyword.charCodeAt(anchor);
  for (let at = bytes.indexOf(code, from + anchor); at >= 0; at = bytes.indexOf(code, at + 1)) {
    const start = at - anchor;
    let i = 0;
    while (i < keyword.length && bytes[start + i] === keyword.charCodeAt(i)) i++;
    if (i === keyword.length) return start;
  }
  return -1;
}

/**
 * True when a front-to-back reading of the file would hold the very objects and trailer
 * that the chain lists: the proof above. False means only that the complete check must
 * decide.
 */
export function definedOnceAlongChain({ file, xref }: ChainDocument): boolean {
  const parseAt = (at: number): PDFObject => {
    const { cursor } = file;
    cursor.moveTo(at);
    cursor.parseIndirectObjectHeader();
    cursor.skipWhitespaceAndComments();
    const object = cursor.parseObject();
    // Headers can be crafted inside one another's strings: the reading stays in proportion.
    file.budget.parsed(cursor.offset() - at, at);
    return object;
  };
  try {
    return provenDefinedOnce(file.bytes, xref, parseAt);
  } catch {
    return false;
  }
}

function provenDefinedOnce(bytes: Uint8Array, xref: XrefInfo, parseAt: (at: number) => PDFObject): boolean {
  const { entries, trailer } = xref;
  // The trailer a front-to-back reader ends with is the newest section's only when that
  // section comes last; a classic trailer without /Root or /Encrypt inherits them from any
  // trailer before it.
  if (!trailer.has(PDFName.of('Root'))) return false;
  const newest = skipWhitespace(bytes, xref.offset);
  const trailerAfter = indexOfKeyword(bytes, 'trailer', newest);
  if (xref.usesXrefStream ? trailerAfter >= 0 : indexOfKeyword(bytes, 'trailer', trailerAfter + 1) >= 0) return false;
  if (!xref.usesXrefStream && !trailer.has(PDFName.of('Encrypt')) && indexOfKeyword(bytes, '/Encrypt', 0) >= 0) {
    return false;
  }

  const { headers, unclear } = findObjectHeaders(bytes);
  if (unclear) return false;
  // Headers stand in file order, each at its own position: one is found by a binary search.
  const { numbers: headerNumbers, generations: headerGenerations, ats: positions } = headers;
  const headerCount = positions.length;
  const indexAt = (at: number): number => {
    let low = 0;
    let high = positions.length - 1;
    while (low <= high) {
      const middle = (low + high) >>> 1;
      if (positions[middle]! < at) low = middle + 1;
      else if (positions[middle]! > at) high = middle - 1;
      else return middle;
    }
    return -1;
  };

  // Every listed definition must stand where its entry says; object streams are met where
  // their own entry puts them.
  const matched = new Uint8Array(headerCount);
  const streamAt = new Map<number, number>();
  // Read field by field: an entry object each would cost more than the proof.
  const numbers = entries.numbers();
  for (let i = 0; i < numbers.length; i++) {
    const number = numbers[i]!;
    const type = entries.typeOf(number);
    if (type === 'free') continue;
    if (number === 0) return false;
    if (type === 'stream') {
      const stream = entries.offsetOrStream(number);
      if (entries.typeOf(stream) !== 'offset') return false;
      streamAt.set(stream, skipWhitespace(bytes, entries.offsetOrStream(stream)));
      continue;
    }
    const at = skipWhitespace(bytes, entries.offsetOrStream(number));
    const index = indexAt(at);
    if (index < 0 || headerNumbers[index] !== number || headerGenerations[index] !== entries.generationOrIndex(number))
      return false;
    matched[index] = 1;
  }
  const positionOf = (entry: XrefEntry): number =>
    entry.type === 'offset'
      ? skipWhitespace(bytes, entry.offset)
      : entry.type === 'stream'
        ? streamAt.get(entry.stream)!
        : -1;

  // Object streams define objects too; any stream whose dictionary may name the type is read.
  const streamKeywords: number[] = [];
  for (let at = indexOfKeyword(bytes, 'stream', 0); at >= 0; at = indexOfKeyword(bytes, 'stream', at + 1)) {
    const afterEnd = at >= 3 && bytes[at - 3] === E && bytes[at - 2] === N && bytes[at - 1] === D;
    if (!afterEnd) streamKeywords.push(at);
  }
  let nextKeyword = 0;
  const objectStreams = new Map<number, number>();
  for (let i = 0; i < headerCount; i++) {
    const at = positions[i]!;
    const end = i + 1 < headerCount ? positions[i + 1]! : bytes.length;
    while (nextKeyword < streamKeywords.length && streamKeywords[nextKeyword]! < at) nextKeyword++;
    const keyword = streamKeywords[nextKeyword];
    if (keyword === undefined || keyword > end) continue;
    if (mayNameObjectStream(bytes, at, keyword)) objectStreams.set(at, headerNumbers[i]!);
  }

  for (let index = 0; index < headerCount; index++) {
    const at = positions[index]!;
    const generation = headerGenerations[index]!;
    // Nothing may follow the newest section, which starts with its own stream's header.
    if (at > newest || (at === newest && !xref.usesXrefStream)) return false;
    if (matched[index] === 1 || at === newest) continue;
    const entry = entries.get(headerNumbers[index]!);
    const listed =
      entry !== undefined &&
      ((entry.type === 'offset' && entry.generation === generation) || (entry.type === 'stream' && generation === 0));
    // An earlier definition of a listed object is harmless: the listed one comes later.
    if (listed && at > positionOf(entry)) return false;
    // An unlisted object that does not read, or is an object stream, is left to the check.
    if (isStreamOfType(parseAt(at), 'ObjStm')) return false;
  }

  // The objects of each object stream: each the listed one, or defined again later.
  const contents = new Map<number, number[]>();
  for (const at of new Set([...objectStreams.keys(), ...streamAt.values()])) {
    const object = parseAt(at);
    if (!isStreamOfType(object, 'ObjStm')) {
      if ([...streamAt.values()].includes(at)) return false;
      continue;
    }
    const header = indexAt(at);
    if (header < 0) return false;
    const stream = headerNumbers[header]!;
    const numbers = objectStreamNumbers(object, at);
    contents.set(stream, numbers);
    for (let index = 0; index < numbers.length; index++) {
      const entry = entries.get(numbers[index]!);
      if (entry === undefined || entry.type === 'free') continue;
      if (entry.type === 'stream' && entry.stream === stream && entry.index === index) continue;
      if (entry.type === 'offset' && entry.generation !== 0) continue;
      if (positionOf(entry) <= at) return false;
    }
  }
  // Every compressed entry must find its object at its index.
  for (let i = 0; i < numbers.length; i++) {
    const number = numbers[i]!;
    if (entries.typeOf(number) !== 'stream') continue;
    if (contents.get(entries.offsetOrStream(number))?.[entries.generationOrIndex(number)] !== number) return false;
  }
  return true;
}

const HASH = 0x23;
const OBJSTM = [0x4f, 0x62, 0x6a, 0x53, 0x74, 0x6d];
/**
 * True when the bytes from `start` to `end` hold "ObjStm" or a "#" (a name escape could
 * spell it): searched in place, since every stream of the file is asked.
 */
function mayNameObjectStream(bytes: Uint8Array, start: number, end: number): boolean {
  for (let at = start; at < end; at++) {
    const byte = bytes[at];
    if (byte === HASH) return true;
    if (byte !== OBJSTM[0] || at + OBJSTM.length > end) continue;
    let i = 1;
    while (i < OBJSTM.length && bytes[at + i] === OBJSTM[i]) i++;
    if (i === OBJSTM.length) return true;
  }
  return false;
}

// A header longer than this (a million objects in one stream) is left to the complete check.
const HEADER_LIMIT = 4 * 1024 * 1024;

/** The object numbers an object stream's header lists, in order; only the header is decoded. */
function objectStreamNumbers(stream: PDFRawStream, at: number): number[] {
  const owner = { name: `the object stream at byte ${at}`, offset: at };
  const count = requiredNumber(stream.dict, 'N', owner);
  const first = requiredNumber(stream.dict, 'First', owner);
  const data = decodeStreamPrefix(stream, first, HEADER_LIMIT);
  const cursor = ObjectCursor.over(data, stream.dict.context);
  const numbers: number[] = [];
  for (let i = 0; i < count; i++) {
    cursor.skipWhitespaceAndComments();
    numbers.push(cursor.parseRawInt());
    cursor.skipWhitespaceAndComments();
    cursor.parseRawInt();
  }
  return numbers;
}

/**
 * How many times the key /ByteRange is written in the file and in its listed object
 * streams: at least the number of signature values the file holds, each of which has one.
 * A document loaded along its chain that counted fewer signatures may hold values that no
 * field leads to, which only a reading of every object counts.
 */
export function byteRangeKeys({ file, xref }: ChainDocument): number {
  const count = (bytes: Uint8Array) => {
    let found = 0;
    for (let at = indexOfKeyword(bytes, '/ByteRange', 0); at >= 0; at = indexOfKeyword(bytes, '/ByteRange', at + 1))
      found++;
    return found;
  };
  let found = count(file.bytes);
  const streams = new Set<number>();
  const { entries } = xref;
  const numbers = entries.numbers();
  for (let i = 0; i < numbers.length; i++) {
    if (entries.typeOf(numbers[i]!) === 'stream') streams.add(entries.offsetOrStream(numbers[i]!));
  }
  for (const stream of streams) {
    const own = xref.entries.get(stream);
    if (own?.type !== 'offset') continue;
    const object = readObjectAt(file, own.offset, PDFRef.of(stream, own.generation));
    if (isStreamOfType(object, 'ObjStm'))
      found += count(decodedObjectStream(file.decoded, file.budget, object, own.offset));
  }
  return found;
}
