// The page's entry: texts in the user's language, the footer, and the zoom and keyboard
// input of the document pane.
import './polyfills/readable_stream_iteration.ts';
import { invoke } from './bridge.ts';
import { closeView } from './document_view.ts';
import { chooseLanguage, forPlatform, uiText, useLanguage } from './texts.ts';
import { installZoomInput } from './zoom_input.ts';

/** Fills every element that names its text or its accessible label by key. */
export function applyTexts(root: ParentNode): void {
  for (const element of root.querySelectorAll<HTMLElement>('[data-text]')) {
    element.textContent = uiText(element.dataset.text!) as string;
  }
  for (const element of root.querySelectorAll<HTMLElement>('[data-label]')) {
    element.setAttribute('aria-label', uiText(element.dataset.label!) as string);
  }
}

async function start(): Promise<void> {
  const language = chooseLanguage(navigator.languages);
  useLanguage(language);
  document.documentElement.lang = language;
  applyTexts(document);
  const platform = await invoke<string>('platform');
  const version = document.getElementById('version');
  if (version) version.textContent = uiText('version')(await invoke<string>('version'));
  const website = document.getElementById('website');
  if (website) website.title = uiText('websiteTitle');
  installZoomInput({
    platform,
    shortcutLabel: (key) => (platform === 'macos' ? `\u2318${key}` : `Ctrl+${key}`),
    forPlatform: (value) => forPlatform(value, platform),
    pickPdf: () => undefined,
    newDocument: () => closeView(),
  });
}

export const started = start();
started.catch((error: unknown) => console.error(error));
