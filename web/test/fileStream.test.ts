import { describe, expect, it } from "vitest";
import { bytesToSend, checkFileStream, fileDefaults, streamPlan, wavPacing, type FileSettings } from "../src/lib/fileStream";

const file = (patch: Partial<FileSettings>): FileSettings => ({ ...fileDefaults, info: { name: "a", size: 10000 }, ...patch });

describe("file streaming", () => {
  it("plans messages, rate and duration", () => {
    expect(streamPlan(file({ chunkSize: 1000, intervalMs: 50 }))).toEqual({ size: 1000, interval: 50, messages: 10, bytesPerSecond: 20000, durationMs: 450 });
    expect(bytesToSend(file({ offset: 9000, length: 5000 }))).toBe(1000);
    expect(bytesToSend({ ...fileDefaults })).toBe(0);
  });

  it("paces a WAV file in whole frames", () => {
    const wav = { encoding: "pcm" as const, channels: 2, bitsPerSample: 16, sampleRate: 44100, byteRate: 176400, blockAlign: 4, dataOffset: 44, dataSize: 1000 };
    expect(wavPacing(wav)).toEqual({ chunkSize: 3528, intervalMs: 20, offset: 44, length: 1000 });
  });

  it.each([
    ["tcp", { ...fileDefaults }, undefined, "Choose a file to stream"],
    ["tcp", file({ offset: 10000 }), undefined, "Nothing to send after the start byte"],
    ["tcp", file({ chunkSize: 0 }), undefined, "Enter how many bytes each message carries"],
    ["tcp", file({ intervalMs: Number.NaN }), undefined, "Enter how often to send (at least 1 ms)"],
    ["udp", file({ chunkSize: 70000 }), undefined, "A UDP datagram carries at most 65,507 bytes"],
    ["tcp", file({ chunkSize: 300 }), { framing: "lengthPrefixed", lengthBytes: 1 }, "With a 1-byte length prefix, a message carries at most 255 bytes"],
    ["tcp", file({ chunkSize: 70000 }), { framing: "lengthPrefixed" }, "With a 2-byte length prefix, a message carries at most 65,535 bytes"],
    ["tcp", file({ chunkSize: 70000 }), { framing: "lengthPrefixed", lengthBytes: 4 }, null],
  ])("%s %#", (kind, f, socket, problem) => {
    expect(checkFileStream(kind, f, socket)).toBe(problem);
  });
});
