#pragma once
// The page side of the IPC bridge, injected into the main frame of every page at document start.
#include <string_view>

namespace corvane::shell::bridge {

// The script world that alone holds the message handler; pages cannot reach it.
inline constexpr const char* kWorld = "corvane-bridge";
inline constexpr const char* kHandler = "ipc";

// In the page's own world: window.__CORVANE__ with
//   invoke(command, args) -> Promise of the envelope {status, data|error};
//   listen(event, handler) -> function that stops listening; the handler gets {event, id, payload};
//   emit(event, payload) and emitTo(label, event, payload) -> Promise, rejected with the error text;
//   os: {platform, type, locale} (@OS_FACTS@ is replaced by the native side).
// Calls are posted to the window itself, where the bridge world picks them up.
inline constexpr std::string_view kPageApi = R"JS((() => {
  if (window.__CORVANE__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1, nextListener = 1;
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__corvane !== "reply") return;
    const resolve = pending.get(d.id);
    if (!resolve) return;
    pending.delete(d.id);
    let envelope;
    try { envelope = JSON.parse(d.reply); } catch (err) { envelope = { status: "error", error: String(err) }; }
    resolve(envelope);
  });
  const invoke = (command, args) => new Promise((resolve) => {
    const id = nextCall++;
    pending.set(id, resolve);
    window.postMessage({ __corvane: "invoke", id, command: String(command),
                         args: JSON.stringify(args === undefined ? {} : args) }, "*");
  });
  const send = async (command, args) => {
    const envelope = await invoke(command, args);
    if (envelope.status !== "ok") throw envelope.error;
  };
  const api = {
    invoke,
    listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => { const m = listeners.get(event); if (m) m.delete(id); };
    },
    emit(event, payload) {
      return send("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
    },
    emitTo(label, event, payload) {
      return send("plugin:event|emit_to", { label, event, payload: payload === undefined ? null : payload });
    },
    os: Object.freeze(@OS_FACTS@),
    __dispatch(event, payloadJson) {
      const m = listeners.get(event);
      if (!m) return;
      const payload = JSON.parse(payloadJson);
      for (const [id, handler] of [...m.entries()]) {
        try { handler({ event, id, payload }); } catch (err) { console.error(err); }
      }
    },
  };
  Object.defineProperty(window, "__CORVANE__", { value: Object.freeze(api), writable: false, configurable: false });
})();)JS";

// In the bridge world of the main frame: takes calls that the main frame posted to itself from the
// program's own origin (@ORIGIN@ is replaced by it) and hands them to the native side; the answer
// goes back as a text.
inline constexpr std::string_view kBridgeWorld = R"JS((() => {
  const ORIGIN = "@ORIGIN@";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || e.origin !== ORIGIN || !d || d.__corvane !== "invoke") return;
    const id = d.id;
    const answer = (reply) => window.postMessage({ __corvane: "reply", id, reply }, ORIGIN);
    handler.postMessage(JSON.stringify({ command: d.command, args: d.args })).then(
      (reply) => answer(String(reply)),
      (err) => answer(JSON.stringify({ status: "error", error: String(err) })));
  });
})();)JS";

} // namespace corvane::shell::bridge
