# Bench only: python3-grpcio's client as bench_grpc's reference. Usage:
#   python3 stream_client.py PORT MESSAGES
# Reads one StreamingOutputCall of MESSAGES one-byte payloads from the TestService on 127.0.0.1:PORT
# (messages kept as bytes, no generated code) and prints "<messages per second>".
import sys
import time

import grpc

port, count = int(sys.argv[1]), int(sys.argv[2])
# StreamingOutputCallRequest { response_parameters (2) { size (1): 1 } } repeated
request = b"\x12\x02\x08\x01" * count
channel = grpc.insecure_channel(f"127.0.0.1:{port}", options=[("grpc.max_send_message_length", -1)])
grpc.channel_ready_future(channel).result(timeout=10)
stream = channel.unary_stream("/grpc.testing.TestService/StreamingOutputCall")
start = time.perf_counter()
got = sum(1 for _ in stream(request))
secs = time.perf_counter() - start
if got != count:
    sys.exit(f"received {got} of {count} messages")
print(f"{count / secs:.1f}")
