// The error banner: the latest message with at most its actions; each call replaces the last.
import { errorText } from './text_helpers.ts';

export interface BannerAction {
  label: string;
  run: () => Promise<unknown>;
}

export function showBanner(banner: HTMLElement, kind: string, message: string, actions: BannerAction[] = []): void {
  banner.className = `banner ${kind}`;
  banner.hidden = false;
  const doc = banner.ownerDocument;
  const span = doc.createElement('span');
  span.className = 'message';
  span.textContent = message;
  const buttons = actions.map(({ label, run }) => {
    const button = doc.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.addEventListener('click', () => {
      run().catch((reason: unknown) => {
        showBanner(banner, 'error', errorText(reason));
        throw reason;
      });
    });
    return button;
  });
  banner.replaceChildren(span, ...buttons);
}

export function hideBanner(banner: HTMLElement): void {
  banner.hidden = true;
  banner.replaceChildren();
}
