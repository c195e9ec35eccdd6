// The platform values the page fixes once at start-up from the `platform` command's answer:
// the shortcut labels and the per-platform texts.
import { type PerPlatform, forPlatform, uiText } from '../texts.ts';

export interface PlatformValues {
  /** The platform as the native side names it ("linux" here). */
  name: string;
  /** The label of a shortcut: "⌘" and the key on macOS, "Ctrl+" and the key elsewhere. */
  shortcutLabel(key: string): string;
  /** The platform's entry of a per-platform text, else its `other` entry. */
  forPlatform(value: PerPlatform): string;
  /** The three per-platform texts the panel uses, read in the active language. */
  texts: { signing: string; install: string; reveal: string };
}

export function platformValues(name: string): PlatformValues {
  const pick = (value: PerPlatform) => forPlatform(value, name);
  return {
    name,
    shortcutLabel: (key) => (name === 'macos' ? `\u2318${key}` : `Ctrl+${key}`),
    forPlatform: pick,
    texts: { signing: pick(uiText('signingPrompt')), install: pick(uiText('install')), reveal: pick(uiText('reveal')) },
  };
}
