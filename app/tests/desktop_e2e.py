#!/usr/bin/env python3
"""End-to-end test of tavrel-desktop in a real window with the real web engine.

Starts its own Xvfb display inside a private session bus (it re-runs itself under
dbus-run-session), drives the program through WebKitWebDriver's W3C protocol and checks: the
window's title and size, the page loaded from the embedded files under the content security
policy, `rpc` answers and refusals, that a sandboxed frame cannot reach `rpc`, that a second start
hands over to the running copy and exits 0, that closing the window with nothing running ends
the program, and (with the probe build) that application events reach the page, that the last
workspace is reopened at start-up, and that a close request or the Quit menu entry is held while
(simulated) work runs, the page gets "quitRequested", and `quit` stops the work, waits for the
load run and exits; and, under a real window manager (openbox) with the pointer driven by
xdotool, that the page's window commands work: a drag begun with start_dragging moves the window,
toggle_maximize fills the screen and back, minimize and request_user_attention reach the window
manager, and close is held while work runs and ends the program when nothing runs; that SIGTERM,
SIGINT and SIGHUP end the program through its exit steps (the agent link file goes, at every end);
and that the dialog plug-in's commands show the GTK file chooser (a cancel answers null, a typed file its
path, a save its default folder and name) and refuse malformed arguments. Keeps a
screenshot in the artifacts folder. Fails when a tool is missing. Standard library only (X11
close requests through ctypes).
"""
import argparse
import base64
import ctypes
import ctypes.util
import json
import os
import random
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOOLS = ["Xvfb", "WebKitWebDriver", "dbus-run-session", "gdbus", "xwininfo", "xprop", "openbox", "xdotool"]
SCREEN = (1600, 1000)
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def free_port():
    """A port free now for a program started next (the WebDriver). It is let go before that program
    binds it, so it comes from below the kernel's range of ephemeral ports and below the 12,000
    ports the C++ tests draw theirs from: a port the kernel hands out (a listener on port 0, the
    local end of a connection of a test running beside this one) could take it in between."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first = 32768
    high = first - 12000
    for _ in range(200 if high > 2048 else 0):
        port = random.randrange(1024, high)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, fn, timeout=30.0, every=0.2):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may still be loading
            last = e
        time.sleep(every)
    raise TimeoutError(f"timed out waiting for {what} (last: {last!r})")


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def start(self, binary, extra_args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *extra_args]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=20)
            except Exception as e:
                print(f"note: closing the session: {e}")
            self.session = None

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})


# The page's bridge, called the way the front end calls it; settles with {ok} or {err}.
INVOKE = """
const [cmd, args, done] = arguments;
window.__TAVREL__.invoke(cmd, args).then(v => done({ok: v === undefined ? null : v}),
                                         e => done({err: e}));
"""


def wait_ready(d):
    wait_for("the entry page with its bridge", lambda: d.js(
        "return location.href === 'tavrel://app/index.html' && document.readyState === 'complete'"
        " && typeof window.__TAVREL__ === 'object'"))


def window_titles():
    if not shutil.which("xwininfo"):
        return None
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    return out


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def main_window_ids():
    """The top-level windows titled Tavrel (the ones that carry a class, i.e. client windows)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    return [int(line.split()[0], 16) for line in out.splitlines() if '"Tavrel": (' in line]


def close_request():
    """Asks the main window to close the way a window manager's close button does
    (WM_DELETE_WINDOW); returns how many windows were asked."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    ids = main_window_ids()
    for wid in ids:
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, wid, 0, 0, ctypes.byref(ev))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return len(ids)


def activate_menu_item(item):
    """Activates an application action over the session bus, as a desktop's menu does."""
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.pendlewick.tavrel",
                           "--object-path", "/org/pendlewick/tavrel", "--method", "org.gtk.Actions.Activate",
                           item, "[]", "{}"], capture_output=True, text=True, timeout=20)


def listed_actions():
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.pendlewick.tavrel",
                           "--object-path", "/org/pendlewick/tavrel", "--method", "org.gtk.Actions.List"],
                          capture_output=True, text=True, timeout=20).stdout


def log_text(data_dir):
    log_dir = os.path.join(data_dir, "logs")
    text = ""
    for name in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
        with open(os.path.join(log_dir, name), encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def launcher(folder, binary):
    """A stand-in for `binary` for the driver to start: it runs the program in the foreground and
    then appends the program's exit status to a file beside it. The driver, not this test, is the
    program's parent, so this is how the test learns how each run ended."""
    path = os.path.join(folder, os.path.basename(binary))
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\n{shlex.quote(binary)} "$@"\necho $? >> {shlex.quote(path + ".status")}\n')
    os.chmod(path, 0o755)
    return path


def exit_statuses(launched):
    """The exit statuses of the runs started through `launched`, oldest first."""
    try:
        with open(launched + ".status", encoding="utf-8") as f:
            return [int(line) for line in f.read().split()]
    except OSError:
        return []


def check_exit_status(launched, runs_before, what):
    """Waits for the run after `runs_before` earlier ones to be recorded, and checks it ended 0."""
    try:
        got = wait_for("the exit status", lambda: (st := exit_statuses(launched))[runs_before:] and st, timeout=10)
    except TimeoutError:
        got = exit_statuses(launched)
    check(got[runs_before:] == [0], f"{what} (statuses of the runs since: {got[runs_before:]})")


def agent_file_of(data_dir, pids):
    """True when "agent.json" in the data folder was written by one of `pids`."""
    try:
        with open(os.path.join(data_dir, "agent.json"), encoding="utf-8") as f:
            return json.load(f).get("pid") in pids
    except (OSError, ValueError):
        return False


def wait_gone(pids, what):
    try:
        wait_for(what, lambda: not running_pids_of(pids), timeout=20)
        return True
    except TimeoutError:
        return False


def running_pids_of(pids):
    return [p for p in pids if os.path.exists(f"/proc/{p}") and not _zombie(p)]


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# Collects the quit request events the page receives, whole or inside a batch.
COLLECT_QUIT_REQUESTS = """
window.__quitRequests = [];
window.__TAVREL__.listen('tv:event', ({payload}) => {
  for (const e of (payload.type === 'batch' ? payload.events : [payload]))
    if (e.type === 'quitRequested') window.__quitRequests.push(e);
});
return true;
"""


# Calls `quit` after the driver has its answer: the program may end before a reply could leave.
QUIT_SOON = "setTimeout(() => window.__TAVREL__.invoke('quit', {}), 50); return true;"
CLOSE_SOON = "setTimeout(() => window.__TAVREL__.invoke('plugin:window|close', {}), 50); return true;"


def quit_requests(d):
    return d.js("return window.__quitRequests;")


def work_session(d, args, data_dir, name, extra_args, expected_event, log_order):
    """A probe with simulated work: a close request and the Quit menu entry are held and ask the
    page; `quit` stops the work and ends the program after the log lines in `log_order`."""
    log_start = len(log_text(data_dir))
    runs = len(exit_statuses(args.launch_probe))
    before = set(running(args.probe))
    d.start(args.launch_probe, extra_args)
    wait_ready(d)
    d.js(COLLECT_QUIT_REQUESTS)
    pids = [p for p in running(args.probe) if p not in before]

    check(close_request() == 1, f"{name}: one main window to ask to close")
    got = wait_for("the quit request event", lambda: (q := quit_requests(d)) and q, timeout=15)
    check(got == [expected_event], f"{name}: closing is held and the page is asked ({got})")
    check(d.s("GET", "/url") == "tavrel://app/index.html" and main_window_ids(),
          f"{name}: the window stays open")

    check("'tv-quit'" in listed_actions(), f"{name}: the application offers the action tv-quit")
    menu = activate_menu_item("tv-quit")
    check(menu.returncode == 0, f"{name}: the Quit menu entry can be chosen ({menu.stderr.strip()})")
    got = wait_for("a second quit request event", lambda: len(q := quit_requests(d)) >= 2 and q, timeout=15)
    check(got == [expected_event, expected_event], f"{name}: the Quit menu entry is held the same way ({got})")

    closed = d.js_async(INVOKE, "plugin:window|close", {})
    check(closed == {"ok": None}, f"{name}: the page's close command answers ({closed})")
    got = wait_for("a third quit request event", lambda: len(q := quit_requests(d)) >= 3 and q, timeout=15)
    check(got == [expected_event] * 3, f"{name}: the page's close command is held the same way ({got})")
    check(bool(main_window_ids()), f"{name}: the window stays open after the close command")
    check(bool(running_pids_of(pids)), f"{name}: the program still runs")

    check(agent_file_of(data_dir, pids), f"{name}: the agent link file names the running program")
    d.js(QUIT_SOON)
    check(wait_gone(pids, "the program to end after quit"), f"{name}: quit ends the program")
    check(not os.path.exists(os.path.join(data_dir, "agent.json")), f"{name}: the agent link file is removed at exit")
    d.stop()  # the browser is gone; the driver must still end the session
    text = log_text(data_dir)[log_start:]
    positions = [text.find(line) for line in log_order]
    check(all(p >= 0 for p in positions) and positions == sorted(positions),
          f"{name}: quit stopped the work before the exit ({list(zip(log_order, positions))})")
    check_exit_status(args.launch_probe, runs, f"{name}: the program exits with status 0 after quit")


def main_session(d, args, env, data_dir):
    runs = len(exit_statuses(args.launch_binary))
    before = set(running(args.binary))
    d.start(args.launch_binary)
    wait_ready(d)
    pids = [p for p in running(args.binary) if p not in before]

    # Window: title and size as configured, the page from the embedded files.
    check(d.s("GET", "/title") == "Tavrel", "the page's title is Tavrel")
    rect = d.s("GET", "/window/rect")
    check(rect["width"] == 1360 and rect["height"] == 860, f"the window is 1360x860 (got {rect})")
    titles = window_titles()
    if titles is not None:
        check('"Tavrel"' in titles, "a top-level window titled Tavrel exists")
    check(d.s("GET", "/url") == "tavrel://app/index.html", "the entry page is served by the program")
    state = wait_for("the page script to run", lambda: d.js(
        "const s = document.getElementById('state'); return s && s.textContent !== 'starting…' && s.textContent"))
    check(state == "connected", f"the page's module script ran and found the bridge (state {state!r})")

    # Content security policy: the header, and an inline script refused.
    csp = d.js_async("const done = arguments[0];"
                     "fetch('/index.html').then(r => done(r.headers.get('content-security-policy')),"
                     " e => done('fetch failed: ' + e));")
    check(isinstance(csp, str) and "script-src 'self' 'sha256-" in csp and "connect-src 'self'" in csp,
          f"the entry page carries the policy with the script hashes ({csp!r})")
    inline = d.js_async("""
const done = arguments[0];
let violated = null;
document.addEventListener('securitypolicyviolation', e => { violated = e.violatedDirective; });
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true;';
document.head.appendChild(s);
setTimeout(() => done({ran: window.__inlineRan === true, violated}), 300);
""")
    check(inline["ran"] is False, f"an inline script is refused by the policy ({inline})")
    outside = d.js_async("const done = arguments[0];"
                         "fetch('http://127.0.0.1:9/').then(() => done('reached'), e => done('blocked'));")
    check(outside == "blocked", "the page cannot open a connection of its own")

    # rpc: a round trip through the application core and back, with the error record.
    unknown = d.js_async(INVOKE, "rpc", {"method": "no.such", "params": {}})
    check(unknown.get("err") == {"code": "notFound", "message": "Unknown method 'no.such'", "networkKind": None},
          f"an unknown method rejects with notFound ({unknown})")
    info = d.js_async(INVOKE, "rpc", {"method": "app.info", "params": {}})
    check(info.get("ok", {}).get("version") == args.version, f"app.info gives the program's version ({str(info)[:200]})")
    no_params = d.js_async(INVOKE, "rpc", {"method": "no.such"})
    check(no_params.get("err") == "command rpc missing required key params",
          f"rpc without params is refused before the core ({no_params})")
    other = d.js_async(INVOKE, "read_file", {})
    check(other.get("err") == "Command read_file not found", f"an unserved command is refused ({other})")
    unlisted = d.js_async(INVOKE, "plugin:window|set_title", {"value": "x"})
    check(unlisted.get("err") == "Command plugin:window|set_title not allowed by ACL",
          f"a built-in command off the permission table is refused ({unlisted})")
    listed = d.js_async(INVOKE, "plugin:window|title", {})
    check(listed.get("err") == "Command plugin:window|title not found",
          f"a listed built-in command the shell does not serve is answered as unknown ({listed})")
    tokenless = d.js_async("""
const done = arguments[0];
window.webkit.messageHandlers.tavrel.postMessage({token: '', cmd: 'rpc', args: {method: 'x', params: {}}})
  .then(a => done(a), e => done(String(e)));
""")
    check(tokenless == {"ok": False, "error": "Command rpc not allowed by ACL"},
          f"a call without the launch token is refused even from the top page ({tokenless})")

    # A sandboxed frame showing response HTML cannot reach rpc by any road.
    frame = d.js_async("""
const done = arguments[0];
const f = document.createElement('iframe');
f.setAttribute('sandbox', 'allow-scripts');
f.srcdoc = '<p>response body</p>';
f.onload = () => done(f);
document.body.appendChild(f);
""")
    d.s("POST", "/frame", {"id": frame})
    probe = d.js_async("""
const done = arguments[0];
const out = {bridge: typeof window.__TAVREL__, parent: null, direct: null};
try { out.parent = typeof window.parent.__TAVREL__.invoke; } catch (e) { out.parent = 'blocked'; }
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrel;
if (!h) { out.direct = 'no handler'; done(out); }
else h.postMessage({token: 'f'.repeat(64), cmd: 'rpc', args: {method: 'settings.get', params: {}}})
  .then(a => { out.direct = a; done(out); }, e => { out.direct = 'rejected: ' + e; done(out); });
""")
    d.s("POST", "/frame/parent", {})
    check(probe["bridge"] == "undefined", f"the frame has no bridge ({probe})")
    check(probe["parent"] == "blocked", f"the frame cannot reach the page's bridge ({probe})")
    direct = probe["direct"]
    check(direct == "no handler" or (isinstance(direct, dict) and direct.get("ok") is False)
          or (isinstance(direct, str) and direct.startswith("rejected")),
          f"the frame's own post is refused ({direct!r})")

    # Navigation away from the program's pages is refused.
    d.js("location.href = 'https://example.invalid/';")
    time.sleep(0.5)
    check(d.s("GET", "/url") == "tavrel://app/index.html", "navigating to the web is refused")

    os.makedirs(args.artifacts, exist_ok=True)
    shot = os.path.join(args.artifacts, "desktop.png")
    with open(shot, "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))
    print(f"screenshot: {shot}")

    # A second start hands over to the running copy and ends with status 0; the running copy
    # brings its window forward (here: maps it again after it was taken off the screen).
    ids = main_window_ids()
    check(len(ids) == 1, f"one main window ({ids})")
    xdotool("windowunmap", "--sync", str(ids[0]))
    check("IsUnMapped" in map_state(ids[0]), "the main window is off the screen before the second start")
    second = subprocess.run([args.binary], env=env, capture_output=True, text=True, timeout=60)
    check(second.returncode == 0, f"a second start exits 0 (got {second.returncode}: {second.stderr.strip()})")
    check(second.stdout == "" and second.stderr == "",
          f"the second start writes nothing to the terminal ({second.stdout!r}, {second.stderr!r})")
    shown = eventually(lambda: map_state(ids[0]), lambda t: "IsViewable" in t)
    check("IsViewable" in shown, f"the running copy brought its window forward ({shown.strip()})")
    text = log_text(data_dir)
    check(f" INFO desktop: Tavrel {args.version} starting, data dir {data_dir}" in text,
          "the log file holds the start-up message with the version and the data folder")
    check(text.count("starting, data dir") == 1, "the second start ran no set-up of its own")
    check(d.s("GET", "/url") == "tavrel://app/index.html", "the first copy still runs")

    # A workspace open at the end of this run is reopened by the next start (the probe session).
    created = d.js_async(INVOKE, "rpc", {"method": "workspace.create",
                                         "params": {"path": workspace_dir(data_dir), "name": "Reopened"}})
    check("ok" in created and created["ok"]["path"] == workspace_dir(data_dir), f"a workspace is created ({created})")

    # With nothing running, a close request closes the window and ends the program, which takes
    # its agent link file with it.
    check(agent_file_of(data_dir, pids), f"the agent link file names the running program ({pids})")
    check(close_request() == 1, "one main window to ask to close")
    check(wait_gone(pids, "the program to end after the window closed"),
          "closing the window with nothing running ends the program")
    check_exit_status(args.launch_binary, runs, "the program exits with status 0")
    check(not os.path.exists(os.path.join(data_dir, "agent.json")), "the agent link file is removed at exit")
    d.stop()  # the browser is gone; the driver must still end the session


def workspace_dir(data_dir):
    return os.path.join(data_dir, "workspace")


def probe_session(d, args, data_dir):
    runs = len(exit_statuses(args.launch_probe))
    before = set(running(args.probe))
    d.start(args.launch_probe)
    wait_ready(d)
    current = d.js_async(INVOKE, "rpc", {"method": "workspace.current", "params": None})
    check(isinstance(current.get("ok"), dict) and current["ok"]["path"] == workspace_dir(data_dir)
          and current["ok"]["meta"]["name"] == "Reopened",
          f"the workspace open at the last exit is open again at start-up ({str(current)[:200]})")
    event = d.js_async("""
const done = arguments[0];
const stop = window.__TAVREL__.listen('tv:event', ({event, payload}) => { stop(); done({event, payload}); });
""")
    payload = event["payload"]
    inner = payload["events"][0] if payload.get("type") == "batch" else payload
    check(event["event"] == "tv:event" and inner.get("type") == "console"
          and inner["event"]["line"]["item"]["message"].startswith("probe "),
          f"an application event reaches the page as tv:event ({event})")
    count = wait_for("the page to list events", lambda: int(d.js("return document.getElementById('count').textContent")) >= 3)
    check(bool(count), "the page keeps receiving events")

    # `quit` ends the program by itself (its answer may not outlive the program).
    pids = [p for p in running(args.probe) if p not in before]
    check(len(pids) == 1, f"one probe process runs ({pids})")
    d.js(QUIT_SOON)
    try:
        wait_for("the program to end after quit", lambda: not (set(running(args.probe)) & set(pids)), timeout=15)
        check(True, "the program ends after quit")
    except TimeoutError:
        check(False, "the program ends after quit")
    check_exit_status(args.launch_probe, runs, "the program exits with status 0 after quit")
    d.stop()  # the browser is gone; the driver must still end the session


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=20, check=True).stdout


def geometry(wid):
    """The window's position on the screen and its size, as the X server has them."""
    out = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", wid).split())
    return int(out["X"]), int(out["Y"]), int(out["WIDTH"]), int(out["HEIGHT"])


def xprop(wid, prop):
    return subprocess.run(["xprop", "-id", str(wid), prop], capture_output=True, text=True, timeout=10).stdout


def map_state(wid):
    """The window's "Map State" line as the X server has it (IsViewable, IsUnMapped, ...)."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, timeout=10).stdout
    return next((line for line in out.splitlines() if "Map State:" in line), out)


def eventually(read, ok, timeout=10.0):
    """Reads until ok(value) holds or the time is up; returns the last value either way, for the
    check to show."""
    end = time.monotonic() + timeout
    value = read()
    while not ok(value) and time.monotonic() < end:
        time.sleep(0.2)
        value = read()
    return value


def wait_window_manager():
    """Returns once a window manager (openbox, started by run) manages the screen."""
    wait_for("the window manager", lambda: "window id #" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True, timeout=10).stdout,
        timeout=20)


def undecorated(wid):
    """True when the window asks the window manager for no decorations (Motif hints: the
    decorations flag set, no decorations)."""
    text = xprop(wid, "_MOTIF_WM_HINTS")
    if "=" not in text:
        return False
    values = [int(v, 16) for v in text.split("=", 1)[1].split(",")]
    return len(values) >= 3 and values[0] & 2 and values[2] == 0


# The front end's drag area: a mouse-down asks the program to start a window move.
DRAG_ON_MOUSE_DOWN = """
window.__drag = null;
document.addEventListener('mousedown', () => {
  window.__TAVREL__.invoke('plugin:window|start_dragging', {}).then(() => { window.__drag = 'ok'; },
                                                      e => { window.__drag = 'refused: ' + e; });
}, {once: true});
return true;
"""


def window_session(d, args, data_dir):
    """The window commands of the page's title bar, with nothing running; ends with `close`."""
    runs = len(exit_statuses(args.launch_binary))
    before = set(running(args.binary))
    d.start(args.launch_binary)
    wait_ready(d)
    pids = [p for p in running(args.binary) if p not in before]
    ids = main_window_ids()
    check(len(ids) == 1, f"window commands: one main window ({ids})")
    wid = ids[0]
    check(undecorated(wid), f"window commands: the window has no system title bar ({xprop(wid, '_MOTIF_WM_HINTS')})")

    # A drag from the page: mouse down on it, the page calls start_dragging, the pointer moves,
    # the window manager moves the window with it.
    x, y, w, h = wait_for("the window to be placed", lambda: (g := geometry(wid)) and g[2] == 1360 and g)
    unheld = d.js_async(INVOKE, "plugin:window|start_dragging", {})
    check(unheld.get("err") == "No mouse button is held down to drag the window with",
          f"window commands: start_dragging without a held button is refused ({unheld})")
    d.js(DRAG_ON_MOUSE_DOWN)
    xdotool("mousemove", "--sync", x + 300, y + 200)
    xdotool("mousedown", "1")
    try:
        drag = wait_for("the page to start the drag", lambda: d.js("return window.__drag;"), timeout=10)
        check(drag == "ok", f"window commands: start_dragging answers while the button is held ({drag})")
        time.sleep(0.3)  # the window manager takes the pointer
        dx, dy = -60, -40
        for step in range(1, 7):
            xdotool("mousemove", x + 300 + dx * step // 6, y + 200 + dy * step // 6)
            time.sleep(0.05)
    finally:
        xdotool("mouseup", "1")
    moved = eventually(lambda: geometry(wid), lambda g: g[:2] == (x + dx, y + dy))
    check(moved[:2] == (x + dx, y + dy), f"window commands: the drag moved the window from {(x, y)} by {(dx, dy)} "
                                         f"(now {moved[:2]})")
    check(moved[2:] == (w, h), f"window commands: the drag kept the size ({moved[2:]})")

    # Maximize fills the screen (no panels here); the second toggle restores the window.
    check(d.js_async(INVOKE, "plugin:window|is_maximized", {}) == {"ok": False}, "window commands: not maximized at first")
    check(d.js_async(INVOKE, "plugin:window|toggle_maximize", {}) == {"ok": None}, "window commands: toggle_maximize answers")
    full = eventually(lambda: geometry(wid), lambda g: g[2:] == SCREEN)
    check(full == (0, 0, *SCREEN), f"window commands: maximized, the window fills the screen ({full})")
    maximized = eventually(lambda: d.js_async(INVOKE, "plugin:window|is_maximized", {}), lambda v: v == {"ok": True})
    check(maximized == {"ok": True}, f"window commands: is_maximized answers true ({maximized})")
    d.js_async(INVOKE, "plugin:window|toggle_maximize", {})
    back = eventually(lambda: geometry(wid), lambda g: g[2:] == (w, h))
    check(back == (x + dx, y + dy, w, h), f"window commands: the second toggle restores size and place ({back})")
    restored = eventually(lambda: d.js_async(INVOKE, "plugin:window|is_maximized", {}), lambda v: v == {"ok": False})
    check(restored == {"ok": False}, f"window commands: is_maximized answers false once restored ({restored})")

    # Minimized, the window can ask for attention; brought forward, it stops asking.
    check(d.js_async(INVOKE, "plugin:window|minimize", {}) == {"ok": None}, "window commands: minimize answers")
    iconic = eventually(lambda: xprop(wid, "WM_STATE"), lambda t: "Iconic" in t)
    check("Iconic" in iconic, f"window commands: minimize iconifies the window ({iconic.strip()})")
    check(d.js_async(INVOKE, "plugin:window|request_user_attention", {}) == {"ok": None},
          "window commands: request_user_attention answers")
    urgent = eventually(lambda: xprop(wid, "WM_HINTS"), lambda t: "urgency hint bit is set" in t)
    check("urgency hint bit is set" in urgent, f"window commands: the window asks for attention ({urgent.strip()})")
    subprocess.run([args.binary], capture_output=True, timeout=60)  # a second start brings it forward
    calm = eventually(lambda: xprop(wid, "WM_STATE") + xprop(wid, "WM_HINTS"),
                      lambda t: "window state: Normal" in t and "urgency" not in t)
    check("window state: Normal" in calm and "urgency" not in calm,
          f"window commands: shown and focused again, the window stops asking ({calm.strip()})")

    # With nothing running, the page's close command ends the program.
    d.js(CLOSE_SOON)
    check(wait_gone(pids, "the program to end after close"), "window commands: close with nothing running ends it")
    check_exit_status(args.launch_binary, runs, "window commands: the program exits with status 0 after close")
    d.stop()  # the browser is gone; the driver must still end the session


# Starts a call without waiting for it; its answer lands in window.__answers[key].
INVOKE_LATER = """
const [cmd, args, key] = arguments;
window.__answers = window.__answers || {};
window.__TAVREL__.invoke(cmd, args).then(v => { window.__answers[key] = {ok: v === undefined ? null : v}; },
                                         e => { window.__answers[key] = {err: e}; });
return true;
"""


def dialog_windows(title):
    """The X windows with this title (the chooser the program shows over its window)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                         capture_output=True, text=True, timeout=20).stdout
    return [int(w) for w in out.split()]


def press_in_chooser(title, keys):
    """Waits for the chooser titled `title`, focuses it and presses `keys` (xdotool steps); false
    when it does not open."""
    try:
        wid = wait_for(f"the chooser {title!r}", lambda: (w := dialog_windows(title)) and w[0], timeout=20)
    except TimeoutError:
        return False
    xdotool("windowactivate", "--sync", wid)
    time.sleep(0.3)  # the chooser settles its focus
    for step in keys:
        xdotool(*step)
        time.sleep(0.2)
    return True


def chooser_answer(d, key, title, keys, what):
    """Answers the chooser as press_in_chooser does and returns the page's answer."""
    opened = press_in_chooser(title, keys)
    check(opened, f"{what}: the chooser {title!r} opens")
    if not opened:
        return None
    return wait_for(f"the answer of {title!r}", lambda: d.js(f"return (window.__answers || {{}})['{key}'];"),
                    timeout=20)


def dialog_session(d, args, data_dir):
    """The dialog plug-in's commands against the real GTK chooser: a cancel answers null, a chosen
    file answers its path, a save starts at the default path's folder with its name, bad arguments
    are refused before any chooser shows."""
    runs = len(exit_statuses(args.launch_binary))
    before = set(running(args.binary))
    d.start(args.launch_binary)
    wait_ready(d)
    pids = [p for p in running(args.binary) if p not in before]
    files = os.path.join(data_dir, "dialog files")
    os.makedirs(files, exist_ok=True)
    chosen = os.path.join(files, "shop.json")
    with open(chosen, "w") as f:
        f.write("{}")
    filters = [{"name": "Supported files", "extensions": ["json", "yaml"]}, {"name": "All files", "extensions": ["*"]}]

    refused = d.js_async(INVOKE, "plugin:dialog|open", {"title": "no options key"})
    check(refused.get("err") == "command open missing required key options",
          f"dialogs: open without options is refused ({refused})")
    bad = d.js_async(INVOKE, "plugin:dialog|save", {"options": {"filters": [{"name": "Bad", "extensions": [""]}]}})
    check(str(bad.get("err", "")).startswith("invalid args `options` for command save"),
          f"dialogs: a filter with an empty extension is refused ({bad})")
    message = d.js_async(INVOKE, "plugin:dialog|message", {"message": "hi"})
    check(message.get("err") == "Command plugin:dialog|message not allowed by ACL",
          f"dialogs: the message dialog is not served ({message})")

    d.js(INVOKE_LATER, "plugin:dialog|open",
         {"options": {"title": "Choose a file to import", "multiple": False, "filters": filters}}, "cancel")
    got = chooser_answer(d, "cancel", "Choose a file to import", [("key", "Escape")], "dialogs: cancel")
    check(got == {"ok": None}, f"dialogs: a cancelled chooser answers null ({got})")

    d.js(INVOKE_LATER, "plugin:dialog|open",
         {"options": {"title": "Choose a file to import", "multiple": False, "filters": filters,
                      "defaultPath": files}}, "file")
    got = chooser_answer(d, "file", "Choose a file to import",
                         [("key", "ctrl+l"), ("type", "--delay", "30", chosen), ("key", "Return")], "dialogs: a file")
    check(got == {"ok": chosen}, f"dialogs: the chosen file answers its path ({got})")

    d.js(INVOKE_LATER, "plugin:dialog|open",
         {"options": {"title": "Choose a folder for the workspace", "directory": True, "multiple": False,
                      "defaultPath": files}}, "folder")
    # It opens in the default path; Return chooses the folder shown.
    got = chooser_answer(d, "folder", "Choose a folder for the workspace", [("key", "Return")], "dialogs: a folder")
    check(got == {"ok": files}, f"dialogs: the folder chooser starts at the default path and answers it ({got})")

    target = os.path.join(files, "report.html")
    d.js(INVOKE_LATER, "plugin:dialog|save",
         {"options": {"title": "Save the HTML report", "defaultPath": target,
                      "filters": [{"name": "HTML", "extensions": ["html"]}]}}, "save")
    got = chooser_answer(d, "save", "Save the HTML report", [("key", "Return")], "dialogs: a save path")
    check(got == {"ok": target}, f"dialogs: the save chooser starts at the default path's folder and name ({got})")

    check(close_request() == 1, "dialogs: one main window to ask to close")
    check(wait_gone(pids, "the program to end after the window closed"), "dialogs: the program ends")
    # Its status is written before the next session counts the runs before its own.
    check_exit_status(args.launch_binary, runs, "dialogs: the program exits with status 0")
    d.stop()  # the browser is gone; the driver must still end the session


def signal_session(d, args, data_dir, sig):
    """The system asks the program to end (logout, kill, the terminal): it ends with its exit steps,
    and its agent link file goes with it."""
    name = signal.Signals(sig).name
    runs = len(exit_statuses(args.launch_binary))
    before = set(running(args.binary))
    d.start(args.launch_binary)
    wait_ready(d)
    pids = [p for p in running(args.binary) if p not in before]
    check(len(pids) == 1 and agent_file_of(data_dir, pids), f"{name}: the agent link file names the program ({pids})")
    for p in pids:
        os.kill(p, sig)
    check(wait_gone(pids, f"the program to end after {name}"), f"{name}: the program ends")
    check(not os.path.exists(os.path.join(data_dir, "agent.json")), f"{name}: the agent link file is removed")
    check_exit_status(args.launch_binary, runs, f"{name}: the program exits with status 0")
    d.stop()  # the browser is gone; the driver must still end the session


def running(binary):
    """Process ids whose executable is `binary` and that use this run's data folder (so runs of
    this test side by side do not see each other's programs)."""
    target = os.path.realpath(binary)
    mine = ("XDG_DATA_HOME=" + os.environ.get("XDG_DATA_HOME", "")).encode()
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != target:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mine in f.read().split(b"\0"):
                    out.append(int(pid))
        except OSError:
            pass
    return out


def run(args):
    env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    env.pop("TAVREL_DATA_DIR", None)
    # The program, GTK, dconf, openbox and WebKit read and write their data, settings, recent files
    # and caches in folders of this run: none of the user's own reach the window, and the run
    # leaves none there.
    homes = tempfile.mkdtemp(prefix="tavrel-desktop-e2e-xdg-")
    env.update({f"XDG_{k}_HOME": os.path.join(homes, k.lower()) for k in ("CONFIG", "DATA", "CACHE", "STATE")})
    data_dir = os.path.join(env["XDG_DATA_HOME"], "org.pendlewick.tavrel")
    os.makedirs(data_dir, mode=0o700)
    launchers = os.path.join(homes, "launch")
    os.makedirs(launchers)
    args.launch_binary = launcher(launchers, args.binary)
    args.launch_probe = launcher(launchers, args.probe)
    env.pop("WAYLAND_DISPLAY", None)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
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
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(env)
    d = Driver(port)
    try:
        wait_for("the driver", lambda: d.call("GET", "/status", timeout=2) is not None, timeout=20)
        wait_window_manager()
        try:
            main_session(d, args, env, data_dir)
        finally:
            d.stop()
        try:
            probe_session(d, args, data_dir)
        finally:
            d.stop()
        try:
            work_session(d, args, data_dir, "a running server", ["--simulate-servers=1"],
                         {"type": "quitRequested", "running": 1, "loadTest": False},
                         ["probe: servers asked to stop: 1"])
        finally:
            d.stop()
        try:
            work_session(d, args, data_dir, "a load run", ["--simulate-load-run=700"],
                         {"type": "quitRequested", "running": 0, "loadTest": True},
                         ["probe: load run asked to stop", "probe: load run ended"])
        finally:
            d.stop()
        try:
            dialog_session(d, args, data_dir)
        finally:
            d.stop()
        try:
            window_session(d, args, data_dir)
        finally:
            d.stop()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            try:
                signal_session(d, args, data_dir, sig)
            finally:
                d.stop()
    except Exception as e:
        check(False, f"unexpected: {e}")
    finally:
        driver.terminate()
        xvfb.terminate()
        wm.terminate()
        for p in (driver, wm, xvfb):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(data_dir, ignore_errors=True)
        shutil.rmtree(homes, ignore_errors=True)
    print(f"desktop e2e: {'all checks passed' if not failures else str(len(failures)) + ' checks failed'}")
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--artifacts", required=True)
    p.add_argument("--version", required=True, help="the project's version, as the build has it")
    args = p.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        # scripts/bootstrap installs these; a machine without them fails loudly instead of skipping.
        print("desktop e2e: missing " + ", ".join(missing)
              + " (apt: xvfb xauth dbus dbus-x11 webkit2gtk-driver x11-utils libglib2.0-bin openbox xdotool)")
        return 1
    if os.environ.get("TAVREL_E2E_BUS") != "private":
        env = dict(os.environ, TAVREL_E2E_BUS="private")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env).returncode
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
