#!/usr/bin/env python3
"""The update tests' server: python's http.server on 127.0.0.1 with a port the system picks,
written to PORT_FILE once it listens; with CERT, KEY and TLS_PORT_FILE, the same over TLS on a
second port (TLS 1.2 only, ECDHE-ECDSA-AES128-GCM-SHA256 on P-256, ALPN http/1.1). Serves the
files of ROOT, and besides:
  /204            answers 204 (no update)
  /500            answers 500
  /status/N/NAME  answers status N with NAME's bytes
  /short/NAME     announces NAME's full length but sends half of it, then closes
  /stall/NAME     announces NAME's full length, sends half of it and then nothing, for an hour
  /silent/NAME    takes the request and sends nothing, not even a head, for an hour
Every request path is appended to ROOT/requests.log."""
import http.server
import os
import ssl
import sys
import threading
import time

root, port_file = sys.argv[1], sys.argv[2]
tls = sys.argv[3:6] if len(sys.argv) >= 6 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path == "/204":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/500":
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/status/"):
            code, name = self.path[len("/status/"):].split("/", 1)
            with open(os.path.join(root, name), "rb") as f:
                body = f.read()
            self.send_response(int(code))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/silent/"):
            time.sleep(3600)
            return
        short = self.path.startswith("/short/")
        stall = self.path.startswith("/stall/")
        name = self.path[len("/short/"):] if short or stall else self.path.lstrip("/")
        path = os.path.normpath(os.path.join(root, name))
        if not path.startswith(root) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body[: len(body) // 2] if short or stall else body)
        self.wfile.flush()
        if stall:
            time.sleep(3600)
        self.close_connection = True


def publish(server, path):
    with open(path + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(path + ".tmp", path)


if tls:
    cert, key, tls_port_file = tls
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.set_ciphers("ECDHE-ECDSA-AES128-GCM-SHA256")
    context.set_ecdh_curve("prime256v1")
    context.set_alpn_protocols(["http/1.1"])
    context.load_cert_chain(cert, key)
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    publish(secure, tls_port_file)
    threading.Thread(target=secure.serve_forever, daemon=True).start()

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
publish(server, port_file)
server.serve_forever()
