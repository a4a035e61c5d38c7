"""A Server-Sent Events peer for the bounded-read tests (python3-aiohttp).

Usage: sse_peer.py PORT. Routes:
  /headers   one event whose data is the request's headers as JSON, then held open
  /events    ?count=N events (types from ?types=a,b,... in turn, "" for none), then
             ?hold=1 keeps the stream open, else it ends; "Content-Type" in capitals;
             ?status=N answers with that status;
             ?mark=PATH writes that file once the events are written
  /missing   a 404 HTML page longer than 4096 bytes
  /fields    an event with data only, then one with every field (two data lines), then the end
  /long      ?lines=L1,L2,... data lines of exactly that many bytes each ("data: " and x's), then
             the empty line that ends the event and an event whose data is "after", then held
             open; ?open=1 leaves the last line without its end instead and ends the stream
"""
import asyncio
import json
import sys

from aiohttp import web


async def headers(request):
    resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await resp.prepare(request)
    await resp.write(b"data: " + json.dumps({k.title(): v for k, v in request.headers.items()}).encode() + b"\n\n")
    await asyncio.sleep(3600)
    return resp


async def events(request):
    count = int(request.query.get("count", "3"))
    types = request.query.get("types", "").split(",")
    hold = request.query.get("hold") == "1"
    resp = web.StreamResponse(status=int(request.query.get("status", "200")), reason="Status")
    resp.headers["CONTENT-TYPE"] = "TEXT/EVENT-STREAM; charset=UTF-8"
    await resp.prepare(request)
    out = []
    for i in range(count):
        kind = types[i % len(types)] if types else ""
        lines = (f"event: {kind}\n" if kind else "") + f"id: {i}\ndata: e{i}\n\n"
        out.append(lines)
        # Several events per write, so one chunk completes several events.
        if len(out) == 50 or i == count - 1:
            await resp.write("".join(out).encode())
            out = []
    mark = request.query.get("mark")
    if mark:
        with open(mark, "w") as f:
            f.write("sent")
    if hold:
        await asyncio.sleep(3600)
    return resp


async def fields(request):
    resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await resp.prepare(request)
    await resp.write(b"data: plain\n\n")
    await resp.write(b"event: tick\nid: 7\nretry: 1500\ndata: a\ndata: b\n\n")
    return resp


async def long_lines(request):
    lengths = [int(n) for n in request.query["lines"].split(",")]
    resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await resp.prepare(request)
    lines = [b"data: " + b"x" * (n - 6) for n in lengths]
    if request.query.get("open") == "1":
        await resp.write(b"\n".join(lines))
        await resp.write_eof()
        return resp
    await resp.write(b"\n".join(lines) + b"\n\ndata: after\n\n")
    await asyncio.sleep(3600)
    return resp


async def missing(request):
    page = "<html><body>" + ("<p>Not here.</p>" * 400) + "</body></html>"
    return web.Response(status=404, text=page, content_type="text/html")


app = web.Application()
app.router.add_get("/headers", headers)
app.router.add_get("/events", events)
app.router.add_get("/fields", fields)
app.router.add_get("/missing", missing)
app.router.add_get("/long", long_lines)
web.run_app(app, host="127.0.0.1", port=int(sys.argv[1]), print=None, handle_signals=True)
