#include "app/shell/bridge_script.hpp"

namespace tavrel::app::shell {

namespace {
constexpr std::string_view kBefore = R"js((() => {
  "use strict";
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.tavrel) return;
  const port = window.webkit.messageHandlers.tavrel;
  const token = ")js";

constexpr std::string_view kAfter = R"js(";
  const listeners = new Map();
  let nextId = 1;
  const invoke = async (cmd, args = {}) => {
    const answer = await port.postMessage({ token, cmd: String(cmd), args });
    if (answer && answer.ok === true) return answer.value;
    throw answer && "error" in answer ? answer.error : "No answer from the program";
  };
  const listen = (event, fn) => {
    if (typeof fn !== "function") throw new TypeError("listen needs a function");
    const id = nextId++;
    listeners.set(id, { event: String(event), fn });
    return () => { listeners.delete(id); };
  };
  const deliver = (event, text) => {
    let payload;
    try { payload = JSON.parse(text); } catch (e) { return false; }
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try { l.fn({ event, payload }); } catch (e) { console.error(e); }
    }
    return true;
  };
  Object.defineProperty(window, "__TAVREL__", {
    value: Object.freeze({ invoke, listen, deliver }),
    writable: false, enumerable: false, configurable: false,
  });
})();
)js";
}  // namespace

std::string bridge_script(std::string_view token) {
    std::string out;
    out.reserve(kBefore.size() + token.size() + kAfter.size());
    out += kBefore;
    for (const char c : token)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;  // hex only, never script text
    out += kAfter;
    return out;
}

}  // namespace tavrel::app::shell
