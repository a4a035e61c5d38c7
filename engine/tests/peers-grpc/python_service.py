# Test only: a second gRPC stack (Debian's python3-grpcio, on gRPC's C core) serving two methods
# of grpc.testing.TestService on 127.0.0.1:PORT without generated code, the messages written by
# hand. Usage: python3 python_service.py PORT
import sys
from concurrent import futures

import grpc


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def response_of_size(size):
    # SimpleResponse { payload (1) { body (2): size bytes of 'a' } }
    payload = b"\x12" + varint(size) + b"a" * size
    return b"\x0a" + varint(len(payload)) + payload


def read_response_size(request):
    # SimpleRequest.response_size is field 2 (varint): tag 0x10.
    i = 0
    while i < len(request):
        tag = request[i]
        i += 1
        if tag == 0x10:
            n, shift = 0, 0
            while True:
                b = request[i]
                i += 1
                n |= (b & 0x7F) << shift
                shift += 7
                if not b & 0x80:
                    return n
        return 0
    return 0


def unary_call(request, context):
    return response_of_size(read_response_size(request))


def empty_call(request, context):
    context.set_trailing_metadata((("grpc-status-details-bin", b"\x08\x05\x12\x04gone"),))
    context.set_code(grpc.StatusCode.NOT_FOUND)
    context.set_details("nothing here")
    return b""


handlers = {
    "UnaryCall": grpc.unary_unary_rpc_method_handler(unary_call),
    "EmptyCall": grpc.unary_unary_rpc_method_handler(empty_call),
}
server = grpc.server(futures.ThreadPoolExecutor(max_workers=4),
                     options=[("grpc.max_send_message_length", 64 << 20), ("grpc.max_receive_message_length", 64 << 20)])
server.add_generic_rpc_handlers((grpc.method_handlers_generic_handler("grpc.testing.TestService", handlers),))
server.add_insecure_port("127.0.0.1:" + sys.argv[1])
server.start()
print("listening on", sys.argv[1], flush=True)
server.wait_for_termination()
