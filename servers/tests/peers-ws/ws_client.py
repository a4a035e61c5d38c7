# A WebSocket client on python3-websockets for the mock's tests (wss with a given CA file):
#   python3 ws_client.py URL CAFILE TEXT...
# Sends each text and prints each answer, then closes with 1000. With the one text "--stall" it
# connects, prints "open" and stops reading for a few seconds.
import asyncio
import os
import ssl
import sys

import websockets


async def main():
    url, cafile, *texts = sys.argv[1:]
    context = None
    if url.startswith("wss:"):
        context = ssl.create_default_context(cafile=cafile)
    if texts == ["--stall"]:
        ws = await websockets.connect(url, ssl=context, open_timeout=10, max_size=None, max_queue=1)
        print("open", flush=True)
        await asyncio.sleep(6)
        os._exit(0)
    async with websockets.connect(url, ssl=context, open_timeout=10) as ws:
        for t in texts:
            await ws.send(t)
            print(await asyncio.wait_for(ws.recv(), 10))
        await ws.close(1000, "done")


asyncio.run(main())
