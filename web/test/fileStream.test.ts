import { describe, expect, it } from "vitest";
import {
  bytesToSend,
  checkFileStream,
  fileDefaults,
  fileProgressShare,
  fileProgressText,
  fileStreamPresets,
  streamPlan,
  wavDescription,
  wavPacing,
  type FileSettings,
} from "../src/lib/fileStream";

const file = (patch: Partial<FileSettings>): FileSettings => ({ ...fileDefaults, info: { name: "a", size: 10000 }, ...patch });

describe("file streaming", () => {
  it("plans messages, rate and duration", () => {
    expect(streamPlan(file({ chunkSize: 1000, intervalMs: 50 }))).toEqual({ size: 1000, interval: 50, messages: 10, bytesPerSecond: 20000, durationMs: 450 });
    expect(bytesToSend(file({ offset: 9000, length: 5000 }))).toBe(1000);
    expect(bytesToSend({ ...fileDefaults })).toBe(0);
  });

  it("paces a WAV file in whole frames", () => {
    const wav = {
      encoding: "pcm" as const,
      channels: 2,
      bitsPerSample: 16,
      sampleRate: 44100,
      byteRate: 176400,
      blockAlign: 4,
      dataOffset: 44,
      dataSize: 1000,
    };
    expect(wavPacing(wav)).toEqual({ chunkSize: 3528, intervalMs: 20, offset: 44, length: 1000 });
  });

  it.each([
    ["tcp", { ...fileDefaults }, undefined, "Choose a file to stream"],
    ["tcp", file({ offset: 10000 }), undefined, "Nothing to send after the start byte"],
    ["tcp", file({ offset: 9999 }), undefined, null],
    ["tcp", file({ chunkSize: 0 }), undefined, "Enter how many bytes each message carries"],
    ["tcp", file({ chunkSize: 1 }), undefined, null],
    ["tcp", file({ intervalMs: Number.NaN }), undefined, "Enter how often to send (at least 1 ms)"],
    ["tcp", file({ intervalMs: 0 }), undefined, "Enter how often to send (at least 1 ms)"],
    ["tcp", file({ intervalMs: 1 }), undefined, null],
    ["udp", file({ chunkSize: 70000 }), undefined, "A UDP datagram carries at most 65,507 bytes"],
    ["udp", file({ chunkSize: 65508 }), undefined, "A UDP datagram carries at most 65,507 bytes"],
    ["udp", file({ chunkSize: 65507 }), undefined, null],
    ["tcp", file({ chunkSize: 65508 }), undefined, null],
    ["tcp", file({ chunkSize: 300 }), { framing: "lengthPrefixed", lengthBytes: 1 }, "With a 1-byte length prefix, a message carries at most 255 bytes"],
    ["tcp", file({ chunkSize: 256 }), { framing: "lengthPrefixed", lengthBytes: 1 }, "With a 1-byte length prefix, a message carries at most 255 bytes"],
    ["tcp", file({ chunkSize: 255 }), { framing: "lengthPrefixed", lengthBytes: 1 }, null],
    ["tcp", file({ chunkSize: 70000 }), { framing: "lengthPrefixed" }, "With a 2-byte length prefix, a message carries at most 65,535 bytes"],
    ["tcp", file({ chunkSize: 65536 }), { framing: "lengthPrefixed", lengthBytes: 2 }, "With a 2-byte length prefix, a message carries at most 65,535 bytes"],
    ["tcp", file({ chunkSize: 65535 }), { framing: "lengthPrefixed", lengthBytes: 2 }, null],
    ["tcp", file({ chunkSize: 70000 }), { framing: "line" }, null],
    ["udp", file({ chunkSize: 300 }), { framing: "lengthPrefixed", lengthBytes: 1 }, null],
    ["tcp", file({ chunkSize: 70000 }), { framing: "lengthPrefixed", lengthBytes: 4 }, null],
  ])("%s %#", (kind, f, socket, problem) => {
    expect(checkFileStream(kind, f, socket)).toBe(problem);
  });
});

describe("file stream presets and progress", () => {
  const wav16k = {
    encoding: "pcm",
    channels: 1,
    bitsPerSample: 16,
    sampleRate: 16000,
    byteRate: 32000,
    blockAlign: 2,
    dataOffset: 44,
    dataSize: 32000,
  } as const;
  it("a WAV file gets real-time presets first, then the fixed rates", () => {
    const presets = fileStreamPresets({ name: "a.wav", size: 32044, wav: wav16k });
    expect(presets.map((p) => p.label)).toEqual([
      "Real-time audio, 10 ms per message",
      "Real-time audio, 20 ms per message",
      "Real-time audio, 40 ms per message",
      "Real-time audio, 100 ms per message",
      "1 KB every 100 ms",
      "4 KB every second",
      "64 KB every second",
      "1 MB every second",
      "As fast as possible (64 KB every 1 ms)",
    ]);
    expect(presets[3].settings).toEqual({ chunkSize: 3200, intervalMs: 100, offset: 44, length: 32000 });
    expect(fileStreamPresets({ name: "b.bin", size: 10 }).map((p) => p.settings)[0]).toEqual({ chunkSize: 1024, intervalMs: 100 });
  });

  it.each([
    [0, false],
    [1, true],
  ])("a WAV file of %d bytes a second offers real-time pacing: %s", (byteRate, realTime) => {
    const first = fileStreamPresets({ name: "a.wav", size: 100, wav: { ...wav16k, byteRate } })[0]!;
    expect(first.label.startsWith("Real-time audio")).toBe(realTime);
  });

  it("describes a WAV file", () => {
    expect(wavDescription(wav16k)).toBe("WAV · PCM 16-bit · 16 kHz · mono");
    expect(wavDescription({ ...wav16k, channels: 2 })).toBe("WAV · PCM 16-bit · 16 kHz · stereo");
    expect(wavDescription({ ...wav16k, encoding: "mulaw", bitsPerSample: 8, sampleRate: 8000, channels: 6 })).toBe("WAV · μ-law 8-bit · 8 kHz · 6 channels");
    // A format the core has no name for comes as "format <code>" and is shown as it came.
    expect(wavDescription({ ...wav16k, encoding: "format 85" })).toBe("WAV · format 85 16-bit · 16 kHz · mono");
  });

  it("progress: the bar's share, and sent, messages, pass and time", () => {
    const p = { status: "running" as const, sent: 2048, messages: 2, pass: 3, position: 250, total: 1000, startedAt: 0, endedAt: null };
    expect(fileProgressShare(p)).toBe(0.25);
    expect(fileProgressShare({ ...p, total: 0 })).toBe(0);
    expect(fileProgressShare({ ...p, position: 1, total: 1 })).toBe(1);
    expect(fileProgressShare({ ...p, position: 5000 })).toBe(1);
    expect(fileProgressShare({ ...p, status: "done", position: 0 })).toBe(1);
    const bytes = (n: number) => `${n} B`;
    const ms = (n: number) => `${n} ms`;
    expect(fileProgressText(p, true, 1500, bytes, ms)).toBe("2048 B in 2 messages · pass 3 · 1500 ms");
    expect(fileProgressText({ ...p, messages: 1, endedAt: 700 }, false, 99_999, bytes, ms)).toBe("2048 B in 1 message · 700 ms");
  });
});
