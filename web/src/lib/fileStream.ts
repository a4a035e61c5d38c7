// Streaming a file over a live connection: the pacing arithmetic and checks.

// The core's facts of a WAVE file: "pcm", "float", "alaw", "mulaw", or "format <code>" for
// any other format code.
export interface WavInfo {
  encoding: string;
  channels: number;
  bitsPerSample: number;
  sampleRate: number;
  byteRate: number;
  blockAlign: number;
  dataOffset: number;
  dataSize: number;
}

export interface FileInfo {
  name: string;
  size: number;
  wav?: WavInfo | null;
}

export interface FileSettings {
  path: string | null;
  info: FileInfo | null;
  chunkSize: number;
  intervalMs: number;
  offset: number;
  length: number | null;
  repeat: boolean;
  // The running or last stream, shown until the next start, a change of file or the tab's end.
  run: FileRun | null;
}

export const fileDefaults: FileSettings = Object.freeze({
  path: null,
  info: null,
  chunkSize: 1024,
  intervalMs: 100,
  offset: 0,
  length: null,
  repeat: false,
  run: null,
});

export const MAX_UDP = 65507;

export function bytesToSend(f: FileSettings): number {
  if (!f.info) return 0;
  return Math.max(0, Math.min(f.info.size - f.offset, f.length ?? Number.MAX_SAFE_INTEGER));
}

const whole = (v: number) => (Number.isFinite(v) ? Math.max(1, Math.floor(v)) : 1);

export function streamPlan(f: FileSettings) {
  const n = whole(f.chunkSize);
  const i = whole(f.intervalMs);
  const messages = Math.ceil(bytesToSend(f) / n);
  return { size: n, interval: i, messages, bytesPerSecond: (n * 1000) / i, durationMs: Math.max(0, messages - 1) * i };
}

export function wavPacing(wav: WavInfo, ms = 20): Pick<FileSettings, "chunkSize" | "intervalMs" | "offset" | "length"> {
  const b = Math.max(1, wav.blockAlign);
  return { chunkSize: Math.max(b, Math.floor((wav.byteRate * ms) / 1000 / b) * b), intervalMs: ms, offset: wav.dataOffset, length: wav.dataSize };
}

export function checkFileStream(kind: string, f: FileSettings, socket?: { framing?: string; lengthBytes?: number }): string | null {
  if (!f.info) return "Choose a file to stream";
  if (bytesToSend(f) <= 0) return "Nothing to send after the start byte";
  if (!(f.chunkSize >= 1)) return "Enter how many bytes each message carries";
  if (!(f.intervalMs >= 1)) return "Enter how often to send (at least 1 ms)";
  if (kind === "udp" && f.chunkSize > MAX_UDP) return `A UDP datagram carries at most ${MAX_UDP.toLocaleString("en")} bytes`;
  if (kind === "tcp" && socket?.framing === "lengthPrefixed" && socket.lengthBytes !== 4) {
    const prefix = socket.lengthBytes ?? 2;
    const limit = prefix === 1 ? 255 : 65535;
    if (f.chunkSize > limit) return `With a ${prefix}-byte length prefix, a message carries at most ${limit.toLocaleString("en")} bytes`;
  }
  return null;
}

// ------------------------------------------------------------ presets and texts

const encodingNames: Partial<Record<string, string>> = { pcm: "PCM", float: "float", alaw: "A-law", mulaw: "μ-law" };

export function wavDescription(wav: WavInfo): string {
  const channels = wav.channels === 1 ? "mono" : wav.channels === 2 ? "stereo" : `${wav.channels} channels`;
  return ["WAV", `${encodingNames[wav.encoding] ?? wav.encoding} ${wav.bitsPerSample}-bit`, `${wav.sampleRate / 1000} kHz`, channels].join(" · ");
}

export interface FilePreset {
  label: string;
  settings: Partial<FileSettings>;
}

// Real-time pacing for a WAV file first, then fixed rates.
export function fileStreamPresets(info: FileInfo | null): FilePreset[] {
  const presets: FilePreset[] = [];
  const wav = info?.wav;
  if (wav && wav.byteRate > 0)
    for (const ms of [10, 20, 40, 100]) presets.push({ label: `Real-time audio, ${ms} ms per message`, settings: wavPacing(wav, ms) });
  const fixed: [string, number, number][] = [
    ["1 KB every 100 ms", 1024, 100],
    ["4 KB every second", 4096, 1000],
    ["64 KB every second", 65536, 1000],
    ["1 MB every second", 1048576, 1000],
    ["As fast as possible (64 KB every 1 ms)", 65536, 1],
  ];
  for (const [label, chunkSize, intervalMs] of fixed) presets.push({ label, settings: { chunkSize, intervalMs } });
  return presets;
}

export interface FileProgress {
  status: "running" | "done" | "stopped" | "error";
  sent: number;
  messages: number;
  pass: number;
  position: number;
  total: number;
  startedAt: number;
  endedAt?: number | null;
}

export interface FileRun extends FileProgress {
  error?: string | null;
}

export const fileProgressShare = (p: FileProgress) => (p.status === "done" ? 1 : p.total > 0 ? Math.min(1, p.position / p.total) : 0);

export const fileProgressLabel = { running: "Streaming", done: "Sent", stopped: "Stopped", error: "Failed" } as const;

export function fileProgressText(p: FileProgress, looping: boolean, now: number, formatBytes: (n: number) => string, formatMs: (ms: number) => string): string {
  const parts = [`${formatBytes(p.sent)} in ${p.messages} ${p.messages === 1 ? "message" : "messages"}${looping ? ` · pass ${p.pass}` : ""}`];
  parts.push(formatMs(Math.max(0, (p.endedAt ?? now) - p.startedAt)));
  return parts.join(" · ");
}
