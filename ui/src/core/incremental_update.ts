// Writing changes to an already-signed PDF as one incremental update: the
// input's bytes untouched, then the new and changed objects, a
// cross-reference section of the same kind as the input's newest one, and a
// new startxref. Earlier signatures cover the input's bytes, so none of them
// may change, and no stream of the input may be written again.

import { PDFArray, PDFDict, PDFDocument, PDFName, PDFObject, PDFRef, PDFStream } from 'pdf-lib';
import { textToBytes } from './bytes.ts';
import { differingObjects, isLoadedAlongChain } from './chain_document.ts';
import { recordChanges } from './change_tracking.ts';
import { IncrementalUpdateError } from './errors.ts';
import { listInNumberOrder } from './pdf_lib_fence/pdf_internals.ts';
import { joinParts, sameSerialization, serializeParts, type SerializedObject } from './serialization.ts';
import type { XrefInfo } from './xref_types.ts';

/** The state of a loaded, checked document before it is changed. */
export interface SignedSnapshot {
  /** Offset of the input's newest cross-reference section; becomes /Prev. */
  offset: number;
  /** The update writes a cross-reference stream (else a classic table). */
  usesXrefStream: boolean;
  /** /Size of the input's newest trailer. */
  size: number;
  /**
   * The objects the update compares with the file, in number order, each with its
   * serialisation as read (undefined for an object the file does not hold).
   */
  compared: (doc: PDFDocument) => ComparedObject[];
  /** Ends what taking the snapshot started. */
  end: () => void;
  /** /Info and /ID as the file's trailers keep them (`XrefInfo`), when they have them. */
  info: PDFObject | undefined;
  id: PDFObject | undefined;
}

/** An object of the document now, and what the file held under its reference. */
export interface ComparedObject {
  ref: PDFRef;
  object: PDFObject;
  /** Its serialisation as read (a stream's data as the loaded stream holds it, not copied). */
  original: SerializedObject | undefined;
  /** True when the file holds a stream under this reference. */
  wasStream: boolean;
}

/** One entry of the new section. */
export interface UpdateEntry {
  number: number;
  generation: number;
  offset: number;
}

/** A stretch of entries with consecutive object numbers. */
export interface Run {
  first: number;
  count: number;
  entries: UpdateEntry[];
}

const LF = '\n';
const MAX_STREAM_OFFSET = 0xffffffff;

/**
 * Records the state of `doc` (loaded and checked, with its interactive form looked up or
 * created, nothing else changed yet). Refuses an encrypted PDF. Objects created afterwards
 * take numbers after every number the file's cross-reference chain lists, free ones included,
 * and the newest /Size (set by the structure check).
 *
 * A document loaded along its chain is compared through what changes: `changed`, a
 * recording of the dictionaries and arrays changed since it was loaded (one is started here
 * when absent, and ended by `end`). Any other document has every object serialised now.
 */
export function takeSnapshot(
  doc: PDFDocument,
  xref: XrefInfo,
  changed?: ReadonlySet<PDFDict | PDFArray>,
): SignedSnapshot {
  // The newest trailer decides, not only the one pdf-lib read last: an older
  // section later in the file must not hide an /Encrypt.
  if (doc.context.trailerInfo.Encrypt !== undefined || xref.trailer.get(PDFName.of('Encrypt')) !== undefined) {
    throw new IncrementalUpdateError('the signed PDF is encrypted, which is not supported');
  }
  let compared: SignedSnapshot['compared'];
  let end = () => {};
  if (isLoadedAlongChain(doc)) {
    // Objects not loaded yet cannot have changed; loaded ones that hold no changed
    // dictionary or array still hold what was read.
    let recording = changed;
    if (recording === undefined) {
      const started = recordChanges();
      recording = started.changed;
      end = started.stop;
    }
    const changes = recording;
    compared = (now) =>
      differingObjects(now, changes)!.map(({ ref, object, original }) => ({
        ref,
        object,
        original: original === undefined ? undefined : serializeParts(original),
        wasStream: original instanceof PDFStream,
      }));
  } else {
    const { objects, streams } = recordObjects(doc);
    compared = (now) => {
      const { refs, objects: current } = listInNumberOrder(now.context);
      return refs.map((ref, i) => {
        const key = ref.toString();
        return { ref, object: current[i]!, original: objects.get(key), wasStream: streams.has(key) };
      });
    };
  }
  return {
    offset: xref.offset,
    usesXrefStream: xref.usesXrefStream,
    size: xref.size,
    compared,
    end,
    info: xref.info,
    id: xref.id,
  };
}

/** Each object's serialisation under its reference text ("12 0 R"), and which were streams. */
function recordObjects(doc: PDFDocument): { objects: Map<string, SerializedObject>; streams: Set<string> } {
  const objects = new Map<string, SerializedObject>();
  const streams = new Set<string>();
  for (const [ref, object] of doc.context.enumerateIndirectObjects()) {
    const key = ref.toString();
    objects.set(key, serializeParts(object));
    if (object instanceof PDFStream) streams.add(key);
  }
  return { objects, streams };
}

/** Splits entries in ascending object number into maximal consecutive runs. */
export function consecutiveRuns(entries: UpdateEntry[]): Run[] {
  const runs: Run[] = [];
  let run: Run | undefined;
  for (const entry of entries) {
    if (run && entry.number === run.first + run.count) {
      run.count++;
      run.entries.push(entry);
    } else {
      run = { first: entry.number, count: 1, entries: [entry] };
      runs.push(run);
    }
  }
  return runs;
}

/** Refuses a cross-reference stream that would start beyond what 4-byte offsets hold. */
export function checkStreamOffset(offset: number): void {
  if (offset > MAX_STREAM_OFFSET) {
    throw new IncrementalUpdateError(`the signed PDF is ${offset} bytes, too large for 4-byte offsets`, { offset });
  }
}

/**
 * The input followed by one incremental update holding every object of
 * `doc` whose serialisation differs from the snapshot. `doc` must have been
 * flushed. The input is not modified; nothing is returned on failure.
 */
export function writeIncrementalUpdate(input: Uint8Array, doc: PDFDocument, snapshot: SignedSnapshot): Uint8Array {
  const context = doc.context;
  const written: { number: number; generation: number; bytes: Uint8Array }[] = [];
  let compared: ComparedObject[];
  try {
    compared = snapshot.compared(doc);
  } finally {
    snapshot.end();
  }
  for (const { ref, object, original, wasStream } of compared) {
    const parts = serializeParts(object);
    if (sameSerialization(original, parts)) continue;
    if (wasStream || (original !== undefined && object instanceof PDFStream)) {
      const key = ref.toString();
      throw new IncrementalUpdateError(`signing would rewrite stream ${key} of the signed PDF`, { object: key });
    }
    written.push({ number: ref.objectNumber, generation: ref.generationNumber, bytes: joinParts(parts) });
  }

  const pieces: Uint8Array[] = [];
  let offset = input.length;
  const append = (piece: Uint8Array | string) => {
    const bytes = typeof piece === 'string' ? textToBytes(piece) : piece;
    pieces.push(bytes);
    offset += bytes.length;
  };

  append(LF);
  const entries: UpdateEntry[] = [];
  for (const object of written) {
    entries.push({ number: object.number, generation: object.generation, offset });
    append(`${object.number} ${object.generation} obj${LF}`);
    append(object.bytes);
    append(`${LF}endobj${LF}`);
  }

  const trailerEntries = [`/Root ${context.trailerInfo.Root}`];
  if (snapshot.info !== undefined) trailerEntries.push(`/Info ${snapshot.info}`);
  if (snapshot.id !== undefined) trailerEntries.push(`/ID ${snapshot.id}`);
  trailerEntries.push(`/Prev ${snapshot.offset}`);
  const trailer = trailerEntries.join(' ');
  const sectionStart = offset;

  if (snapshot.usesXrefStream) {
    const streamNumber = context.largestObjectNumber + 1;
    entries.push({ number: streamNumber, generation: 0, offset: sectionStart });
    const size = Math.max(snapshot.size, streamNumber + 1);
    checkStreamOffset(sectionStart);
    const rows = xrefStreamRows(entries);
    const index = consecutiveRuns(entries)
      .map((run) => `${run.first} ${run.count}`)
      .join(' ');
    append(
      `${streamNumber} 0 obj${LF}` +
        `<< /Type /XRef /Size ${size} /Index [${index}] /W [1 4 2] ${trailer} /Length ${rows.length} >>${LF}` +
        `stream${LF}`,
    );
    append(rows);
    append(`${LF}endstream${LF}endobj${LF}`);
  } else {
    const size = Math.max(snapshot.size, context.largestObjectNumber + 1);
    let table = `xref${LF}`;
    for (const run of consecutiveRuns(entries)) {
      table += `${run.first} ${run.count}${LF}`;
      for (const entry of run.entries) {
        table += `${String(entry.offset).padStart(10, '0')} ${String(entry.generation).padStart(5, '0')} n\r\n`;
      }
    }
    append(`${table}trailer${LF}<< /Size ${size} ${trailer} >>${LF}`);
  }
  append(`startxref${LF}${sectionStart}${LF}%%EOF${LF}`);

  const out = new Uint8Array(offset);
  out.set(input, 0);
  let at = input.length;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// Type 1, the offset in 4 bytes and the generation in 2, big-endian.
const ROW = 7;
function xrefStreamRows(entries: UpdateEntry[]): Uint8Array {
  const rows = new Uint8Array(entries.length * ROW);
  const view = new DataView(rows.buffer);
  entries.forEach((entry, i) => {
    view.setUint8(i * ROW, 1);
    view.setUint32(i * ROW + 1, entry.offset);
    view.setUint16(i * ROW + 5, entry.generation);
  });
  return rows;
}
