# Meets the practice gRPC server with python3-grpcio: learns the schema by server reflection
# (the reflection messages compiled from grpc-proto's files with protoc), follows echo.proto's
# imports by file name, then calls the Echo methods with the learnt message types.
# Usage: grpc_echo.py HOST:PORT
import os
import queue
import subprocess
import sys
import tempfile

import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "reflection.pb")
    subprocess.run(["protoc", "-I/usr/share/grpc-proto", "--descriptor_set_out=" + out,
                    "grpc/reflection/v1/reflection.proto", "grpc/reflection/v1alpha/reflection.proto"], check=True)
    fds = descriptor_pb2.FileDescriptorSet.FromString(open(out, "rb").read())
rpool = descriptor_pool.DescriptorPool()
for f in fds.file:
    rpool.Add(f)
rfactory = message_factory.MessageFactory(rpool)

channel = grpc.insecure_channel(sys.argv[1])
ident = lambda b: b


def reflect(version, asks):
    Req = rfactory.GetPrototype(rpool.FindMessageTypeByName(f"grpc.reflection.{version}.ServerReflectionRequest"))
    Res = rfactory.GetPrototype(rpool.FindMessageTypeByName(f"grpc.reflection.{version}.ServerReflectionResponse"))
    stub = channel.stream_stream(f"/grpc.reflection.{version}.ServerReflection/ServerReflectionInfo",
                                 request_serializer=lambda m: m.SerializeToString(), response_deserializer=Res.FromString)
    return list(stub(iter([Req(**a) for a in asks]), timeout=60))


def show(r):
    kind = r.WhichOneof("message_response")
    if kind == "list_services_response":
        return "services " + " ".join(s.name for s in r.list_services_response.service)
    if kind == "error_response":
        return f"error {r.error_response.error_code} {r.error_response.error_message}"
    names = [descriptor_pb2.FileDescriptorProto.FromString(b).name for b in r.file_descriptor_response.file_descriptor_proto]
    return "files " + " ".join(names) + " for " + r.original_request.WhichOneof("message_request")


for version in ("v1", "v1alpha"):
    for r in reflect(version, [{"list_services": ""}, {"host": "h", "file_containing_symbol": "tavrel.test.v1.Echo.Unary"},
                               {"file_containing_symbol": "nope.Nope"}, {},
                               {"file_containing_symbol": f"grpc.reflection.{version}.ServerReflection"},
                               {"file_by_filename": "google/protobuf/any.proto"},
                               {"file_containing_symbol": "tavrel.test.v1.Mood"}]):
        print(version, show(r), "host=" + r.valid_host)

# The schema by reflection: echo.proto, then its imports by file name.
pool = descriptor_pool.DescriptorPool()
fetched = []


def load(name, how):
    (r,) = reflect("v1", [{how: name}])
    proto = descriptor_pb2.FileDescriptorProto.FromString(r.file_descriptor_response.file_descriptor_proto[0])
    for dep in proto.dependency:
        if dep not in fetched:
            load(dep, "file_by_filename")
    fetched.append(proto.name)
    pool.Add(proto)


load("tavrel.test.v1.Echo", "file_containing_symbol")
print("schema", " ".join(fetched))
factory = message_factory.MessageFactory(pool)
T = lambda n: factory.GetPrototype(pool.FindMessageTypeByName("tavrel.test.v1." + n))
EchoRequest, EchoReply, MetadataReply, Empty = T("EchoRequest"), T("EchoReply"), T("MetadataReply"), \
    factory.GetPrototype(pool.FindMessageTypeByName("google.protobuf.Empty"))
ser = lambda m: m.SerializeToString()


def method(kind, name, reply=EchoReply, raw=False):
    return getattr(channel, kind)("/tavrel.test.v1.Echo/" + name, request_serializer=ident if raw else ser,
                                  response_deserializer=reply.FromString)


def outcome(f):
    try:
        return f()
    except grpc.RpcError as e:
        return f"{e.code().name} {e.details()!r}"


req = EchoRequest(message="hi", mood=1, labels={"a": "b"}, number=7, data=b"\x00\x01")
req.tags.add(name="child").parent.name = "root"
req.at.seconds = 5
reply, call = method("unary_unary", "Unary").with_call(req, timeout=60)
print("unary", repr(reply.message), reply.index, reply.request == req, reply.request.WhichOneof("choice"))
reply, call = method("unary_unary", "Unary").with_call(EchoRequest(message="zip"), metadata=[("x-compress", "gzip")], timeout=60)
print("gzip", reply.message)
print("unary bad", outcome(lambda: method("unary_unary", "Unary", raw=True)(b"\xff", timeout=60)))
print("unary big", outcome(lambda: method("unary_unary", "Unary")(EchoRequest(message="x" * (4 << 20)), timeout=60)))
# The longest delay there is: the call waits (the clock does not wrap round to no wait at all).
print("unary forever", outcome(lambda: method("unary_unary", "Unary")(EchoRequest(message="x", delay_ms=2**63 - 1), timeout=1)).split(" ")[0])
for count, delay in ((0, 0), (-4, 0), (2, -5)):
    got = method("unary_stream", "ServerStream")(EchoRequest(message="hi", count=count, delay_ms=delay), timeout=60)
    print("stream", count, [(r.message, r.index, r.HasField("request")) for r in got])
for texts in ([], ["a", "b"]):
    r = method("stream_unary", "ClientStream")(iter([EchoRequest(message=t) for t in texts]), timeout=60)
    print("client", repr(r.message), r.index, list(r.messages))
print("client bad", outcome(lambda: method("stream_unary", "ClientStream", raw=True)(iter([ser(EchoRequest(message="a")), b"\xff"]), timeout=60)))

# Bidi: the next message goes only after the reply to the last one came.
outbox = queue.Queue()


def requests():
    while (m := outbox.get()) is not None:
        yield m


outbox.put(EchoRequest(message="one"))
seen = []
for r in method("stream_stream", "Bidi")(requests(), timeout=60):
    seen.append((r.message, r.index))
    outbox.put(EchoRequest(message="two") if len(seen) == 1 else None)
print("bidi", seen)
seen = []
try:
    for r in method("stream_stream", "Bidi", raw=True)(iter([ser(EchoRequest(message="ok")), b"\xff"]), timeout=60):
        seen.append(r.message)
except grpc.RpcError as e:
    seen.append(f"{e.code().name} {e.details()!r}")
print("bidi bad", seen)

# A stream far too long to finish: read three replies and cancel.
calls = method("unary_stream", "ServerStream")(EchoRequest(message="n", count=2_000_000_000), timeout=60)
firsts = [next(calls).message for _ in range(3)]
calls.cancel()
print("cancelled", firsts)

reply, call = method("unary_unary", "Metadata", reply=MetadataReply).with_call(Empty(), metadata=[("x-lesson", "one")], timeout=60)
md = dict(reply.metadata)
print("metadata", md.get("x-lesson"), md.get("content-type"), ":path" in md or ":authority" in md,
      dict(call.initial_metadata()).get("x-echo-header"), dict(call.trailing_metadata()).get("x-echo-trailer"))
