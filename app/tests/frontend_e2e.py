#!/usr/bin/env python3
"""The real front end in the real desktop program: tavrel-desktop as shipped (it embeds web/dist).

Starts its own Xvfb display inside a private session bus (it re-runs itself under
dbus-run-session) and drives the program through WebKitWebDriver. Checks that the front end loads
from the embedded files and renders; makes a workspace in a temporary folder through the page's
own bridge (`window.__TAVREL__.invoke('rpc', ...)`: the desktop program has no folder dialog yet,
so the start page's "Open folder…" cannot be used); reloads the page and checks that the front end
shows that workspace's tree from the core, opens a folder in it and lists its requests. Then it
sends a request to a local server and checks the layout in the window itself, at the program's
default size and at 1440 pixels wide: the response toolbar's controls and the request's sub-tabs
lie inside the window and are not cut off, by the rule of web/e2e/layout.mjs run in the page;
at the default size the request's last sub-tabs (Scripts, Docs, Examples) are in view or behind
the strip's fade, and a click brings each in and chooses it. In the settings, a check for updates
by hand that the updater refuses shows its message in the state line, a status. Then, with a
lab's Lab Guide open beside the workbench, the WebSocket composer's Send lies inside the response
side and the window, and a GraphQL request with its schema panel open keeps room for its query
editor. Keeps screenshots in the artifacts folder. Fails when a tool is missing. Standard library
only.

While the core does not serve the calls the front end makes at start ("app.info",
"settings.get"), the front end shows its start-up error screen instead of the tree; the test then
checks that screen names the core's own error, checks the tree through rpc, and says so in a note.
"""
import argparse
import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import ELEMENT, INVOKE, TOOLS, Driver, free_port, wait_for  # noqa: E402

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def rpc(d, method, params):
    """One call through the page's bridge, as the front end makes it: the result, or raises."""
    answer = d.js_async(INVOKE, "rpc", {"method": method, "params": params})
    if "err" in answer:
        raise RuntimeError(f"{method}: {answer['err']}")
    return answer["ok"]


def wait_page(d):
    wait_for("the entry page with its bridge", lambda: d.js(
        "return location.href === 'tavrel://app/index.html' && document.readyState === 'complete'"
        " && typeof window.__TAVREL__ === 'object'"))


# What the front end shows once it has started: the start page, the workbench or the start-up
# error screen (or the placeholder page of the window tests, which has no #root).
SHOWN = """
if (document.getElementById('state')) return 'placeholder';
if (document.querySelector('.startup-error')) return 'error';
if (document.querySelector('[role=tree][aria-label=Collection]')) return 'tree';
if (document.querySelector('.start-page')) return 'start';
return null;
"""

CLICK_ITEM = """
const name = arguments[0];
const rows = [...document.querySelectorAll('[role=treeitem]')];
const row = rows.find(r => r.querySelector('.tree-name') && r.querySelector('.tree-name').textContent === name);
if (!row) return false;
row.click();
return true;
"""

# A response visualisation in the frame the front end gives it: the HTML as the frame's own
# document, sandboxed with scripts but without same-origin access, under the page's one policy.
# Settles once the frame has loaded; what the frame posts to the page is kept in __heard.
VISUALIZE = """
const done = arguments[arguments.length - 1];
window.__heard = [];
addEventListener('message', (event) => window.__heard.push(String(event.data)));
const frame = document.createElement('iframe');
frame.title = 'Visualization';
frame.setAttribute('sandbox', 'allow-scripts');
frame.srcdoc = '<p id="chart">drawn</p>'
  + '<script>document.getElementById("chart").dataset.ran = "yes"; parent.postMessage("ran", "*");<\\/script>'
  + '<p id="after">end</p>';
frame.onload = () => setTimeout(() => done(true), 0);
document.body.appendChild(frame);
"""

# Run inside the visualisation's frame (put there by the driver, as any code that does run there):
# it is at an opaque origin, sees neither the page nor the bridge object, is refused by the
# program's message handler without the token, and opens no connection of its own.
INSIDE_VISUALIZATION = """
const [target, done] = arguments;
(async () => {
  const chart = document.getElementById('chart');
  const out = { drawn: chart && chart.textContent, ran: chart && chart.dataset.ran || null,
                after: !!document.getElementById('after'), origin: String(self.origin),
                own: typeof window.__TAVREL__ };
  try { out.parent = typeof parent.document.body; } catch (e) { out.parent = 'blocked'; }
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrel;
  if (!port) out.rpc = 'no handler';
  else {
    try {
      const a = await port.postMessage({ token: '', cmd: 'rpc', args: { method: 'workspace.current', params: {} } });
      out.rpc = a && a.ok === true ? 'answered' : 'refused';
    } catch (e) { out.rpc = 'refused'; }
  }
  try { out.network = 'answered ' + (await fetch(target)).status; } catch (e) { out.network = 'refused'; }
  done(out);
})();
"""

TREE_NAMES = "return [...document.querySelectorAll('[role=treeitem] .tree-name')].map(e => e.textContent);"


def make_workspace(d, folder, answer_url):
    rpc(d, "workspace.create", {"path": folder, "name": "Demo"})
    rpc(d, "request.create", {"parent": "", "request": {"name": "Answer", "method": "GET", "url": answer_url}})
    users = rpc(d, "folder.create", {"parent": "", "name": "Users"})
    rpc(d, "request.create", {"parent": users, "request": {"name": "Get user", "method": "GET",
                                                           "url": "{{base}}/users/1"}})
    rpc(d, "request.create", {"parent": "", "request": {"name": "Health", "method": "GET",
                                                        "url": "http://127.0.0.1:9/health"}})


# The layout rule of the Chromium suite (web/e2e/layout.mjs), read from that file so that both
# check the same thing: (the function, the control selector).
LAYOUT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "e2e", "layout.mjs")


def layout_rule():
    with open(LAYOUT_FILE, encoding="utf-8") as f:
        text = f.read()
    controls = re.search(r'const CONTROLS =\s*"([^"]*)";', text)
    rule = re.search(r"page\.evaluate\(\s*(\(\{ root, selector, scrolled \}\) => \{.*?\n    \}),\s*\{ root, selector: CONTROLS, scrolled \}",
                     text, re.S)
    if not controls or not rule:
        raise RuntimeError(f"the layout rule was not found in {LAYOUT_FILE}")
    return rule.group(1), controls.group(1)


def clipped_controls(d, root, scrolled=True):
    """The problems the layout rule finds under `root` (a CSS selector) in the window's page."""
    rule, controls = layout_rule()
    return d.js(f"return ({rule})(arguments[0]);", {"root": root, "selector": controls, "scrolled": scrolled})


# Settles once an element matching the selector (with exactly the given text, unless null) is in
# the page: true, or false after the time-out. Watches the page's changes rather than polling.
WAIT_FOR = """
const [selector, text, timeout, done] = arguments;
const find = () => [...document.querySelectorAll(selector)].find(e => text === null || e.textContent.trim() === text);
if (find()) { done(true); return; }
const observer = new MutationObserver(() => { if (find()) { observer.disconnect(); clearTimeout(timer); done(true); } });
const timer = setTimeout(() => { observer.disconnect(); done(!!find()); }, timeout);
observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
"""

# Settles once the page is `width` pixels wide (the window was resized): true, or false after the time-out.
WAIT_WIDTH = """
const [width, timeout, done] = arguments;
if (window.innerWidth === width) { done(true); return; }
const onResize = () => { if (window.innerWidth === width) { removeEventListener('resize', onResize); clearTimeout(timer); done(true); } };
const timer = setTimeout(() => { removeEventListener('resize', onResize); done(window.innerWidth === width); }, timeout);
addEventListener('resize', onResize);
"""

CLICK_BUTTON = """
const button = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]);
if (!button) return false;
button.click();
return true;
"""


class AnswerServer:
    """A JSON answer on 127.0.0.1 for the request the window sends."""

    BODY = b'{"users": [{"id": 1, "name": "Ada"}, {"id": 2, "name": "Linus"}], "total": 2}'

    def __init__(self):
        body = self.BODY

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/users.json"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def response_layout(d, args):
    """The response toolbar and the request's sub-tabs fit the window, as opened and at 1440 px."""
    check(d.js(CLICK_ITEM, "Answer"), "the request to the local server opens")
    check(d.js_async(WAIT_FOR, "button", "Send", 30000), "the request tab shows its Send button")
    check(d.js(CLICK_BUTTON, "Send"), "Send is clicked")
    check(d.js_async(WAIT_FOR, '[data-testid="status"]', "200 OK", 60000), "the response arrives (200 OK)")
    check(d.js_async(WAIT_FOR, ".body-bar button", "Save to file…", 30000), "the response toolbar is shown")
    default = d.s("GET", "/window/rect")
    for label, width in (("default", None), ("1440", 1440)):
        if width is not None:
            d.s("POST", "/window/rect", {"width": width, "height": default["height"]})
            check(d.js_async(WAIT_WIDTH, width, 30000), f"the window is {width} px wide")
        inner = d.js("return window.innerWidth")
        # The toolbar does not scroll: all of it must show. The sub-tabs' strip scrolls; the strip
        # itself must lie inside the window, and a tab inside it counts as reachable.
        for root, what, scrolled in ((".body-bar", "the response toolbar", False),
                                     ('[role="tablist"][aria-label="Request"]', "the request sub-tabs", True)):
            found = d.js(f"return document.querySelectorAll({json.dumps(root)} + ' button').length")
            check(found > 0, f"{what}: {found} controls shown at {inner} px")
            strip = d.js(f"const r = document.querySelector({json.dumps(root)}).getBoundingClientRect();"
                         " return r.left >= 0 && r.right <= document.documentElement.clientWidth + 1;")
            check(strip, f"{what}: the bar lies inside the window at {inner} px")
            problems = clipped_controls(d, root, scrolled=scrolled)
            check(problems == [], f"{what}: no control past the window's edge or cut off at {inner} px {problems}")
        shot = os.path.join(args.artifacts, f"frontend-response-{label}.png")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(d.s("GET", "/screenshot")))
        print(f"screenshot: {shot}")
    d.s("POST", "/window/rect", {"width": default["width"], "height": default["height"]})


# The request's sub-tab named `arguments[0]` (its label, a badge may follow), or null.
SUBTAB = """
const strip = document.querySelector('[role="tablist"][aria-label="Request"]');
return strip && [...strip.querySelectorAll('[role="tab"]')].find(t => t.textContent.trim().startsWith(arguments[0])) || null;
"""

# Where a sub-tab lies: inside the strip and the window or not, the side of the strip it is hidden
# past, whether the strip fades on that side, and whether anything but the strip itself scrolled.
SUBTAB_PLACE = """
const [tab] = arguments;
const strip = tab.closest('[role="tablist"]');
const s = strip.getBoundingClientRect();
const r = tab.getBoundingClientRect();
const side = r.right > s.right + 1 ? 'end' : r.left < s.left - 1 ? 'start' : null;
let outer = 0;
for (let up = strip.parentElement; up; up = up.parentElement) outer += up.scrollLeft + up.scrollTop;
return { selected: tab.getAttribute('aria-selected') === 'true', side,
         fades: side !== null && [getComputedStyle(strip).maskImage, getComputedStyle(strip).webkitMaskImage].some(m => m && m !== 'none'),
         inWindow: r.left >= -1 && r.right <= document.documentElement.clientWidth + 1 && r.width > 0,
         outerScrolled: outer !== 0 };
"""


def click(d, script, *args):
    """A real click through the driver (pointer events, as the user makes them) on the element
    the script returns; false when it returns none."""
    element = d.js(script, *args)
    if not element:
        return False
    d.s("POST", f"/element/{element[ELEMENT]}/click", {})
    return True


def element_with_text(selector, text):
    return (f"return [...document.querySelectorAll({json.dumps(selector)})]"
            f".find(e => e.textContent.trim() === {json.dumps(text)}) || null;")


def request_subtabs(d):
    """At the default size the request's last sub-tabs are there: each one in view or behind a
    fade on the strip's side where it waits, and a click brings it in whole and chooses it, with
    only the strip scrolled."""
    for name in ("Scripts", "Docs", "Examples"):
        tab = d.js(SUBTAB, name)
        check(tab is not None, f"the request sub-tabs hold {name}")
        if tab is None:
            continue
        before = d.js(SUBTAB_PLACE, tab)
        check(before["side"] is None or before["fades"], f"{name} is in view or the strip fades where it waits ({before})")
        d.s("POST", f"/element/{tab[ELEMENT]}/click", {})
        after = d.js(SUBTAB_PLACE, tab)
        check(after["selected"] and after["side"] is None and after["inWindow"] and not after["outerScrolled"],
              f"a click brings {name} into view inside the strip and chooses it ({after})")
    # A wheel turn over the strip brings the first sub-tab back (the driver's own scrolling
    # moves the window's boxes, not the strip).
    params = d.js(SUBTAB, "Params")
    wheel_back = ("arguments[0].closest('[role=\"tablist\"]').dispatchEvent("
                  "new WheelEvent('wheel', {deltaY: -2000, bubbles: true, cancelable: true}));")
    d.js(wheel_back, params)
    back = d.js(SUBTAB_PLACE, params)
    check(back["side"] is None and back["inWindow"], f"the wheel brings the first sub-tab back into view ({back})")
    # The strip scrolled back by the wheel can return to the chosen tab before the click lands (seen
    # on a loaded machine, not yet explained): the wheel and the click are then tried again.
    for _ in range(5):
        try:
            d.s("POST", f"/element/{params[ELEMENT]}/click", {})
        except RuntimeError as e:
            if "element not interactable" not in str(e):
                raise
        if d.js(SUBTAB_PLACE, params)["selected"]:
            break
        d.js(wheel_back, params)
    check(d.js(SUBTAB_PLACE, params)["selected"], "the first sub-tab is chosen again")


def open_new_tab(d, label):
    check(click(d, "return document.querySelector('button[aria-label=\"New tab\"]');"), "the New tab menu opens")
    check(d.js_async(WAIT_FOR, '[role="menuitem"]', label, 30000), f"the New tab menu offers {label}")
    check(click(d, element_with_text('[role="menuitem"]', label)), f"a new {label} tab is made")


# The boxes that the Lab Guide checks compare, in the page's pixels.
BOXES = """
const box = (selector) => { const e = document.querySelector(selector); if (!e) return null;
  const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }; };
const send = [...document.querySelectorAll('.composer button')].find(b => b.textContent.trim() === 'Send');
const s = send && send.getBoundingClientRect();
return { send: s && { left: s.left, right: s.right, top: s.top, bottom: s.bottom, width: s.width },
         side: box('.response-side'), guide: box('.lab-guide'), query: box('.graphql-query .cm-editor'),
         panel: box('.schema-panel'), area: box('.graphql-area'),
         width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
"""


def start_lab(d):
    """Opens the Training Bootcamp and starts a lab of the HTTP unit, then starts the page again."""
    course = rpc(d, "academy.course", {})
    lab = next(lesson for unit in course["units"] if unit["id"] == "http" for lesson in unit["lessons"] if lesson["labSteps"] > 0)
    rpc(d, "workspace.open", {"path": rpc(d, "academy.workspace", {})["path"]})
    rpc(d, "academy.startLab", {"id": lab["id"]})
    d.js("location.reload(); return true;")
    wait_page(d)
    return d.js_async(WAIT_FOR, ".lab-guide", None, 60000)


def lab_guide_layout(d, args):
    """Beside the open Lab Guide, at the window's default size: the WebSocket composer's Send lies
    inside the response side and the window, and a GraphQL request with its schema panel open keeps
    room for its query editor."""
    check(start_lab(d), "the Lab Guide is shown beside the workbench")
    open_new_tab(d, "WebSocket")
    check(d.js_async(WAIT_FOR, ".composer button", "Send", 30000), "the WebSocket composer shows its Send button")
    b = d.js(BOXES)
    send, side = b["send"], b["side"]
    check(send is not None and send["width"] > 0 and send["left"] >= side["left"] - 0.5 and send["right"] <= side["right"] + 0.5
          and send["right"] <= b["width"] + 0.5 and send["bottom"] <= b["height"] + 0.5,
          f"the composer's Send lies inside the response side and the window at {b['width']}x{b['height']} ({send}, side {side})")
    problems = clipped_controls(d, ".composer", scrolled=False)
    check(problems == [], f"the composer's controls are whole beside the Lab Guide {problems}")
    shot = os.path.join(args.artifacts, "frontend-websocket-lab-guide.png")
    with open(shot, "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))
    print(f"screenshot: {shot}")

    open_new_tab(d, "GraphQL request")
    check(click(d, "return document.querySelector('button[aria-label^=\"Schema: \"]');"), "the schema panel's button is clicked")
    check(d.js_async(WAIT_FOR, 'aside[aria-label="GraphQL schema"]', None, 30000), "the schema panel opens")
    # The query keeps its height at the default size; its width (the panel keeps at least 200 px
    # of a narrow area) is held at 1440 px.
    default = d.s("GET", "/window/rect")
    for label, width in (("default", None), ("1440", 1440)):
        if width is not None:
            d.s("POST", "/window/rect", {"width": width, "height": default["height"]})
            check(d.js_async(WAIT_WIDTH, width, 30000), f"the window is {width} px wide")
        b = d.js(BOXES)
        query, panel, area = b["query"], b["panel"], b["area"]
        check(query is not None and query["height"] >= 200 and (width is None or query["width"] >= 150),
              f"the GraphQL query editor keeps its room beside the schema panel and the Lab Guide at {b['width']} px ({query})")
        check(panel is not None and panel["width"] <= max(200, area["width"] / 2) + 1,
              f"the schema panel takes at most the larger of 200 px and half the area ({panel and panel['width']} of {area and area['width']})")
        shot = os.path.join(args.artifacts, f"frontend-graphql-lab-guide-{label}.png")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(d.s("GET", "/screenshot")))
        print(f"screenshot: {shot}")
    d.s("POST", "/window/rect", {"width": default["width"], "height": default["height"]})
    check(d.js_async(WAIT_WIDTH, default["width"], 30000), "the window is back at its default size")
    # Stacked above its response, the request side is short: the query editor keeps its height.
    check(click(d, "return document.querySelector('button[aria-label=\"Stack response below\"]');"), "the response is stacked below")
    check(d.js_async(WAIT_FOR, 'button[aria-label="Show response beside"]', None, 30000), "the layout is stacked")
    query = d.js(BOXES)["query"]
    check(query is not None and query["height"] >= 200, f"stacked, the GraphQL query editor keeps its height ({query})")
    check(click(d, "return document.querySelector('button[aria-label=\"Show response beside\"]');"), "the response is beside again")


# The zoom shortcut as the user presses it (Ctrl with "=" or "0"); answers the page's width in CSS
# pixels once it has changed (or after 10 s).
ZOOM_KEY = """
const [key, done] = arguments;
const before = window.innerWidth;
window.dispatchEvent(new KeyboardEvent('keydown', {key, ctrlKey: true, bubbles: true, cancelable: true}));
const start = performance.now();
(function wait() {
  if (window.innerWidth !== before || performance.now() - start > 10000) return done(window.innerWidth);
  setTimeout(wait, 50);
})();
"""


# The update list's address the run gives the program (TAVREL_UPDATE_URL): a plain-HTTP one,
# which the updater refuses before it connects, so no check of the run leaves the machine. A check
# by hand fails with the updater's own message: that of a build without the release key (the
# usual test build), else the refused address.
UPDATE_URL = "http://127.0.0.1/tavrel-update.json"
UPDATE_FAILURES = [
    "This build can't check for updates (it was made without the project's update key).",
    "The configured updater endpoint must use a secure protocol like `https`.",
]

# Settles with the update state line once its text is one of `texts` (or as it is after the time-out).
WAIT_UPDATE_LINE = """
const [texts, timeout, done] = arguments;
const seen = () => { const line = document.querySelector('[data-testid="update-status"]');
  return line && { text: line.textContent.trim(), role: line.getAttribute('role'), failed: line.classList.contains('tone-danger-text') }; };
const ready = () => { const s = seen(); return s && texts.includes(s.text); };
if (ready()) { done(seen()); return; }
const observer = new MutationObserver(() => { if (ready()) { observer.disconnect(); clearTimeout(timer); done(seen()); } });
const timer = setTimeout(() => { observer.disconnect(); done(seen()); }, timeout);
observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
"""


def update_status(d):
    """Settings, Updates: a check by hand that fails shows the updater's message in its state line,
    a status (a screen reader hears it change) in the danger colour."""
    check(click(d, "return document.querySelector('button.tb-settings');"), "the title bar's Settings button opens the settings")
    check(d.js_async(WAIT_FOR, ".settings-nav-item", "Updates", 30000), "the settings list their Updates section")
    check(click(d, element_with_text(".settings-nav-item", "Updates")), "the Updates section is chosen")
    check(d.js_async(WAIT_FOR, "button", "Check for updates", 30000), "the Updates section offers Check for updates")
    check(click(d, element_with_text("button", "Check for updates")), "Check for updates is clicked")
    line = d.js_async(WAIT_UPDATE_LINE, UPDATE_FAILURES, 60000)
    check(line is not None and line["text"] in UPDATE_FAILURES, f"the state line shows why the check failed ({line})")
    check(line is not None and line["role"] == "status" and line["failed"],
          f"the updater's state line is a status in the danger colour ({line})")


def zoom(d):
    """The zoom setting scales the web view: at 110 % the page is that much narrower in CSS pixels."""
    base = d.js("return window.innerWidth")
    zoomed = d.js_async(ZOOM_KEY, "=")
    check(abs(zoomed - base / 1.1) <= 1, f"Ctrl+= zooms the web view to 110 % ({base} -> {zoomed} CSS pixels)")
    back = d.js_async(ZOOM_KEY, "0")
    check(back == base, f"Ctrl+0 sets the zoom back to 100 % ({back} CSS pixels)")


def session(d, args, work, answer):
    d.start(args.binary)
    d.s("POST", "/timeouts", {"script": 120000})
    wait_page(d)
    check(d.s("GET", "/title") == "Tavrel", "the page's title is Tavrel")
    shown = wait_for("the front end to render", lambda: d.js(SHOWN))
    check(shown != "placeholder", "tavrel-desktop embeds the front end, not the placeholder page"
          " (build web/dist before the C++ tree)")
    if shown == "placeholder":
        return
    problems = d.js("return [...document.querySelectorAll('script[src]')].length")
    check(problems >= 1, "the front end's module script is loaded from the embedded files")

    # The workspace, made through the program's own core, then the page starts again.
    folder = os.path.join(work, "demo")
    os.makedirs(folder)
    make_workspace(d, folder, answer.url)
    check(os.path.isfile(os.path.join(folder, "tavrel.yaml")), "the core wrote the workspace's root settings file")
    d.js("location.reload(); return true;")
    wait_page(d)
    shown = wait_for("the front end to render again", lambda: d.js(SHOWN))

    if shown == "tree":
        names = wait_for("the tree's items", lambda: (n := d.js(TREE_NAMES)) and "Health" in n and n)
        check("Users" in names and "Health" in names, f"the tree shows the workspace's items ({names})")
        check(d.js(CLICK_ITEM, "Users"), "the folder can be opened")
        names = wait_for("the folder's requests", lambda: (n := d.js(TREE_NAMES)) and "Get user" in n and n)
        check("Get user" in names, f"the opened folder lists its request ({names})")
        os.makedirs(args.artifacts, exist_ok=True)
        response_layout(d, args)
        request_subtabs(d)
        zoom(d)
    else:
        message = d.js("const p = document.querySelector('.startup-error pre'); return p && p.textContent;")
        check(shown == "error" and message in ("Unknown method 'app.info'", "Unknown method 'settings.get'"),
              f"the start-up error screen names the core's error ({shown}: {message!r})")
        print("note: the core does not serve the front end's start-up calls yet; the tree is checked through rpc")
        tree = rpc(d, "workspace.tree", {})
        names = sorted(n["name"] for n in tree)
        check(names == ["Answer", "Health", "Users"], f"the core's tree of the open workspace ({names})")
        check(False, "the layout of the response needs the workbench, which did not start")

    check(d.js_async(VISUALIZE) is True, "a visualisation's frame loads")
    frame = d.s("POST", "/element", {"using": "css selector", "value": "iframe[title=Visualization]"})
    d.s("POST", "/frame", {"id": frame})
    try:
        report = d.js_async(INSIDE_VISUALIZATION, answer.url)
    finally:
        d.s("POST", "/frame/parent", {})
    check(report.get("drawn") == "drawn" and report.get("after") is True and report.get("ran") is None,
          f"a visualisation draws, and the page's policy refuses its inline script ({report})")
    check(report.get("origin") == "null" and report.get("parent") == "blocked" and report.get("own") == "undefined",
          f"what runs in a visualisation's frame is at an opaque origin, away from the page ({report})")
    check(report.get("rpc") != "answered" and report.get("network") == "refused",
          f"a visualisation's frame reaches neither the program's rpc nor the network ({report})")
    check(d.js("const h = window.__heard; document.querySelector('iframe[title=Visualization]').remove(); return h;") == [],
          "a visualisation posts nothing to the page")

    os.makedirs(args.artifacts, exist_ok=True)
    shot = os.path.join(args.artifacts, "frontend.png")
    with open(shot, "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))
    print(f"screenshot: {shot}")

    if shown == "tree":
        update_status(d)
        lab_guide_layout(d, args)


def start_display(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        display += chunk
    os.close(read_fd)
    env["DISPLAY"] = ":" + display.decode().strip()
    return xvfb


def run(args):
    work = tempfile.mkdtemp(prefix="tavrel-frontend-e2e-")
    env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    env.pop("TAVREL_DATA_DIR", None)
    # The program, GTK, dconf and WebKit read and write their data, settings and caches in folders
    # of this run: none of the user's own reach the window, and the run leaves none there.
    env.update({f"XDG_{k}_HOME": os.path.join(work, "xdg-" + k.lower()) for k in ("CONFIG", "DATA", "CACHE", "STATE")})
    env.pop("WAYLAND_DISPLAY", None)
    env["TAVREL_UPDATE_URL"] = UPDATE_URL
    xvfb = start_display(env)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(env)
    d = Driver(port)
    answer = AnswerServer()
    try:
        wait_for("the driver", lambda: d.call("GET", "/status", timeout=2) is not None, timeout=20)
        try:
            session(d, args, work, answer)
        finally:
            d.stop()
    except Exception as e:
        check(False, f"unexpected: {e}")
    finally:
        answer.close()
        driver.terminate()
        xvfb.terminate()
        for p in (driver, xvfb):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)
    print(f"frontend e2e: {'all checks passed' if not failures else str(len(failures)) + ' checks failed'}")
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--artifacts", required=True)
    args = p.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("frontend e2e: missing " + ", ".join(missing) + " (apt: xvfb xauth dbus dbus-x11 webkit2gtk-driver)")
        return 1
    if os.environ.get("TAVREL_E2E_BUS") != "private":
        env = dict(os.environ, TAVREL_E2E_BUS="private")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env).returncode
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
