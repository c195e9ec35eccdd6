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
      if (Number(width) > 1 && Number(height) > 1) windows.push({ id, name, width: Number(width), height: Number(height) });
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

/** Waits for a file dialog: a visible window that is neither the main window nor a helper. */
export async function waitForDialog(mainTitles: (name: string) => boolean): Promise<XWindow> {
  return waitFor(
    () => visibleWindows().find((w) => !mainTitles(w.name) && w.width > 200 && w.height > 150),
    { what: 'a file dialog', timeoutMs: 60000 },
  );
}

export async function dialogGone(dialog: XWindow): Promise<void> {
  await waitFor(() => !visibleWindows().some((w) => w.id === dialog.id), { what: 'the dialog to close', timeoutMs: 30000 });
}

const keys = (dialog: XWindow, ...names: string[]) => xdotool('windowfocus', '--sync', dialog.id, 'key', '--delay', '60', ...names);

/** Chooses `path` in a GTK open dialog: the location entry, the path typed, Return. */
export async function choosePath(dialog: XWindow, path: string): Promise<void> {
  // Typing a path that starts with "/" into the file list swallows keys while the location
  // entry appears; Ctrl+L opens it first.
  keys(dialog, 'ctrl+l');
  keys(dialog, 'ctrl+a');
  xdotool('windowfocus', '--sync', dialog.id, 'type', '--delay', '20', path);
  keys(dialog, 'Return');
  await dialogGone(dialog);
}

/** Accepts what a save dialog proposes (its name in its folder). */
export async function acceptProposal(dialog: XWindow): Promise<void> {
  keys(dialog, 'Return');
  await dialogGone(dialog);
}

export async function cancelDialog(dialog: XWindow): Promise<void> {
  keys(dialog, 'Escape');
  await dialogGone(dialog);
}
