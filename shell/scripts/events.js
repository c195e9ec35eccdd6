// Events and the window, injected after the bridge: listen/unlisten through the shell's
// built-in commands, the dispatcher the native side calls with each event's JSON text, and
// setTitle. The bridge object is frozen here, so the page cannot replace its functions. This
// leading comment is left out of the page.
(() => {
  const { invoke } = window.__ZARTO_SHELL__;
  const listenCommand = __FILL_LISTEN_COMMAND__;
  const unlistenCommand = __FILL_UNLISTEN_COMMAND__;
  const setTitleCommand = __FILL_SET_TITLE_COMMAND__;
  const listeners = new Map();
  async function listen(event, handler) {
    const id = await invoke(listenCommand, { event });
    listeners.set(id, { event, handler });
    return async () => {
      if (listeners.delete(id)) await invoke(unlistenCommand, { event, id });
    };
  }
  function dispatch(event, payloadJson) {
    const payload = JSON.parse(payloadJson);
    for (const [id, listener] of listeners) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }
  const setTitle = (title) => invoke(setTitleCommand, { title }).then(() => undefined);
  Object.defineProperty(window, '__ZARTO_SHELL__', {
    value: Object.freeze({ invoke, listen, setTitle, dispatch }),
    writable: false,
    configurable: false,
  });
})();
