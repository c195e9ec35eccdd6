// pdf-lib's standard fonts keep their metrics as compressed JSON, which the font package
// turns back into text one character at a time (a string grown byte by byte: about 10 ms
// for Helvetica's 72 KB, at the first stamp a process draws). Helvetica, the stamps' font,
// is decoded here in one call instead; its metrics are ASCII, so the text is the same, and
// the font is built from it as the package builds it. Every other font loads as before.

import { Font, FontNames } from '@pdf-lib/standard-fonts';
// The package's ES build is the one the page's bundle takes: importing its file keeps one
// copy of the data there.
import helveticaMetrics from '@pdf-lib/standard-fonts/es/Helvetica.compressed.json';
import pako from 'pako';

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

/** A font of the package from its metrics' text, built as its own loader builds one. */
function fontOf(json: string): Font {
  const font = Object.assign(new (Font as unknown as new () => object)(), JSON.parse(json)) as FontFields;
  font.CharWidths = {};
  for (const metric of font.CharMetrics) font.CharWidths[metric.N] = metric.WX;
  font.KernPairXAmounts = {};
  for (const [left, right, width] of font.KernPairs) (font.KernPairXAmounts[left] ??= {})[right] = width;
  return font as unknown as Font;
}

const loadFont = Font.load;
let helvetica: Font | undefined;
Font.load = (name: Parameters<typeof loadFont>[0]): Font =>
  name === FontNames.Helvetica ? (helvetica ??= fontOf(metricsText(helveticaMetrics))) : loadFont(name);
