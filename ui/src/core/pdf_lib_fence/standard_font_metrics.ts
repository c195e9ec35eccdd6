// pdf-lib's standard fonts keep their metrics as compressed JSON, which the font package
// turns back into text one character at a time (a string grown byte by byte: about 10 ms
// for Helvetica's 72 KB, at the first stamp a process draws). Helvetica, the stamps' font,
// is decoded here in one call instead; its metrics are ASCII, so the text is the same, and
// the font is built from it as the package builds it. Every other font loads as before.
// `loadHelveticaInOneCall` puts this in place when pdf-lib is fenced (fence.ts).

import { Font, FontNames } from '@pdf-lib/standard-fonts';
// The package's ES build is the one the page's bundle takes: importing its file keeps one
// copy of the data there.
import helveticaMetrics from '@pdf-lib/standard-fonts/es/Helvetica.compressed.json';
import pako from 'pako';
import { asFont, blankFont } from './pdf_internals.ts';

interface FontFields {
  CharMetrics: { N: string; WX: number }[];
  KernPairs: [string, string, number][];
  CharWidths: Record<string, number>;
  KernPairXAmounts: Record<string, Record<string, number>>;
}

/** The text of compressed metrics: base64, then zlib. */
export function metricsText(compressed: string): string {
  const binary = atob(compressed);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(pako.inflate(bytes));
}

const KERN_PAIRS = ',"KernPairs":';

/**
 * A font of the package from its metrics' text, built as its own loader builds one, except
 * that the kerning pairs (nine tenths of the text) are not parsed up front: a stamp measures
 * a few dozen characters, so the pairs of a left glyph are parsed when it is first measured.
 * The font's own `KernPairs` and `KernPairXAmounts` are still there, parsed when read.
 */
function fontOf(json: string): Font {
  const split = json.indexOf(KERN_PAIRS);
  // The package writes the pairs last; text laid out otherwise is parsed whole.
  const lazy = split >= 0 && json.endsWith(']]}');
  const font = Object.assign(blankFont(), JSON.parse(lazy ? `${json.slice(0, split)}}` : json)) as FontFields & {
    getXAxisKerningForPair: (left: string, right: string) => number | undefined;
  };
  font.CharWidths = {};
  for (const metric of font.CharMetrics) font.CharWidths[metric.N] = metric.WX;
  if (!lazy) {
    font.KernPairXAmounts = kernAmounts(font.KernPairs);
    return asFont(font);
  }
  const pairsText = json.slice(split + KERN_PAIRS.length, -1);
  let pairs: FontFields['KernPairs'] | undefined;
  let amounts: FontFields['KernPairXAmounts'] | undefined;
  Object.defineProperties(font, {
    KernPairs: { get: () => (pairs ??= JSON.parse(pairsText) as FontFields['KernPairs']), enumerable: true },
    KernPairXAmounts: { get: () => (amounts ??= kernAmounts(font.KernPairs)), enumerable: true },
  });
  const byLeft = new Map<string, Map<string, number>>();
  font.getXAxisKerningForPair = (left, right) => {
    let rights = byLeft.get(left);
    if (rights === undefined) byLeft.set(left, (rights = pairsOf(pairsText, left)));
    return rights.get(right);
  };
  return asFont(font);
}

function kernAmounts(pairs: FontFields['KernPairs']): FontFields['KernPairXAmounts'] {
  const amounts: FontFields['KernPairXAmounts'] = {};
  for (const [left, right, width] of pairs) (amounts[left] ??= {})[right] = width;
  return amounts;
}

/**
 * The pairs whose left glyph is `left`, from the pairs' JSON text: the package lists them
 * together, so only the stretch from its first pair to its last is parsed (and any other
 * pair inside it left out).
 */
function pairsOf(pairsText: string, left: string): Map<string, number> {
  const rights = new Map<string, number>();
  const opening = `[${JSON.stringify(left)},`;
  const first = pairsText.indexOf(opening);
  if (first < 0) return rights;
  const end = pairsText.indexOf(']', pairsText.lastIndexOf(opening) + opening.length) + 1;
  for (const [l, right, width] of JSON.parse(`[${pairsText.slice(first, end)}]`) as FontFields['KernPairs']) {
    if (l === left) rights.set(right, width);
  }
  return rights;
}

export function loadHelveticaInOneCall(): void {
  const loadFont = Font.load;
  let helvetica: Font | undefined;
  Font.load = (name: Parameters<typeof loadFont>[0]): Font =>
    name === FontNames.Helvetica ? (helvetica ??= fontOf(metricsText(helveticaMetrics))) : loadFont(name);
}
