// The microphone's audio worklet: copies every render quantum and posts the
// copies to the page in blocks of 5 ms (one channel array each, buffers
// transferred).
class MicCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.parts = [];
    this.frames = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    this.parts.push(input.map((channel) => channel.slice()));
    this.frames += input[0].length;
    if (this.frames >= sampleRate / 200) {
      const channels = input.length;
      const joined = [];
      for (let c = 0; c < channels; c++) {
        const out = new Float32Array(this.frames);
        let at = 0;
        for (const part of this.parts) {
          const data = part[c] || part[0];
          out.set(data, at);
          at += data.length;
        }
        joined.push(out);
      }
      this.port.postMessage(joined, joined.map((a) => a.buffer));
      this.parts = [];
      this.frames = 0;
    }
    return true;
  }
}

registerProcessor("tavrel-mic", MicCapture);
