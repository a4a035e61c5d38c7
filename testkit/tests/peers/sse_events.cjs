// Reads the practice event stream with npm eventsource 3.x and prints each event's type, id and
// data; closes after three. Usage: node sse_events.cjs MODULE_DIR URL
const { EventSource } = require(process.argv[2]);
const es = new EventSource(process.argv[3]);
let seen = 0;
const show = (e) => {
  console.log(e.type, e.lastEventId, JSON.stringify(e.data));
  if (++seen === 3) {
    // The stream ends after its events; eventsource would reconnect after the asked delay.
    es.close();
  }
};
es.onmessage = show;
es.addEventListener("tick", show);
es.onerror = (e) => {
  if (seen < 3) console.log("error", e.message);
};
