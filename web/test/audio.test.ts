import { execFileSync } from "node:child_process";
import { afterEach, describe, expect, it, vi } from "vitest";
import { aLaw, Chunker, encodeBlock, messageBytes, muLaw, Resampler, to16, wavHeader } from "../src/lib/audio";
import { micDefaults, micLevelWidth, micStatusText, startMicCapture, type MicRun } from "../src/lib/mic";

// Every 16-bit value, in steps, through the reference G.711 encoders of
// Python's audioop (the standard's reference code) and through ours. Where
// Python no longer has audioop, a table taken from it stands in.
const fixed = {
  values: [-32768, -32767, -20000, -8159, -4096, -1000, -33, -32, -5, -1, 0, 1, 5, 32, 33, 1000, 4096, 8159, 8160, 20000, 32767],
  ulaw: [0, 0, 12, 31, 47, 78, 122, 123, 126, 126, 255, 255, 254, 251, 251, 206, 175, 159, 159, 140, 128],
  alaw: [42, 42, 38, 10, 26, 122, 87, 84, 85, 85, 213, 213, 213, 215, 215, 250, 133, 138, 138, 166, 170],
};

function hasAudioop(): boolean {
  try {
    execFileSync("python3", ["-c", "import warnings\nwarnings.simplefilter('ignore')\nimport audioop"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

function reference(kind: "ulaw" | "alaw", values: number[]): number[] {
  const input = Buffer.alloc(values.length * 2);
  values.forEach((v, i) => input.writeInt16LE(v, i * 2));
  const script = `import sys, warnings\nwarnings.simplefilter("ignore")\nimport audioop\nd = sys.stdin.buffer.read()\nsys.stdout.buffer.write(audioop.lin2${kind}(d, 2))`;
  return [...execFileSync("python3", ["-c", script], { input })];
}

describe("G.711", () => {
  const values: number[] = [];
  for (let v = -32768; v <= 32767; v += 7) values.push(v);
  values.push(32767, -1, 0, 1);
  const oracle = hasAudioop();

  it("μ-law matches the reference encoder", () => {
    expect(fixed.values.map(muLaw)).toEqual(fixed.ulaw);
    if (oracle) expect(values.map(muLaw)).toEqual(reference("ulaw", values));
  });

  it("A-law matches the reference encoder", () => {
    expect(fixed.values.map(aLaw)).toEqual(fixed.alaw);
    if (oracle) expect(values.map(aLaw)).toEqual(reference("alaw", values));
  });
});

describe("PCM", () => {
  it("16-bit values clamp and scale by side", () => {
    expect([-2, -1, 0, 0.5, 0.9, 1, 2].map(to16)).toEqual([-32768, -32768, 0, 16384, 29490, 32767, 32767]);
  });

  it("interleaves channels frame by frame, little-endian", () => {
    const bytes = encodeBlock([Float32Array.of(1, 0), Float32Array.of(-1, 0.5)], "pcm16");
    expect([...bytes]).toEqual([0xff, 0x7f, 0x00, 0x80, 0, 0, 0x00, 0x40]);
  });

  // Full scale, silence and half scale down, in each format: 16-bit and 32-bit float samples
  // little-endian, one G.711 code a sample.
  it.each([
    ["pcm16", [0xff, 0x7f, 0, 0, 0x00, 0xc0]],
    ["pcm32f", [0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0xbf]],
    ["mulaw", [128, 255, 15]],
    ["alaw", [170, 213, 0x3a]],
  ] as const)("encodes %s", (format, bytes) => {
    expect([...encodeBlock([Float32Array.of(1, 0, -0.5)], format)]).toEqual(bytes);
  });

  it("writes a 44-byte WAV header with the lengths left open", () => {
    const h = wavHeader("mulaw", 8000, 2);
    const v = new DataView(h.buffer);
    expect(new TextDecoder().decode(h.slice(0, 4)) + new TextDecoder().decode(h.slice(8, 16)) + new TextDecoder().decode(h.slice(36, 40))).toBe(
      "RIFFWAVEfmt data",
    );
    expect([
      v.getUint32(4, true),
      v.getUint16(20, true),
      v.getUint16(22, true),
      v.getUint32(24, true),
      v.getUint32(28, true),
      v.getUint16(32, true),
      v.getUint16(34, true),
      v.getUint32(40, true),
    ]).toEqual([0xffffffff, 7, 2, 8000, 16000, 2, 8, 0xffffffff]);
  });

  it("cuts whole messages and keeps the rest for the last, shorter one", () => {
    expect(messageBytes("pcm16", 16000, 20, 1)).toBe(640);
    const c = new Chunker(4);
    expect(c.push(Uint8Array.of(1, 2, 3)).length).toBe(0);
    expect(c.push(Uint8Array.of(4, 5, 6, 7, 8, 9)).map((b) => [...b])).toEqual([
      [1, 2, 3, 4],
      [5, 6, 7, 8],
    ]);
    expect([...c.flush()!]).toEqual([9]);
    expect(c.flush()).toBeNull();
  });
});

describe("resampler", () => {
  it("passes a block through at the same rate", () => {
    const block = [Float32Array.of(0.1, 0.2)];
    expect(new Resampler(16000, 16000, 1).process(block)).toBe(block);
  });

  // Up from 8 kHz to 16 kHz a ramp gets its midpoints, up to the block's last sample; the next block
  // goes on from there.
  it("8 kHz up to 16 kHz puts a midpoint between each two samples, the block's last included", () => {
    const r = new Resampler(8000, 16000, 1);
    expect([...r.process([Float32Array.of(0, 1, 2, 3)])[0]]).toEqual([0, 0.5, 1, 1.5, 2, 2.5, 3]);
    expect([...r.process([Float32Array.of(4, 5)])[0]]).toEqual([3.5, 4, 4.5, 5]);
  });

  it("48 kHz down to 16 kHz gives a third of the frames over many blocks, and keeps a tone's level", () => {
    const r = new Resampler(48000, 16000, 1);
    let total = 0;
    let peak = 0;
    for (let b = 0; b < 50; b++) {
      const block = new Float32Array(240);
      for (let i = 0; i < 240; i++) block[i] = Math.sin((2 * Math.PI * 440 * (b * 240 + i)) / 48000);
      const [out] = r.process([block]);
      total += out.length;
      if (b > 5) for (const x of out) peak = Math.max(peak, Math.abs(x));
    }
    expect(Math.abs(total - 4000)).toBeLessThanOrEqual(1);
    expect(peak).toBeGreaterThan(0.9);
    expect(peak).toBeLessThan(1.05);
  });
});

describe("the microphone's status line", () => {
  const bytes = (n: number) => `${n} B`;
  const run = (over: Partial<MicRun>): MicRun => ({ status: "recording", startedAt: 1_000, bytes: 0, messages: 0, level: 0, ...over });
  it("says what the run does, for how long, and what it sent", () => {
    const cases: [Partial<MicRun>, number, string][] = [
      [{ status: "starting" }, 5_000, "Waiting for the microphone…"],
      [{}, 1_999, "Recording 0:00"],
      [{ messages: 3, bytes: 1920 }, 66_000, "Recording 1:05 · 1920 B in 3 messages"],
      [{ status: "stopping", messages: 1, bytes: 640 }, 9_000, "Stopping… · 640 B in 1 messages"],
    ];
    for (const [over, now, want] of cases) expect(micStatusText(run(over), now, bytes)).toBe(want);
  });
  it("the level bar grows with the square root of the level", () => {
    expect([0, 0.01, 0.25, 1, 2, -1].map(micLevelWidth)).toEqual([0, 10, 50, 100, 100, 0]);
  });
});

describe("a microphone that can't be opened", () => {
  afterEach(() => vi.unstubAllGlobals());
  // The window's refusal, by the name the browser gives it, and what the user is told.
  const denied = "Microphone access was denied. Allow Tavrel to use the microphone in your system's privacy settings, then try again.";
  const missing = "No microphone found. Connect one, or pick another in the list.";
  it.each([
    ["NotAllowedError", denied],
    ["SecurityError", denied],
    ["NotFoundError", missing],
    ["OverconstrainedError", missing],
    ["NotReadableError", "The microphone is busy or not working (another app may be using it)."],
    ["AbortError", "Could not open the microphone: it stopped"],
  ])("%s", async (name, text) => {
    const refusal = Object.assign(new Error("it stopped"), { name });
    const getUserMedia = vi.fn().mockRejectedValue(refusal);
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });
    vi.stubGlobal("AudioWorkletNode", class {});
    vi.stubGlobal(
      "AudioContext",
      class {
        close = () => Promise.resolve();
      },
    );
    await expect(
      startMicCapture(
        micDefaults,
        () => {},
        () => {},
        () => {},
      ),
    ).rejects.toThrow(text);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });
});
