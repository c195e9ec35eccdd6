import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PDFContext, PDFRef } from 'pdf-lib';
import { bytesToText, textToBytes } from './bytes.ts';
import { parseIndirectObjectBody } from './object_cursor.ts';
import { ObjectParser, type StreamLengths } from './object_parser.ts';
import { ObjectTranscoder } from './object_transcoder.ts';
import { FileOutput } from './object_writer.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

// Indirect lengths as a file's table would give them: 9 0 R is 3, 8 0 R is 11.
const lengths: StreamLengths = (ref: PDFRef) =>
  ref.objectNumber === 9 && ref.generationNumber === 0 ? 3 : ref.objectNumber === 8 ? 11 : undefined;

// The full save's text of the object body at the start of `text`, and where the reading ends.
function parsed(bytes: Uint8Array): { text: string; end: number } {
  const reader = new ObjectParser(bytes, PDFContext.create(), lengths);
  const out = new FileOutput();
  out.object(parseIndirectObjectBody(reader));
  return { text: bytesToText(out.finish()), end: reader.pos };
}

function transcoded(bytes: Uint8Array): { text: string; end: number } | undefined {
  const out = new FileOutput();
  out.text('before');
  const end = new ObjectTranscoder(bytes, lengths, out).transcode(0);
  const text = bytesToText(out.finish());
  if (end < 0) {
    assert.equal(text, 'before', 'a declined object writes nothing');
    return undefined;
  }
  return { text: text.slice('before'.length), end };
}

const big = 'x'.repeat(5000);

describe('ObjectTranscoder', () => {
  // [what, object body, transcoded (true) or declined (false)]
  const cases: [string, string, boolean][] = [
    [
      'a content stream with an indirect length',
      '<</Length 9 0 R/Filter /FlateDecode>>\nstream\nabc\nendstream\nendobj',
      true,
    ],
    ['a stream with a direct length and CR LF', '<< /Length 3 >>\r\nstream\r\nabc\r\nendstream endobj', true],
    [
      'a stream whose data ends in CR, right before the keyword',
      '<< /Length 8 0 R >>\nstream\nabcdefghij\rendstream\nendobj',
      true,
    ],
    ['a stream after " CR LF"', '<< /Length 3 >> stream \r\nabcendstream', true],
    ['a stream after a lone CR', '<< /Length 3 >>stream\rabc\nendstream', true],
    [
      'a stream of more than a small piece',
      `<< /Length ${big.length} /F [1 2] >>\nstream\n${big}\nendstream\nendobj`,
      true,
    ],
    ['a stream with a comment before its end keyword', '<< /Length 3 >>\nstream\nabc%c\nendstream', true],
    ['a stream whose length misses the end keyword', '<< /Length 2 >>\nstream\nabc\nendstream', false],
    ['a stream whose indirect length is unknown', '<< /Length 7 0 R >>\nstream\nabc\nendstream', false],
    ['a stream without a length', '<< /Filter /X >>\nstream\nabc\nendstream', false],
    ['a stream whose length is written 3.0', '<< /Length 3.0 >>\nstream\nabc\nendstream', false],
    ['a stream whose length is an array', '<< /Length [3] >>\nstream\nabc\nendstream', false],
    ['an object stream', '<< /Type /ObjStm /Length 3 /N 1 /First 0 >>\nstream\nabc\nendstream', false],
    ['an image', '<< /Type /XObject /Subtype /Image /Length 3 >>\nstream\nabc\nendstream', true],
    ['a length number', '116\nendobj', true],
    ['a length number without an end keyword, before the next object', '116\n7 0 obj', true],
    ['a resource dictionary', '<</R7\n7 0 R>>\nendobj', true],
    ['a font', '<</BaseFont/Helvetica/Type/Font\n/Subtype/Type1>>\nendobj', true],
    ['nested arrays and dictionaries', '<< /A [ << /B [1 [2 [3 <</C<</D()>>>>]]] >> ] /E <<>> /F[] >>', true],
    ['references and pairs of numbers', '[1 0 R 2 3 4 R 5 6 7 %c\n 0 %d\n R 9 2.5 10 11 12]', true],
    ['decimals written as String() writes them', '[0.5 -0.25 3.141593 123456789.123456 -7 0 1]', true],
    ['.5', '[.5]', false],
    ['-0', '[-0]', false],
    ['1.', '[1.]', false],
    ['+3', '[+3]', false],
    ['a leading zero', '[007]', false],
    ['a trailing zero', '[0.50]', false],
    ['seven decimals', '[0.0000001]', false],
    ['sixteen digits', '[1234567890123456]', false],
    ['a sign inside a number', '[1-2]', false],
    ['a reference with a leading zero', '[1 00 R]', false],
    ['a reference with a decimal number', '[1.5 0 R]', false],
    ['a reference with a large generation', '[1 70000 R]', false],
    ['a reference with a negative number', '[-1 0 R]', false],
    [
      'literal strings with parentheses and escapes',
      '[(a\\(b\\)c) (nested (paren) here) (end \\\\) (\\\\\\)) (\\\n) () (\xe9\x00\xff)]',
      true,
    ],
    ['an unbalanced literal string', '(abc', false],
    ['hex strings as written', '[<48 65 6C6C6F> <> <a\nb>]', true],
    ['an unterminated hex string', '<414', false],
    ['booleans and null, as prefixes too', '[true false null truex]', false],
    ['booleans and null', '[true false null]', true],
    ['a comment and odd whitespace', '%c\n[1 %one\r 2%two\n%three\r\n 3 ]%after\nendobj', true],
    ['whitespace of every kind', '<<\x00/A\x0c1\t/B\r\n2\x00>>', true],
    ['a name with an escape', '[/A#20B]', false],
    ['a name with a byte above the printable range', '[/caf\xe9]', false],
    ['an empty name', '[/ 1]', true],
    ['a duplicate key', '<< /A 1 /B 2 /A 3 >>', false],
    ['a dictionary ending where the next byte is ">"', '<< /A 1 x>> >>', false],
    ['a dictionary whose key is not a name', '<< 1 2 >>', false],
    ['a dictionary without its end', '<< /A 1', false],
    ['an array without its end', '[1 2', false],
    ['a page', '<< /Type /Page /Parent 2 0 R >>', true],
    ['a page tree node', '<</Type/Pages/Kids[3 0 R]/Count 1>>', true],
    ['a catalog', '<< /Type /Catalog /Pages 2 0 R >>', true],
    ['a cross-reference stream', '<< /Type /XRef /Length 3 >>\nstream\nabc\nendstream', false],
    ['a stream whose type is a reference', '<< /Type 4 0 R /Length 3 >>\nstream\nabc\nendstream', false],
    ['a signature value', '<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>', false],
    ['a dictionary followed by a stream inside an array', '[<< /Length 3 >> stream\nabc\nendstream]', false],
    ['an empty object', 'endobj', false],
    ['a keyword the parser refuses', 'foo', false],
    ['a bare R', '[1 R]', false],
    ['deep nesting', `${'['.repeat(100)}${']'.repeat(100)}`, false],
    ['many keys', `<< ${Array.from({ length: 70 }, (_, i) => `/K${i} ${i}`).join(' ')} >>`, false],
  ];

  for (const [what, body, expected] of cases) {
    it(`writes what the full save writes, or declines: ${what}`, () => {
      const bytes = textToBytes(body);
      const ours = transcoded(bytes);
      assert.equal(ours !== undefined, expected, expected ? 'transcoded' : 'declined');
      if (ours !== undefined) assert.deepEqual(ours, parsed(bytes));
    });
  }

  // In an object stream an object has no end keyword, and holds no stream.
  it('writes the objects of an object stream as the full save writes them, ending where the parser ends, streams declined', () => {
    let written = 0;
    for (const [what, body, expected] of cases) {
      const bytes = textToBytes(body);
      const out = new FileOutput();
      const end = new ObjectTranscoder(bytes, undefined, out).transcodeValue(0);
      const text = bytesToText(out.finish());
      if (end < 0) {
        assert.equal(text, '', what);
        continue;
      }
      assert.ok(expected && !/stream/.test(body), `${what}: transcoded`);
      const reader = new ObjectParser(bytes, PDFContext.create());
      const theirs = new FileOutput();
      theirs.object(reader.parseObject());
      assert.deepEqual({ text, end }, { text: bytesToText(theirs.finish()), end: reader.pos }, what);
      written++;
    }
    assert.ok(written >= 12, `${written} transcoded`);
  });
});
