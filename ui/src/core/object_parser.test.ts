import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PDFArray, PDFContext, PDFDict, PDFName, PDFNumber, PDFObject, PDFObjectParser, PDFStream } from 'pdf-lib';
import { bytesToText, textToBytes } from './bytes.ts';
import { NESTING_LIMIT, ObjectParser } from './object_parser.ts';
import { parseFaultOf } from './own_words.ts';
import type { ParserInternals } from './pdf_lib_fence/pdf_internals.ts';
import { serializeObject } from './serialization.ts';
import { fencePdfLib } from './pdf_lib_fence/fence.ts';

fencePdfLib();

type Outcome = { kind: string; bytes: string; end: number } | { error: string; fault: string };

// What one parse gives: the object's kind, its bytes as the writer serialises it and
// where the parser stopped; or the error's text (without pdf-lib's running line and
// column, which its cursor does not keep across look-aheads) and our words for it.
function outcome(parse: () => PDFObject, end: () => number): Outcome {
  try {
    const object = parse();
    return { kind: object.constructor.name, bytes: bytesToText(serializeObject(object)), end: end() };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { error: message.replace(/\(line:\d+ col:\d+ /, '('), fault: parseFaultOf(error) };
  }
}

function theirs(text: string): Outcome {
  const parser = PDFObjectParser.forBytes(textToBytes(text), PDFContext.create());
  return outcome(
    () => parser.parseObject(),
    () => (parser as unknown as ParserInternals).bytes.offset(),
  );
}

function ours(text: string): Outcome {
  const parser = new ObjectParser(textToBytes(text), PDFContext.create());
  return outcome(
    () => parser.parseObject(),
    () => parser.pos,
  );
}

describe('ObjectParser', () => {
  const texts: [string, string][] = [
    ['a page dictionary', '<< /Type /Page /MediaBox [0 0 595.28 841.89] /Parent 3 0 R /Rotate -90 >>'],
    ['a catalog and a page tree', '<</Type/Catalog/Pages<</Type/Pages/Kids[4 0 R]/Count 1>>>>'],
    ['comments everywhere', '%c\n[1 %one\r 2%two\n%three\r\n 3 ]%after'],
    ['odd whitespace', '<<\x00/A\x0c1\t/B\r\n2\x00>>'],
    ['names with escapes', '[/A#20B /#41 /a#2 /Lo#6eg /#2f /x#4G /]'],
    ['a name ending at each delimiter', '[/a(b)/c<00>/d[1]/e{/f%g\n]'],
    ['a long name', `/${'N'.repeat(200)}`],
    [
      'strings with escapes and nested parentheses',
      '[(a\\(b\\)c) (nested (paren) here) (end \\\\) (\\\\\\)) (\\\n) ()]',
    ],
    [
      'bytes of every value in a string',
      `(${Array.from({ length: 256 }, (_, i) => String.fromCharCode(i))
        .join('')
        .replace(/[()\\]/g, '')})`,
    ],
    ['hex strings', '[<48 65 6C6C6F> <> <a\nb>]'],
    ['numbers', '[.5 -0 1. +3 -.5 00012 0.1 3.14159265358979 123456789.123456 -1234567.8 4294967296 1e5]'],
    ['big integers', '[1234567890123456789 98765432109876543210.5 9007199254740993]'],
    ['a number with a second point', '1.2.3'],
    ['references and number pairs', '[1 0 R 2 3 4 R 5 6 7 %c\n 0 %d\n R 8 -1 0 R 9 2.5 R 10]'],
    ['a reference at the end', '12 0 R'],
    ['a number then a name', '12 /R'],
    ['keywords matched as prefixes', '[true false null nullx truefalse]'],
    ['a keyword at the top', 'nullx'],
    ['deep nesting', '<< /A [ << /B [1 [2 [3 <</C<</D()>>>>]]] >> ] /E <<>> >>'],
    ['a duplicate key, the later value kept', '<< /A 1 /B 2 /A 3 >>'],
    ['a dictionary ending where the byte after next is ">"', '<< /A 1 /B 2 x> >>'],
    ['a stream with a direct length', '<< /Length 5 >>\nstream\nhello\nendstream'],
    ['a stream after CR LF', '<< /Length 5 >>stream\r\nhello\r\nendstream'],
    ['a stream after a space CR LF', '<< /Length 5 >>stream \r\nhello endstream'],
    ['a stream after a CR', '<< /Length 5 >>stream\rhello\rendstream'],
    ['a stream with a comment before its end keyword', '<< /Length 2 >>\nstream\nab %c\nendstream'],
    ['a stream with an indirect length, scanned', '<< /Length 3 0 R >>\nstream\nab\r\nendstream'],
    ['a stream whose length misses the end keyword', '<< /Length 99 >>\nstream\nabc\nendstream'],
    ['a scanned stream holding the word stream', '<< /Length 1 0 R >>stream\nxstreamy endstream z\nendstream'],
    ['a dictionary not followed by a stream', '<< /Length 5 >> streams'],
    ['an unclosed array', '[1 2'],
    ['an unclosed dictionary', '<< /A 1'],
    ['a dictionary missing its last value', '<< /A /B /C >>'],
    ['a key that is not a name', '<< 1 2 >>'],
    ['an unbalanced string', '(unbalanced (paren)'],
    ['an unclosed hex string', '<abc'],
    ['a stray delimiter', '}'],
    ['nothing', ''],
    ['only a comment', '%nothing'],
    ['a malformed number', '[--5]'],
    ['a lone sign', '[1 - 2]'],
    ['a lone point', '.'],
    ['a number too large', `1${'0'.repeat(400)}`],
    ['a malformed generation', '1 2- R'],
    ['a stream without its end keyword', '<< /Length 5 >>\nstream\nabc'],
    ['a dictionary ending in one ">"', '<< /A 1 >'],
  ];
  for (const [name, text] of texts) {
    test(`reads ${name} as pdf-lib does`, () => assert.deepEqual(ours(text), theirs(text)));
  }

  // A skim must never read what a full reading refuses, nor give a wanted value otherwise.
  test('skims a dictionary to the wanted values a full reading gives, or gives way to it', () => {
    const W = PDFName.of('W');
    const holdsStream = (object: PDFObject | undefined): boolean =>
      object instanceof PDFStream ||
      (object instanceof PDFArray && object.asArray().some(holdsStream)) ||
      (object instanceof PDFDict && object.values().some(holdsStream));
    let skimmed = 0;
    for (const [, text] of texts) {
      for (const body of [`<< /W ${text} /A 1 >>`, `<< /A ${text} /W /X >>`, `<< /W 1 /A [${text}] /W 2 >>`]) {
        const full = new ObjectParser(textToBytes(body), PDFContext.create());
        let expected: PDFDict | undefined;
        try {
          const object = full.parseObject();
          const others = object instanceof PDFDict ? object.entries().filter(([key]) => key !== W) : [];
          if (object instanceof PDFDict && !others.some(([, value]) => holdsStream(value))) expected = object;
        } catch {
          // Refused by the full reading: the skim must give way.
        }
        const parser = new ObjectParser(textToBytes(body), PDFContext.create());
        const kept = parser.skimDict(new Set([W]));
        assert.equal(kept !== undefined, expected !== undefined, body);
        if (kept === undefined || expected === undefined) continue;
        skimmed++;
        assert.deepEqual([...kept.keys()], expected.has(W) ? [W] : [], body);
        const value = expected.get(W);
        if (value !== undefined)
          assert.equal(bytesToText(serializeObject(kept.get(W)!)), bytesToText(serializeObject(value)), body);
        assert.equal(parser.pos, full.pos, body);
      }
    }
    assert.ok(skimmed > texts.length, `${skimmed} skimmed`);
  });

  test('reads decimals to the very doubles Number() reads', () => {
    // A fixed sequence of decimals of up to 15 digits with signs and points anywhere.
    let seed = 12345;
    const random = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed % n;
    };
    const texts: string[] = [];
    for (let i = 0; i < 20_000; i++) {
      const digits = Array.from({ length: 1 + random(15) }, () => String(random(10))).join('');
      const point = random(digits.length + 1);
      texts.push(`${['', '-', '+'][random(3)]}${digits.slice(0, point)}.${digits.slice(point)}`);
    }
    const parser = new ObjectParser(textToBytes(texts.join(' ')), PDFContext.create());
    for (const text of texts) {
      const value = parser.parseObject();
      // Through pdf-lib's own factory, as its parser makes numbers (a shared 0 for -0 too).
      assert.ok(Object.is((value as PDFNumber).asNumber(), PDFNumber.of(Number(text)).asNumber()), text);
    }
  });

  test(`refuses arrays and dictionaries nested more than ${NESTING_LIMIT} deep in words about the call stack`, () => {
    const nested = (depth: number) => `${'<</A ['.repeat(depth / 2)}1${']>>'.repeat(depth / 2)}`;
    const deepest = nested(NESTING_LIMIT);
    const parser = new ObjectParser(textToBytes(`${nested(NESTING_LIMIT + 2)} ${deepest}`), PDFContext.create());
    assert.throws(
      () => parser.parseObject(),
      (error: unknown) => {
        assert.ok(error instanceof RangeError);
        assert.match(error.message, /call stack/);
        return true;
      },
    );
    // The count starts again with the next object.
    parser.pos = nested(NESTING_LIMIT + 2).length;
    assert.equal(
      bytesToText(serializeObject(parser.parseObject())),
      bytesToText(serializeObject(new ObjectParser(textToBytes(deepest), PDFContext.create()).parseObject())),
    );
    assert.equal(parser.done(), true);
  });
});
