# NTLMv2 with python3-ntlm-auth over explicit connections: the challenge belongs to the
# connection that asked for it and is good for one answer. Prints one status per step.
# Usage: ntlm_connections.py HOST PORT
import base64, hashlib, http.client, sys

from md4 import md4


# hashlib.new("md4") for the NTLM library, which asks for it by name.
class _Md4:
    def __init__(self, data=b""):
        self.data = bytes(data)

    def update(self, data):
        self.data += bytes(data)

    def digest(self):
        return md4(self.data)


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
