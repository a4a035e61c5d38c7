// The microphone's own small layers: a resampler, the sample encoders (PCM,
// G.711 μ-law and A-law) and the WAV header. Typed arrays, block by block.

export type PcmFormat = "pcm16" | "pcm32f" | "mulaw" | "alaw";

export const pcmFormats: Record<PcmFormat, { label: string; bytes: number; wavCode: number; rate: number }> = {
  pcm16: { label: "PCM 16-bit (s16le)", bytes: 2, wavCode: 1, rate: 16000 },
  pcm32f: { label: "PCM 32-bit float (f32le)", bytes: 4, wavCode: 3, rate: 48000 },
  mulaw: { label: "G.711 μ-law", bytes: 1, wavCode: 7, rate: 8000 },
  alaw: { label: "G.711 A-law", bytes: 1, wavCode: 6, rate: 8000 },
};

// Linear interpolation over a two-stage one-pole low-pass (at 45 % of the
// target rate when going down), its state carried over between blocks.
export class Resampler {
  private readonly step: number;
  private readonly a: number;
  private position = 1;
  private readonly previous: number[];
  private readonly s1: number[];
  private readonly s2: number[];

  constructor(
    private readonly from: number,
    private readonly to: number,
    channels: number,
  ) {
    this.step = from / to;
    this.a = to < from ? 1 - Math.exp((-2 * Math.PI * 0.45 * to) / from) : 1;
    this.previous = new Array(channels).fill(0);
    this.s1 = new Array(channels).fill(0);
    this.s2 = new Array(channels).fill(0);
  }

  process(block: Float32Array[]): Float32Array[] {
    const n = block[0]?.length ?? 0;
    if (this.from === this.to) return block;
    const m = Math.max(0, Math.floor((n - this.position) / this.step) + 1);
    const out = block.map((input, c) => {
      const values = new Float32Array(n + 1);
      values[0] = this.previous[c];
      let s1 = this.s1[c];
      let s2 = this.s2[c];
      for (let k = 0; k < n; k++) {
        s1 += this.a * (input[k] - s1);
        s2 += this.a * (s1 - s2);
        values[k + 1] = s2;
      }
      this.s1[c] = s1;
      this.s2[c] = s2;
      this.previous[c] = values[n];
      const result = new Float32Array(m);
      for (let j = 0; j < m; j++) {
        const r = this.position + j * this.step;
        const i = Math.floor(r);
        const f = r - i;
        result[j] = i + 1 <= n ? values[i] + (values[i + 1] - values[i]) * f : values[i];
      }
      return result;
    });
    this.position = this.position + m * this.step - n;
    return out;
  }
}

export function to16(x: number): number {
  const c = Math.max(-1, Math.min(1, x));
  return Math.round(c < 0 ? c * 32768 : c * 32767);
}

const muSegments = [0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff, 0x1fff];

// ITU-T G.711 μ-law of a 16-bit value (the reference encoder).
export function muLaw(value: number): number {
  let pcm = value >> 2;
  let mask: number;
  if (pcm < 0) {
    pcm = -pcm;
    mask = 0x7f;
  } else mask = 0xff;
  if (pcm > 8159) pcm = 8159;
  pcm += 0x21;
  let seg = 0;
  while (seg < 8 && pcm > muSegments[seg]) seg++;
  if (seg >= 8) return 0x7f ^ mask;
  return (((seg << 4) | ((pcm >> (seg + 1)) & 0xf)) ^ mask) & 0xff;
}

const aSegments = [0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff];

// ITU-T G.711 A-law of a 16-bit value (the reference encoder).
export function aLaw(value: number): number {
  let pcm = value >> 3;
  let mask: number;
  if (pcm >= 0) mask = 0xd5;
  else {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  let seg = 0;
  while (seg < 8 && pcm > aSegments[seg]) seg++;
  if (seg >= 8) return (0x7f ^ mask) & 0xff;
  let aval = seg << 4;
  aval |= seg < 2 ? (pcm >> 1) & 0xf : (pcm >> seg) & 0xf;
  return (aval ^ mask) & 0xff;
}

// Interleaves the channels (frame by frame) and encodes the samples.
export function encodeBlock(channels: Float32Array[], format: PcmFormat): Uint8Array {
  const frames = channels[0]?.length ?? 0;
  const k = channels.length;
  const bytes = pcmFormats[format].bytes;
  const out = new Uint8Array(frames * k * bytes);
  const view = new DataView(out.buffer);
  let at = 0;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < k; c++) {
      const x = channels[c][i];
      switch (format) {
        case "pcm16":
          view.setInt16(at, to16(x), true);
          break;
        case "pcm32f":
          view.setFloat32(at, x, true);
          break;
        case "mulaw":
          out[at] = muLaw(to16(x));
          break;
        case "alaw":
          out[at] = aLaw(to16(x));
          break;
      }
      at += bytes;
    }
  }
  return out;
}

export function wavHeader(format: PcmFormat, sampleRate: number, channels: number): Uint8Array {
  const { bytes, wavCode } = pcmFormats[format];
  const out = new Uint8Array(44);
  const view = new DataView(out.buffer);
  const text = (at: number, s: string) => [...s].forEach((ch, i) => (out[at + i] = ch.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 0xffffffff, true);
  text(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, wavCode, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * channels * bytes, true);
  view.setUint16(32, channels * bytes, true);
  view.setUint16(34, bytes * 8, true);
  text(36, "data");
  view.setUint32(40, 0xffffffff, true);
  return out;
}

export const messageBytes = (format: PcmFormat, sampleRate: number, chunkMs: number, channels: number) =>
  Math.max(1, Math.round((sampleRate * chunkMs) / 1000)) * channels * pcmFormats[format].bytes;

// Cuts encoded bytes into whole messages; the rest waits for the next block.
export class Chunker {
  private rest = new Uint8Array(0);
  constructor(private readonly size: number) {}

  push(bytes: Uint8Array): Uint8Array[] {
    const all = new Uint8Array(this.rest.length + bytes.length);
    all.set(this.rest);
    all.set(bytes, this.rest.length);
    const out: Uint8Array[] = [];
    let at = 0;
    for (; at + this.size <= all.length; at += this.size) out.push(all.slice(at, at + this.size));
    this.rest = all.slice(at);
    return out;
  }

  flush(): Uint8Array | null {
    const last = this.rest.length ? this.rest : null;
    this.rest = new Uint8Array(0);
    return last;
  }
}
