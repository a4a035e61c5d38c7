import { describe, expect, it } from "vitest";
import { chunkMessage, filterServices, findMethod, grpcStatusTone, methodKind, protoPath, shortName, type GrpcService } from "../src/lib/grpc";

const services: GrpcService[] = [
  {
    name: "helloworld.Greeter",
    methods: [
      {
        name: "SayHello",
        path: "helloworld.Greeter/SayHello",
        inputType: "helloworld.HelloRequest",
        outputType: "helloworld.HelloReply",
        clientStreaming: false,
        serverStreaming: false,
      },
      {
        name: "Chat",
        path: "helloworld.Greeter/Chat",
        inputType: "helloworld.Line",
        outputType: "helloworld.Line",
        clientStreaming: true,
        serverStreaming: true,
      },
    ],
  },
  {
    name: "speech.Speech",
    methods: [
      {
        name: "Recognize",
        path: "speech.Speech/Recognize",
        inputType: "speech.Audio",
        outputType: "speech.Text",
        clientStreaming: true,
        serverStreaming: false,
      },
    ],
  },
];

describe("gRPC", () => {
  it("finds a method with or without a leading slash, and names it short", () => {
    expect(findMethod(services, " /helloworld.Greeter/Chat ")?.name).toBe("Chat");
    expect(shortName("helloworld.Greeter/SayHello")).toBe("Greeter/SayHello");
  });

  it("filters by every word over path and types, hiding empty services", () => {
    expect(filterServices(services, "LINE chat").map((s) => s.methods.map((m) => m.name))).toEqual([["Chat"]]);
    expect(filterServices(services, "audio")).toHaveLength(1);
    expect(filterServices(services, "nothing")).toEqual([]);
  });

  it.each([
    [true, true, "bidi"],
    [true, false, "client"],
    [false, true, "server"],
    [false, false, "unary"],
  ])("client %s server %s is %s", (c, s, kind) => {
    expect(methodKind({ clientStreaming: c, serverStreaming: s })).toBe(kind);
  });

  it("nests streamed bytes along the chunk field; refuses blanks and empty parts", () => {
    expect(chunkMessage("config.audio", "AAA=")).toEqual({ config: { audio: "AAA=" } });
    expect(chunkMessage(" audioContent ", "AA==")).toEqual({ audioContent: "AA==" });
    expect(chunkMessage("a..b", "x")).toBeNull();
    expect(chunkMessage("  ", "x")).toBeNull();
  });

  it.each([
    [0, "success"],
    [1, "muted"],
    [3, "warning"],
    [16, "warning"],
    [2, "danger"],
    [14, "danger"],
  ])("status %i is %s", (code, tone) => {
    expect(grpcStatusTone(code)).toBe(tone);
  });

  it("stores proto paths inside the workspace relative to it", () => {
    expect(protoPath("/w/ws/protos/a.proto", "/w/ws/")).toBe("protos/a.proto");
    expect(protoPath("/elsewhere/a.proto", "/w/ws")).toBe("/elsewhere/a.proto");
    expect(protoPath("C:\\WS\\p\\a.proto", "c:\\ws")).toBe("p/a.proto");
    // Outside the workspace, or with none open, the path stays as it was picked.
    expect(protoPath("D:\\protos\\a.proto", "c:\\ws")).toBe("D:\\protos\\a.proto");
    expect(protoPath("D:\\protos\\a.proto", null)).toBe("D:\\protos\\a.proto");
    expect(protoPath("/protos/", null)).toBe("/protos/");
  });
});
