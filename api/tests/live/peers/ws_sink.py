"""A WebSocket peer for the file stream tests (python3-websockets).

Usage: ws_sink.py PORT OUT. Every binary message is appended to OUT as it arrives, and a line
"<type> <size>" to OUT.log, so a test can compare the bytes and see how they were cut.
"""
import asyncio
import sys

import websockets

port, out = int(sys.argv[1]), sys.argv[2]


async def handler(ws, path=None):
    try:
        async for message in ws:
            kind = "binary" if isinstance(message, bytes) else "text"
            with open(out + ".log", "a") as log:
                log.write("%s %d\n" % (kind, len(message)))
            if kind == "binary":
                with open(out, "ab") as f:
                    f.write(message)
    except websockets.ConnectionClosed:
        pass


async def main():
    async with websockets.serve(handler, "127.0.0.1", port, max_size=None):
        await asyncio.Future()


asyncio.run(main())
