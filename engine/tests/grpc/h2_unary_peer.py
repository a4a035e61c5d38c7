# A bare HTTP/2 server for one gRPC call at a time, on 127.0.0.1:<port>: it grants no more window
# than HTTP/2 starts with and never reads a request body. Modes:
#   close  closes the connection 100 ms after a request's head came (the body still going out)
#   head   answers the head with status 200 and a gRPC content type, then says nothing more
#   note-trailers, empty-trailers, no-trailers
#          answer the head, then end the stream with trailers of one field ("x-note") but no
#          status, with a trailers frame that holds no field, or with an empty DATA frame
import socket, struct, sys, threading, time

port, mode = int(sys.argv[1]), sys.argv[2]


def frame(kind, flags, stream, payload):
    return struct.pack('>I', len(payload))[1:] + bytes([kind, flags]) + struct.pack('>I', stream) + payload


def literal(name, value):
    return b'\x00' + bytes([len(name)]) + name + bytes([len(value)]) + value


def read_exact(conn, n):
    data = b''
    while len(data) < n:
        got = conn.recv(n - len(data))
        if not got:
            raise EOFError()
        data += got
    return data


def serve(conn):
    try:
        read_exact(conn, 24)  # the client's preface
        conn.sendall(frame(4, 0, 0, b''))
        while True:
            head = read_exact(conn, 9)
            length = int.from_bytes(head[:3], 'big')
            kind, flags, stream = head[3], head[4], int.from_bytes(head[5:9], 'big') & 0x7FFFFFFF
            read_exact(conn, length)
            if kind == 4 and not flags & 1:
                conn.sendall(frame(4, 1, 0, b''))
            if kind == 1:
                break
        if mode == 'close':
            time.sleep(0.1)
            conn.close()
            return
        conn.sendall(frame(1, 4, stream, literal(b':status', b'200') + literal(b'content-type', b'application/grpc')))
        if mode == 'note-trailers':
            conn.sendall(frame(1, 4 | 1, stream, literal(b'x-note', b'done')))
        elif mode == 'empty-trailers':
            conn.sendall(frame(1, 4 | 1, stream, b''))
        elif mode == 'no-trailers':
            conn.sendall(frame(0, 1, stream, b''))
        time.sleep(30)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(8)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
