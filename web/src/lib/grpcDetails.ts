// The structured details of a gRPC status ("grpc-status-details-bin") as the
// status panel shows them: the JSON array of the decoded details, two-space
// indented. The core sends that array; what it sends otherwise (the header's
// base64 text, or the google.rpc.Status bytes themselves) is decoded here into
// the same array, each detail as {"@type": type URL, "value": base64 of its
// bytes}. What cannot be decoded is shown as text with unprintable characters
// escaped.

const BASE64 = /^[A-Za-z0-9+/_-]*={0,2}$/;

function base64Bytes(text: string): Uint8Array | null {
  const compact = text.replace(/\s+/g, "");
  if (compact === "" || !BASE64.test(compact) || compact.length % 4 === 1) return null;
  const standard = compact.replace(/-/g, "+").replace(/_/g, "/").replace(/=+$/, "");
  try {
    const binary = atob(standard + "=".repeat((4 - (standard.length % 4)) % 4));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

// A protocol-buffers reader of the few wire types a google.rpc.Status uses.
class Reader {
  private at = 0;
  constructor(private readonly bytes: Uint8Array) {}
  get done() {
    return this.at >= this.bytes.length;
  }
  varint(): number {
    let value = 0;
    let scale = 1;
    for (let i = 0; i < 10; i++) {
      if (this.at >= this.bytes.length) throw new Error("truncated varint");
      const b = this.bytes[this.at++];
      value += (b & 0x7f) * scale;
      if (b < 0x80) return value;
      scale *= 128;
    }
    throw new Error("varint too long");
  }
  take(n: number): Uint8Array {
    if (n < 0 || this.at + n > this.bytes.length) throw new Error("truncated field");
    const out = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return out;
  }
  // Reads one field: its number and, for length-delimited ones, the bytes.
  field(): { number: number; bytes: Uint8Array | null } {
    const key = this.varint();
    const number = Math.floor(key / 8);
    const type = key % 8;
    if (number === 0) throw new Error("field number 0");
    if (type === 0) return (this.varint(), { number, bytes: null });
    if (type === 1) return (this.take(8), { number, bytes: null });
    if (type === 5) return (this.take(4), { number, bytes: null });
    if (type === 2) return { number, bytes: this.take(this.varint()) };
    throw new Error(`wire type ${type}`);
  }
}

const utf8 = new TextDecoder("utf-8", { fatal: true });

// The details list of a google.rpc.Status (field 3, each a google.protobuf.Any
// of type_url (1) and value (2)); null when the bytes are not such a message.
export function statusDetails(bytes: Uint8Array): { "@type": string; value: string }[] | null {
  try {
    const out: { "@type": string; value: string }[] = [];
    const status = new Reader(bytes);
    while (!status.done) {
      const f = status.field();
      if (f.number === 2 && f.bytes) utf8.decode(f.bytes);
      if (f.number !== 3) continue;
      if (!f.bytes) return null;
      const any = new Reader(f.bytes);
      let type = "";
      let value: Uint8Array = new Uint8Array();
      while (!any.done) {
        const g = any.field();
        if (g.number === 1 && g.bytes) type = utf8.decode(g.bytes);
        else if (g.number === 2 && g.bytes) value = g.bytes;
      }
      out.push({ "@type": type, value: toBase64(value) });
    }
    return out;
  } catch {
    return null;
  }
}

// Text with control characters (other than line breaks and tabs) and the
// replacement character written as escapes, so that stray bytes stay visible.
export function readableText(text: string): string {
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\ufffd]/g, (c) => {
    const code = c.charCodeAt(0);
    return code === 0xfffd ? "\\ufffd" : `\\x${code.toString(16).padStart(2, "0")}`;
  });
}

export function grpcDetailsText(details: string): string {
  const trimmed = details.trim();
  if (trimmed.startsWith("[") || trimmed.startsWith("{")) {
    try {
      return JSON.stringify(JSON.parse(trimmed), null, 2);
    } catch {
      // Not JSON after all: read on as bytes.
    }
  }
  const fromBase64 = base64Bytes(trimmed);
  const decoded = (fromBase64 && statusDetails(fromBase64)) ?? statusDetails(new TextEncoder().encode(details));
  if (decoded) return JSON.stringify(decoded, null, 2);
  return readableText(details);
}
