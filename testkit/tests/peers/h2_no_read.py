# An h2c client that opens a ServerStream asking for 2^31-1 replies and then reads nothing and
# grants no window: it sends its request, says "sent", and sleeps for the given seconds.
import socket, struct, sys, time
host, port = sys.argv[1].split(':')
s = socket.create_connection((host, int(port)))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
def frame(t, flags, sid, payload): return struct.pack('>I', len(payload))[1:] + bytes([t, flags]) + struct.pack('>I', sid) + payload
def lit(n, v): return b'\x00' + bytes([len(n)]) + n + bytes([len(v)]) + v
hdrs = lit(b':method', b'POST') + lit(b':scheme', b'http') + lit(b':path', b'/tavrel.test.v1.Echo/ServerStream') + lit(b':authority', b'x') + lit(b'content-type', b'application/grpc') + lit(b'te', b'trailers')
msg = b'\x0a' + bytes([100]) + b'x' * 100 + b'\x10' + b'\xff\xff\xff\xff\x07'  # message, count=2^31-1
body = b'\x00' + struct.pack('>I', len(msg)) + msg
s.sendall(b'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n' + frame(4, 0, 0, b'') + frame(1, 4, 1, hdrs) + frame(0, 1, 1, body))
print('sent', flush=True)
time.sleep(float(sys.argv[2]))
