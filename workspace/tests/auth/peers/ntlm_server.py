"""A small NTLMv2 server for the responder tests: answers the three-message exchange on one
keep-alive connection, checks the client's NTLMv2 proof with python3-ntlm-auth's own hash of the
expected credentials, and replies 200 with the user name or 403 with the reason.

usage: ntlm_server.py USER PASSWORD DOMAIN WITH_TIMESTAMP(0|1)
Prints the listening port on its first line; exits by itself after 60 seconds.
"""
import base64
import hashlib
import hmac
import os
import socket
import struct
import sys
import threading

from ntlm_auth import compute_hash

USER, PASSWORD, DOMAIN, WITH_TS = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
FLAGS = 0xE28A8235  # includes UNICODE and NEGOTIATE_TARGET_INFO


def av_pairs():
    out = b""
    for av_id, value in ((2, "DOMAIN".encode("utf-16-le")), (1, "SERVER".encode("utf-16-le"))):
        out += struct.pack("<HH", av_id, len(value)) + value
    if WITH_TS:
        out += struct.pack("<HHQ", 7, 8, 133000000000000000)
    return out + struct.pack("<HH", 0, 0)


def challenge_message(server_challenge, target_info):
    name = "DOMAIN".encode("utf-16-le")
    header_len = 56
    msg = b"NTLMSSP\x00" + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(name), len(name), header_len)
    msg += struct.pack("<I", FLAGS) + server_challenge + b"\x00" * 8
    msg += struct.pack("<HHI", len(target_info), len(target_info), header_len + len(name))
    msg += b"\x06\x01\xb1\x1d\x00\x00\x00\x0f"  # version
    return msg + name + target_info


def field(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    return msg[offset:offset + length]


def check_authenticate(msg, server_challenge, target_info):
    if msg[:8] != b"NTLMSSP\x00" or struct.unpack("<I", msg[8:12])[0] != 3:
        return "not an authenticate message"
    lm, nt = field(msg, 12), field(msg, 20)
    domain, user = field(msg, 28).decode("utf-16-le"), field(msg, 36).decode("utf-16-le")
    if user != USER or domain != DOMAIN:
        return "unexpected user %r or domain %r" % (user, domain)
    v2_hash = compute_hash._ntowfv2(USER, PASSWORD, DOMAIN)
    blob = nt[16:]
    if blob[28:28 + len(target_info)] != target_info:
        return "the blob does not carry the target info"
    if hmac.new(v2_hash, server_challenge + blob, hashlib.md5).digest() != nt[:16]:
        return "wrong NTLMv2 proof"
    if WITH_TS:
        if lm != b"\x00" * 24:
            return "LM response should be zero with a timestamp"
    else:
        client_challenge = blob[16:24]
        if lm != hmac.new(v2_hash, server_challenge + client_challenge, hashlib.md5).digest() + client_challenge:
            return "wrong LMv2 response"
    return None


def read_request(conn, buf):
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(buf) < length:
        buf += conn.recv(65536)
    return headers, buf[length:]


def reply(conn, status, extra_headers=(), body=b""):
    reason = {200: "OK", 401: "Unauthorized", 403: "Forbidden"}[status]
    head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\n" % (status, reason, len(body))
    for h in extra_headers:
        head += h + "\r\n"
    conn.sendall(head.encode() + b"\r\n" + body)


def serve(conn):
    conn.settimeout(10)
    buf, state = b"", None
    try:
        while True:
            headers, buf = read_request(conn, buf)
            if headers is None:
                return
            auth = headers.get("authorization", "")
            if not auth.startswith("NTLM "):
                reply(conn, 401, ["WWW-Authenticate: NTLM"])
                continue
            msg = base64.b64decode(auth[5:])
            kind = struct.unpack("<I", msg[8:12])[0]
            if kind == 1:
                state = (os.urandom(8), av_pairs())
                token = base64.b64encode(challenge_message(*state)).decode()
                reply(conn, 401, ["WWW-Authenticate: NTLM " + token])
            elif kind == 3 and state is not None:
                problem = check_authenticate(msg, *state)
                if problem:
                    reply(conn, 403, body=problem.encode())
                else:
                    reply(conn, 200, body=("hello " + USER).encode())
            else:
                reply(conn, 403, body=b"out of sequence")
    except (OSError, ValueError, struct.error):
        return
    finally:
        conn.close()


def main():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    srv.settimeout(60)
    print(srv.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            return
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
