import { Chunker, encodeBlock, messageBytes, pcmFormats, Resampler, wavHeader, type PcmFormat } from "./audio";
import { readStored, writeStored } from "./storage";

export interface MicOptions {
  deviceId: string;
  format: PcmFormat | "webm-opus" | "ogg-opus" | "mp4-aac";
  sampleRate: number;
  channels: number;
  chunkMs: number;
  bitrate: number;
  wavHeader: boolean;
  echoCancellation: boolean;
  noiseSuppression: boolean;
  autoGainControl: boolean;
}

export const micDefaults: MicOptions = {
  deviceId: "",
  format: "pcm16",
  sampleRate: 16000,
  channels: 1,
  chunkMs: 20,
  bitrate: 32000,
  wavHeader: false,
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: true,
};

export const compressedFormats: Record<string, { label: string; mediaType: string }> = {
  "webm-opus": { label: "Opus (WebM)", mediaType: "audio/webm;codecs=opus" },
  "ogg-opus": { label: "Opus (Ogg)", mediaType: "audio/ogg;codecs=opus" },
  "mp4-aac": { label: "AAC (MP4)", mediaType: "audio/mp4" },
};

export function readMicOptions(): MicOptions {
  const stored = readStored<Partial<MicOptions> | null>("tavrel.mic", null);
  const out = { ...micDefaults, ...(stored && typeof stored === "object" ? stored : {}) };
  if (!(out.format in pcmFormats) && !(out.format in compressedFormats)) out.format = "pcm16";
  return out;
}

export const writeMicOptions = (o: MicOptions) => writeStored("tavrel.mic", o);

function openError(error: unknown): string {
  const name = (error as { name?: string })?.name;
  if (name === "NotAllowedError" || name === "SecurityError")
    return "Microphone access was denied. Allow Tavrel to use the microphone in your system's privacy settings, then try again.";
  if (name === "NotFoundError" || name === "OverconstrainedError") return "No microphone found. Connect one, or pick another in the list.";
  if (name === "NotReadableError") return "The microphone is busy or not working (another app may be using it).";
  return `Could not open the microphone: ${(error as Error)?.message ?? String(error)}`;
}

export interface MicHandle {
  stop: () => Promise<void>;
}

export async function startMicCapture(
  options: MicOptions,
  onChunk: (bytes: Uint8Array) => void,
  onLevel: (level: number) => void,
  onEnded: (text: string) => void,
): Promise<MicHandle> {
  if (!navigator.mediaDevices?.getUserMedia || typeof AudioWorkletNode === "undefined") throw new Error("This window can't use a microphone.");
  const context = new AudioContext();
  const constraints = (deviceId: string): MediaStreamConstraints => ({
    audio: {
      ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
      channelCount: { ideal: options.channels },
      echoCancellation: options.echoCancellation,
      noiseSuppression: options.noiseSuppression,
      autoGainControl: options.autoGainControl,
    },
  });
  let stream: MediaStream;
  try {
    try {
      stream = await navigator.mediaDevices.getUserMedia(constraints(options.deviceId));
    } catch (error) {
      const name = (error as { name?: string })?.name;
      if (!options.deviceId || (name !== "OverconstrainedError" && name !== "NotFoundError")) throw error;
      stream = await navigator.mediaDevices.getUserMedia(constraints(""));
    }
  } catch (error) {
    void context.close();
    throw new Error(openError(error));
  }
  let stopped = false;
  const release = () => {
    stream.getTracks().forEach((t) => t.stop());
    void context.close().catch(() => {});
  };
  try {
    await context.resume();
    await context.audioWorklet.addModule(new URL("mic-worklet.js", document.baseURI).href);
    const source = context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(context, "tavrel-mic", { channelCount: options.channels, channelCountMode: "explicit", numberOfOutputs: 1 });
    const mute = context.createGain();
    mute.gain.value = 0;
    source.connect(node).connect(mute).connect(context.destination);
    let peak = 0;
    let lastLevel = performance.now();
    const level = (block: Float32Array[]) => {
      for (const ch of block) for (const x of ch) peak = Math.max(peak, Math.abs(x));
      if (performance.now() - lastLevel >= 100) {
        onLevel(Math.min(1, peak));
        peak = 0;
        lastLevel = performance.now();
      }
    };
    for (const track of stream.getAudioTracks())
      track.addEventListener("ended", () => {
        if (stopped) return;
        stopped = true;
        release();
        onEnded("The microphone stopped (unplugged, or access was turned off).");
      });
    const compressed = compressedFormats[options.format];
    if (compressed) {
      const recorder = new MediaRecorder(stream, { mimeType: compressed.mediaType, audioBitsPerSecond: options.bitrate });
      const pending: Promise<void>[] = [];
      recorder.ondataavailable = (e) => {
        if (e.data.size) pending.push(e.data.arrayBuffer().then((b) => onChunk(new Uint8Array(b))));
      };
      node.port.onmessage = (e) => level(e.data as Float32Array[]);
      recorder.start(options.chunkMs);
      return {
        stop: async () => {
          stopped = true;
          if (recorder.state !== "inactive") {
            const done = new Promise((ok) => recorder.addEventListener("stop", ok, { once: true }));
            recorder.stop();
            await done;
          }
          await Promise.all(pending);
          release();
        },
      };
    }
    const format = options.format as PcmFormat;
    const resampler = new Resampler(context.sampleRate, options.sampleRate, options.channels);
    const chunker = new Chunker(messageBytes(format, options.sampleRate, options.chunkMs, options.channels));
    if (options.wavHeader) onChunk(wavHeader(format, options.sampleRate, options.channels));
    node.port.onmessage = (e) => {
      if (stopped) return;
      const block = e.data as Float32Array[];
      level(block);
      for (const message of chunker.push(encodeBlock(resampler.process(block), format))) onChunk(message);
    };
    return {
      stop: async () => {
        stopped = true;
        release();
        const last = chunker.flush();
        if (last) onChunk(last);
      },
    };
  } catch (error) {
    release();
    throw new Error(`Could not start audio capture: ${(error as Error)?.message ?? String(error)}`);
  }
}

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export interface MicRun {
  status: "starting" | "recording" | "stopping";
  startedAt: number;
  bytes: number;
  messages: number;
  level: number;
}

// The status line of a run: what it does, how long it has recorded, and what it sent.
export function micStatusText(run: MicRun, now: number, formatBytes: (n: number) => string): string {
  let text: string;
  if (run.status === "starting") text = "Waiting for the microphone…";
  else if (run.status === "stopping") text = "Stopping…";
  else {
    const secs = Math.max(0, Math.floor((now - run.startedAt) / 1000));
    text = `Recording ${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;
  }
  if (run.messages > 0) text += ` · ${formatBytes(run.bytes)} in ${run.messages} messages`;
  return text;
}

// The level bar's width in percent: the square root lifts quiet input into view.
export const micLevelWidth = (level: number) => Math.round(Math.sqrt(Math.min(1, Math.max(0, level))) * 100);
