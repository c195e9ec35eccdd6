// What PDF.js's worker needs from this web view before its own code runs.
import './readable_stream_iteration.ts';
import './jpeg_decoder.ts';
import './bounded_decompression.ts';
