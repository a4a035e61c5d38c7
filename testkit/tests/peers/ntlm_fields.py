# NTLMv2 answers built by hand at the edges of what the server reads: the shortest NT response
# (its 16-byte proof and a 32-byte blob that ends the message), one byte shorter, a field that
# runs one byte past the message, the blob's two version bytes, and the Unicode flag. Each proof
# is correct for the bytes sent, so only the field at its edge decides. Prints one status per case.
# Usage: ntlm_fields.py HOST PORT
import base64, hashlib, hmac, http.client, struct, sys

from md4 import md4

host, port = sys.argv[1], int(sys.argv[2])
path = "/ntlm/CORP/alice/S3cret"
utf16 = lambda s: s.encode("utf-16-le")


def send(conn, message):
    conn.request("GET", path, headers={"Authorization": "NTLM " + base64.b64encode(message).decode()})
    r = conn.getresponse()
    r.read()
    return r.status, r.getheader("WWW-Authenticate", "")


def answer(challenge, blob, flags=0x00000201, nt_extra=0):
    key = hmac.new(md4(utf16("S3cret")), utf16("ALICE") + utf16("CORP"), "md5").digest()
    nt = hmac.new(key, challenge + blob, "md5").digest() + blob
    domain, user = utf16("CORP"), utf16("alice")
    buf = lambda n, off: struct.pack("<HHI", n, n, off)
    at = 64
    head = b"NTLMSSP\0" + struct.pack("<I", 3)
    head += buf(0, at)  # LM
    head += buf(len(nt) + nt_extra, at + len(domain) + len(user))
    head += buf(len(domain), at) + buf(len(user), at + len(domain))
    head += buf(0, at) + buf(0, at)  # workstation, session key
    head += struct.pack("<I", flags)
    return head + domain + user + nt


def blob(size=32, version=(1, 1)):
    whole = bytes(version) + b"\0" * 6 + b"\x11" * 8 + b"\x22" * 8 + b"\0" * 8
    return whole[:size]


cases = [
    ("shortest", dict(blob=blob())),
    ("one byte short", dict(blob=blob(31))),
    ("past the end", dict(blob=blob(), nt_extra=1)),
    ("blob version 2", dict(blob=blob(version=(2, 1)))),
    ("blob highest 2", dict(blob=blob(version=(1, 2)))),
    ("no unicode flag", dict(blob=blob(), flags=0x00000200)),
]
for name, args in cases:
    conn = http.client.HTTPConnection(host, port)
    status, challenge = send(conn, b"NTLMSSP\0" + struct.pack("<II", 1, 0x00000201))
    server = base64.b64decode(challenge.split(" ", 1)[1])[24:32]
    print(name, send(conn, answer(server, **args))[0])
    conn.close()
