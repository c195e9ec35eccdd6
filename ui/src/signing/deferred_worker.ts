// A worker made when it is first used or when asked to start, whichever comes first: the
// page's start-up does not share the machine with loading the worker's script.
import type { MessageEnd } from './protocol.ts';

export interface DeferredWorker extends MessageEnd {
  start(): void;
}

export function deferredWorker(make: () => Worker): DeferredWorker {
  let worker: Worker | null = null;
  const listeners: ((event: MessageEvent) => void)[] = [];
  const started = (): Worker => {
    if (worker === null) {
      worker = make();
      for (const listener of listeners) worker.addEventListener('message', listener);
    }
    return worker;
  };
  return {
    start: () => void started(),
    postMessage: (message, transfer = []) => started().postMessage(message, transfer),
    addEventListener: (_type, listener) => {
      listeners.push(listener);
      worker?.addEventListener('message', listener);
    },
  };
}
