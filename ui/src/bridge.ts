// The page's only way to the native side: named commands, events, and the window title.
// The window shell injects `__ZARTO_SHELL__` before any page script runs.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView | number[];

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

interface ShellBridge {
  invoke(name: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<Unlisten>;
  setTitle(title: string): Promise<void>;
}

declare global {
  interface Window {
    __ZARTO_SHELL__?: ShellBridge;
  }
}

function shell(): ShellBridge {
  const bridge = window.__ZARTO_SHELL__;
  if (!bridge) throw new Error('the window shell bridge is not available');
  return bridge;
}

/** Calls a native command. A failure rejects with the command's error text (a string). */
export function invoke<T>(name: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return shell().invoke(name, args, options) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
  return shell().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

export function setTitle(title: string): Promise<void> {
  return shell().setTitle(title);
}
