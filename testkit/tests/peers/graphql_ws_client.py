# Talks to the practice "/graphql-ws" route with python3-websockets and prints what it sees, one
# line per frame or step. Usage: graphql_ws_client.py SCENARIO BASE_URL [TOKEN]
# BASE_URL is http://host:port; SCENARIO is one of the functions below.
import asyncio, json, socket, sys, urllib.parse
import websockets


def ws_url(base, query=""):
    return base.replace("http://", "ws://") + "/graphql-ws" + query


async def recv_json(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), 30))


async def send(ws, value):
    await ws.send(value if isinstance(value, str) else json.dumps(value))


async def until_closed(ws):
    try:
        while True:
            print("frame", await asyncio.wait_for(ws.recv(), 30))
    except websockets.ConnectionClosed as e:
        if e.rcvd is None:
            print("closed without close frame")
        else:
            print("closed", e.rcvd.code, e.rcvd.reason)


def offer(base, _token):
    # Raw handshakes, so the offered header is sent exactly as written.
    host, port = urllib.parse.urlsplit(base).netloc.split(":")
    for header in ["graphql-ws, graphql-transport-ws", " \tgraphql-ws  ", "chat,graphql-ws", "GRAPHQL-WS",
                   "graphql", None]:
        s = socket.create_connection((host, int(port)))
        head = ("GET /graphql-ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
        if header is not None:
            head += "Sec-WebSocket-Protocol: " + header + "\r\n"
        s.sendall((head + "\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
        head_text, _, body = data.partition(b"\r\n\r\n")
        lines = head_text.decode().split("\r\n")
        status = lines[0].split(" ")[1]
        chosen = [l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("sec-websocket-protocol:")]
        length = [int(l.split(":", 1)[1]) for l in lines if l.lower().startswith("content-length:")]
        while length and len(body) < length[0]:
            body += s.recv(4096)
        print(repr(header), status, chosen[0] if chosen else "-", body.decode() if status != "101" else "")
        s.close()


async def transport(base, _token):
    async with websockets.connect(ws_url(base), subprotocols=["graphql-transport-ws"]) as ws:
        print("protocol", ws.subprotocol)
        await send(ws, {"type": "connection_init"})
        print("frame", json.dumps(await recv_json(ws)))
        print("frame", json.dumps(await recv_json(ws)))
        await send(ws, {"type": "pong"})
        await send(ws, {"type": "connection_init"})
        await send(ws, "not json")
        await send(ws, {"type": "ping", "payload": {"x": 1}})
        print("frame", json.dumps(await recv_json(ws)))
        await send(ws, {"id": "a", "type": "subscribe", "payload": {"query": "subscription { tick }", "extra": [1]}})
        for _ in range(4):
            print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"id": 7, "type": "subscribe",
                        "payload": {"query": "subscription { tick }", "variables": {"count": 2, "intervalMs": 0}}})
        for _ in range(3):
            print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"type": "subscribe", "payload": {"query": "s", "variables": {"count": 2.5}}})
        for _ in range(4):
            print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"id": "b", "type": "subscribe", "payload": {"query": "subscription { kaboom }"}})
        print("frame", await asyncio.wait_for(ws.recv(), 30))


async def legacy(base, _token):
    async with websockets.connect(ws_url(base), subprotocols=["graphql-ws"]) as ws:
        print("protocol", ws.subprotocol)
        await send(ws, {"type": "connection_init", "payload": {}})
        print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"type": "ping"})
        print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"id": "1", "type": "start", "payload": {"query": "subscription { tick }", "variables": {"count": 2}}})
        for _ in range(3):
            print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"id": "2", "type": "start", "payload": {"query": "subscription { boom }"}})
        print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"id": "3", "type": "start", "payload": {"query": "s", "variables": {"count": 0, "intervalMs": 5}}})
        print("frame", await asyncio.wait_for(ws.recv(), 30))
        await send(ws, {"type": "connection_terminate"})
        await until_closed_quiet(ws)


async def until_closed_quiet(ws):
    # Ticks queued before the terminate may still arrive; only the way the connection ends counts.
    try:
        while True:
            await asyncio.wait_for(ws.recv(), 30)
    except websockets.ConnectionClosed as e:
        print("closed without close frame" if e.rcvd is None else f"closed {e.rcvd.code} {e.rcvd.reason}")


async def multiplex(base, _token):
    # Only the newest subscription can be stopped, whatever id the "complete" names. A "ping" sent
    # after the "complete" marks the point: what follows its pong was queued after the stop.
    async with websockets.connect(ws_url(base), subprotocols=["graphql-transport-ws"]) as ws:
        await send(ws, {"type": "connection_init"})
        await recv_json(ws), await recv_json(ws)
        endless = {"query": "s", "variables": {"count": 0, "intervalMs": 10}}

        async def after_pong(count):
            # (id, type, tick) of `count` frames after the next pong; None when one takes over 5 s.
            while (await recv_json(ws)).get("type") != "pong":
                pass
            seen = []
            try:
                for _ in range(count):
                    m = json.loads(await asyncio.wait_for(ws.recv(), 5))
                    seen.append((m.get("id"), m["type"], m.get("payload", {}).get("data", {}).get("tick")))
            except asyncio.TimeoutError:
                return None
            return seen

        def kinds(frames):
            return None if frames is None else sorted({(i, t) for i, t, _ in frames})

        await send(ws, {"id": "a", "type": "subscribe", "payload": endless})
        await send(ws, {"id": "b", "type": "subscribe", "payload": endless})
        seen = set()
        while seen != {"a", "b"}:
            seen.add((await recv_json(ws))["id"])
        await send(ws, {"id": "a", "type": "complete"})
        await send(ws, {"type": "ping"})
        print("complete a:", kinds(await after_pong(10)))

        await send(ws, {"id": "c", "type": "subscribe", "payload": endless})
        while (await recv_json(ws))["id"] != "c":
            pass
        await send(ws, {"id": "zzz", "type": "complete"})
        await send(ws, {"type": "ping"})
        print("complete zzz:", kinds(await after_pong(10)))

        # A repeated id starts a subscription beside the running one, which goes on. The first "a"
        # is far past tick 2 by now, so ticks 1 and 2 are the new one's.
        again = {"query": "again", "variables": {"count": 2, "intervalMs": 0}}
        await send(ws, {"id": "a", "type": "subscribe", "payload": again})
        fresh = []
        while True:
            m = await recv_json(ws)
            if m["type"] == "complete":
                break
            if m["payload"]["data"]["tick"] <= 2:
                fresh.append(m["payload"])
        await send(ws, {"type": "ping"})
        later = await after_pong(5)
        print("repeated a:", json.dumps(fresh), "then", json.dumps(m))
        print("first a goes on:", later is not None and all(i == "a" and t == "next" and n > 2 for i, t, n in later))


async def slow_reader(base, _token):
    # An endless stream without waits towards a client that does not read for a while (its
    # receive buffer made small): the subscription waits for room instead of dropping ticks, so
    # they arrive without a gap. The pong comes after every tick queued before the "complete",
    # and nothing follows it: the close handshake then goes through.
    async with websockets.connect(ws_url(base), subprotocols=["graphql-transport-ws"]) as ws:
        ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        await send(ws, {"type": "connection_init"})
        await recv_json(ws), await recv_json(ws)
        await send(ws, {"id": "s", "type": "subscribe", "payload": {"query": "s", "variables": {"count": 0, "intervalMs": 0}}})
        await asyncio.sleep(0.5)
        ticks = [(await recv_json(ws))["payload"]["data"]["tick"] for _ in range(5000)]
        print("consecutive", ticks == list(range(1, 5001)))
        await send(ws, {"id": "s", "type": "complete"})
        await send(ws, {"type": "ping"})
        last = ticks[-1]
        while True:
            m = await recv_json(ws)
            if m.get("type") == "pong":
                break
            last += 1
            assert m["payload"]["data"]["tick"] == last
        await ws.close()
        print("pong after stop, closed", ws.close_code)


async def refusals(base, token):
    cases = [
        ("", {"type": "subscribe", "id": "1"}),
        ("", "not json"),
        ("", {"type": "connection_ack"}),
        ("?auth=1", {"type": "connection_init"}),
        ("?auth=1", {"type": "connection_init", "payload": {"token": "quill-lanterN"}}),
        ("?auth=1", {"type": "connection_init", "payload": {"token": 13}}),
        ("?auth=1", {"type": "connection_init", "payload": {"token": token}}),
        ("?auth=true", {"type": "connection_init"}),
    ]
    for query, first in cases:
        async with websockets.connect(ws_url(base, query), subprotocols=["graphql-transport-ws"]) as ws:
            await send(ws, first)
            try:
                print(query or "-", "frame", await asyncio.wait_for(ws.recv(), 30))
            except websockets.ConnectionClosed as e:
                print(query or "-", "closed", e.rcvd.code, e.rcvd.reason)


async def late_init(base, _token):
    # The server waits for the first message as long as the connection is open: one sent after
    # 11 s (past any short wait a server might keep) is still acknowledged.
    async with websockets.connect(ws_url(base), subprotocols=["graphql-transport-ws"]) as ws:
        await asyncio.sleep(11)
        await send(ws, {"type": "connection_init"})
        print("frame", await asyncio.wait_for(ws.recv(), 30))


scenario = sys.argv[1]
base = sys.argv[2]
token = sys.argv[3] if len(sys.argv) > 3 else ""
result = globals()[scenario](base, token)
if asyncio.iscoroutine(result):
    asyncio.run(result)
