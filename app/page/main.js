// Placeholder front end: calls `rpc` through the program's bridge and lists the events it gets.
const bridge = window.__TAVREL__;
const $ = (id) => document.getElementById(id);
const maxShown = 50;
let received = 0;

const show = (label, value) => {
  $("answer").textContent = label + "\n" + JSON.stringify(value, null, 2);
};

const call = async (method, params) => {
  try {
    show("result", await bridge.invoke("rpc", { method, params }));
  } catch (error) {
    show("error", error);
  }
};

const onEvent = ({ payload }) => {
  const events = payload && payload.type === "batch" ? payload.events : [payload];
  for (const event of events) {
    received += 1;
    const item = document.createElement("li");
    item.textContent = JSON.stringify(event);
    $("events").prepend(item);
    while ($("events").children.length > maxShown) $("events").lastElementChild.remove();
  }
  $("count").textContent = String(received);
};

if (!bridge) {
  $("state").textContent = "not running inside the desktop program";
} else {
  $("state").textContent = "connected";
  bridge.listen("tv:event", onEvent);
  $("call").addEventListener("submit", (e) => {
    e.preventDefault();
    let params;
    try {
      params = JSON.parse($("params").value || "{}");
    } catch (error) {
      show("error", { code: "invalidInput", message: String(error), networkKind: null });
      return;
    }
    call($("method").value, params);
  });
  call("app.info", {});
}
