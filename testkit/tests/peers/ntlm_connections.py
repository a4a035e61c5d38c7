# NTLMv2 with python3-ntlm-auth over explicit connections: the challenge belongs to the
# connection that asked for it and is good for one answer. Prints one status per step.
# Usage: ntlm_connections.py HOST PORT
import base64, hashlib, http.client, struct, sys


# OpenSSL 3 keeps MD4 in its legacy provider, which hashlib does not load: a plain one here.
class _Md4:
    def __init__(self, data=b""):
        self.data = bytes(data)

    def update(self, data):
        self.data += bytes(data)

    def digest(self):
        msg = self.data + b"\x80" + b"\0" * ((55 - len(self.data)) % 64) + struct.pack("<Q", len(self.data) * 8)
        h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
        rol = lambda x, n: ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF
        for off in range(0, len(msg), 64):
            x = struct.unpack("<16I", msg[off:off + 64])
            a, b, c, d = h
            for i in range(16):
                k = i
                a, b, c, d = d, rol((a + ((b & c) | (~b & d)) + x[k]) & 0xFFFFFFFF, (3, 7, 11, 19)[i % 4]), b, c
            for i in range(16):
                k = (i % 4) * 4 + i // 4
                a, b, c, d = d, rol((a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999) & 0xFFFFFFFF, (3, 5, 9, 13)[i % 4]), b, c
            for i in range(16):
                k = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i]
                a, b, c, d = d, rol((a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1) & 0xFFFFFFFF, (3, 9, 11, 15)[i % 4]), b, c
            h = [(v + w) & 0xFFFFFFFF for v, w in zip(h, (a, b, c, d))]
        return struct.pack("<4I", *h)


_new = hashlib.new
hashlib.new = lambda name, data=b"", **kw: _Md4(data) if name.lower() == "md4" else _new(name, data, **kw)
assert hashlib.new("md4", b"abc").digest().hex() == "a448017aaf21d8525fc10ae87aa6729d"

from ntlm_auth.ntlm import NtlmContext  # noqa: E402

host, port = sys.argv[1], int(sys.argv[2])
path = "/ntlm/Corp/alice/S3cret"

def send(conn, token, scheme="NTLM"):
    conn.request("GET", path, headers={"Authorization": f"{scheme} {base64.b64encode(token).decode()}"})
    r = conn.getresponse()
    r.read()
    return r.status, r.getheader("WWW-Authenticate", "")

def handshake(conn, scheme="NTLM"):
    ctx = NtlmContext("alice", "S3cret", domain="CORP", ntlm_compatibility=3)
    status, challenge = send(conn, ctx.step(), scheme)
    return ctx, ctx.step(base64.b64decode(challenge.split(" ", 1)[1]))

a, b = http.client.HTTPConnection(host, port), http.client.HTTPConnection(host, port)
ctx, answer = handshake(a)
print("other connection", send(b, answer)[0], send(b, answer)[1])
print("own connection", send(a, answer)[0])
print("second time", send(a, answer)[0])
ctx, answer = handshake(a, "Negotiate")
print("negotiate", send(a, answer, "Negotiate")[0])
