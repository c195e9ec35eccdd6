// The desktop around the program under Xvfb: its windows found through xdotool, native file
// dialogs answered by typing, and window titles.
import { execFileSync } from 'node:child_process';
import { waitFor } from '../../../shell/tests/window/driver.mjs';

const xdotool = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8' });

interface XWindow {
  id: string;
  name: string;
  width: number;
  height: number;
}

/** The visible top-level windows of the display (GTK's 1×1 helpers left out). */
export function visibleWindows(): XWindow[] {
  let ids: string[];
  try {
    ids = xdotool('search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  const windows: XWindow[] = [];
  for (const id of ids) {
    try {
      const geometry = xdotool('getwindowgeometry', id);
      const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(geometry) ?? [];
      const name = xdotool('getwindowname', id).trim();
      if (Number(width) > 1 && Number(height) > 1)
        windows.push({ id, name, width: Number(width), height: Number(height) });
    } catch {
      // gone meanwhile
    }
  }
  return windows;
}

export function windowTitles(): string[] {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

/** Waits for a window titled `title` (the program names its main window after the document). */
export const waitForTitle = (title: string) =>
  waitFor(() => windowTitles().includes(title), { what: `a window titled ${JSON.stringify(title)}`, timeoutMs: 30000 });

/** Runs `action` and waits for the dialog it opens: a new visible window, not a helper. */
export async function dialogOf(action: () => Promise<unknown>): Promise<XWindow> {
  const known = new Set(visibleWindows().map((w) => w.id));
  await action();
  return waitFor(() => visibleWindows().find((w) => !known.has(w.id) && w.width > 200 && w.height > 150), {
    what: 'a dialog',
    timeoutMs: 60000,
  });
}

const isGone = (dialog: XWindow) => !visibleWindows().some((w) => w.id === dialog.id);

/**
 * Sends `input` to the dialog until it closes. A dialog that has just been mapped may not
 * take keys yet, and nothing on the display tells when it does: the input is sent again
 * while the dialog stays open.
 */
async function answer(dialog: XWindow, input: () => void): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    input();
    try {
      await waitFor(() => isGone(dialog), { what: 'the dialog to close', timeoutMs: 3000 });
      return;
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

const keys = (dialog: XWindow, ...names: string[]) =>
  xdotool('windowfocus', '--sync', dialog.id, 'key', '--delay', '60', ...names);

/** Chooses `path` in a GTK open dialog: the location entry, the path typed, Return. */
export async function choosePath(dialog: XWindow, path: string): Promise<void> {
  await answer(dialog, () => {
    // Typing a path that starts with "/" into the file list swallows keys while the
    // location entry appears; Ctrl+L opens it first.
    keys(dialog, 'ctrl+l');
    keys(dialog, 'ctrl+a');
    xdotool('windowfocus', '--sync', dialog.id, 'type', '--delay', '20', path);
    keys(dialog, 'Return');
  });
}

/** Accepts what a save dialog proposes (its name in its folder). */
export const acceptProposal = (dialog: XWindow) => answer(dialog, () => keys(dialog, 'Return'));

export const cancelDialog = (dialog: XWindow) => answer(dialog, () => keys(dialog, 'Escape'));
