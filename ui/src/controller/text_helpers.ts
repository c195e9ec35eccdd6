// Small text helpers the controller and the document flows share.

/**
 * The text shown for a failure: an error's message, or the reason itself as text (a native
 * command rejects with its error sentence, which is shown unchanged).
 */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** The last component of a path, split at "/" and "\" (empty when the path ends with one). */
export function baseName(path: string): string {
  const pieces = path.split(/[/\\]/);
  return pieces[pieces.length - 1];
}

/** The window title for an open or saved file, or the product name alone. */
export function windowTitle(fileName: string | null): string {
  return fileName === null ? productName : `${fileName} \u2014 ${productName}`;
}

export const productName = 'Zarto PDF';
