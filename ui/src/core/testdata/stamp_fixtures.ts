// Helpers for the stamp tests.

/** Runs fn with the process's local time zone set to `zone` (Node re-reads TZ when it changes). */
export function withTimeZone<T>(zone: string, fn: () => T): T {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    return fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}
