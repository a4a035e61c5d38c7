# Talks to the practice WebSocket route with python3-websockets and prints what it sees, one line
# per step. Usage: ws_client.py WS_URL [CAFILE]
import asyncio, ssl, sys
import websockets

async def main(url, cafile):
    ctx = ssl.create_default_context(cafile=cafile) if cafile else None
    async with websockets.connect(url, subprotocols=["chat", "superchat"], ssl=ctx) as ws:
        print("protocol", ws.subprotocol)
        print("first", await ws.recv())
        await ws.send("hello")
        print("text", await ws.recv())
        await ws.send(b"close")
        print("bytes", await ws.recv())
        await ws.send("Close")
        print("text", await ws.recv())
        await ws.send("close")
        try:
            await ws.recv()
        except websockets.ConnectionClosed as e:
            print("closed", e.rcvd.code, e.rcvd.reason)

asyncio.run(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
