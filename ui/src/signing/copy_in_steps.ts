// A copy of a large byte array made a few megabytes at a time, giving the page's thread back
// between steps: a 50 MB document copied at once held the window's frames back for a quarter
// of a second, as long as the fresh memory takes to fill.
export const copyStepBytes = 4 * 1024 * 1024;

export async function copyInSteps(bytes: Uint8Array, step: number = copyStepBytes): Promise<Uint8Array> {
  const copy = new Uint8Array(bytes.length);
  for (let at = 0; at < bytes.length; at += step) {
    if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
    copy.set(bytes.subarray(at, Math.min(at + step, bytes.length)), at);
  }
  return copy;
}
