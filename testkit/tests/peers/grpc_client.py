# Calls the practice gRPC handler with python3-grpcio (raw bytes in and out) and prints what it
# sees: the status, the message and the rich details decoded as google.rpc.Status.
# Usage: grpc_client.py HOST:PORT
import sys
import grpc
from google.protobuf import any_pb2, descriptor_pb2, descriptor_pool, message_factory

# google.rpc.Status, declared here (the googleapis protos are not installed).
file = descriptor_pb2.FileDescriptorProto(name="google/rpc/status.proto", package="google.rpc", syntax="proto3",
                                          dependency=["google/protobuf/any.proto"])
status = file.message_type.add(name="Status")
status.field.add(name="code", number=1, type=5, label=1)
status.field.add(name="message", number=2, type=9, label=1)
status.field.add(name="details", number=3, type=11, label=3, type_name=".google.protobuf.Any")
pool = descriptor_pool.DescriptorPool()
pool.AddSerializedFile(any_pb2.DESCRIPTOR.serialized_pb)
pool.Add(file)
Status = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName("google.rpc.Status"))

ident = lambda b: b
channel = grpc.insecure_channel(sys.argv[1])

def call(path, payload, metadata=None):
    method = channel.unary_unary(path, request_serializer=ident, response_deserializer=ident)
    try:
        reply, c = method.with_call(payload, metadata=metadata, timeout=60)
        return "OK", "", c.initial_metadata(), c.trailing_metadata(), reply
    except grpc.RpcError as e:
        return e.code().name, e.details(), e.initial_metadata(), e.trailing_metadata(), None

def fail(name, payload):
    code, details, _, trailing, _ = call("/tavrel.test.v1.Echo/Fail", payload)
    bin = dict(trailing).get("grpc-status-details-bin")
    s = Status()
    s.ParseFromString(bin)
    d = s.details[0]
    print(name, code, repr(details), s.code, repr(s.message), d.type_url, d.value.hex())

fail("empty", b"")
fail("code3", b"\x08\x03\x12\x03bad")
fail("negative", b"\x08\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01")
fail("undecodable", b"\xff\xff")
fail("unicode", b"\x08\x09\x12\x05caf\xc3\xa9")
for path in ["/tavrel.test.v1.Echo/Nope", "/other.Service/Unary"]:
    code, details, *_ = call(path, b"")
    print("unknown", code, details)
code, details, initial, *_ = call("/tavrel.test.v1.Echo/Metadata", b"")
print("head", dict(initial).get("x-echo-header"))
