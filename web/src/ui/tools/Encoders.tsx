import { useEffect, useMemo, useState } from "react";
import {
  base64Decode,
  base64Encode,
  decodeJwt,
  hashAlgorithms,
  hexDecode,
  hexEncode,
  readTimestamp,
  relativeTime,
  sha,
  urlDecode,
  urlEncode,
  type Coded,
} from "../../lib/encoders";
import { useToolState } from "../../state/tools";
import { Badge, Button, Segmented, TextInput } from "../controls";
import { CopyButton, KeyValueRow, Section } from "./parts";

type Mode = "base64" | "url" | "hex" | "jwt" | "hash" | "time";
type Codec = "base64" | "url" | "hex";

const modes: { id: Mode; label: string }[] = [
  { id: "base64", label: "Base64" },
  { id: "url", label: "URL" },
  { id: "hex", label: "Hex" },
  { id: "jwt", label: "JWT" },
  { id: "hash", label: "Hash" },
  { id: "time", label: "Timestamp" },
];

const defaults = {
  mode: "base64" as Mode,
  inputs: { base64: "", url: "", hex: "", jwt: "", hash: "", time: "" } as Record<Mode, string>,
  decode: { base64: false, url: false, hex: false } as Record<Codec, boolean>,
  urlSafe: false,
};

const placeholders: Record<Codec, [string, string]> = {
  base64: ["Text to encode", "Base64 to decode (standard or URL-safe, padding optional)"],
  url: ["Text to percent-encode (for a query value or path segment)", "Percent-encoded text (+ is read as a space)"],
  hex: ["Text to convert to hex (UTF-8 bytes)", "Hex bytes, e.g. 48 65 6c 6c 6f, 0x48 0x65 or 48:65"],
};

function convert(codec: Codec, decode: boolean, text: string, urlSafe: boolean): Coded {
  if (codec === "base64") return decode ? base64Decode(text) : { output: base64Encode(text, urlSafe) };
  if (codec === "url") return decode ? urlDecode(text) : { output: urlEncode(text) };
  return decode ? hexDecode(text) : { output: hexEncode(text) };
}

export function EncodersTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, defaults);
  const input = state.inputs[state.mode] ?? "";
  const setInput = (text: string) => set({ inputs: { ...state.inputs, [state.mode]: text } });
  return (
    <div className="tool-body encoders">
      <Segmented options={modes} value={state.mode} onChange={(mode) => set({ mode })} />
      {state.mode === "jwt" ? (
        <JwtPanel text={input} onChange={setInput} />
      ) : state.mode === "hash" ? (
        <HashPanel text={input} onChange={setInput} />
      ) : state.mode === "time" ? (
        <TimePanel text={input} onChange={setInput} />
      ) : (
        <CodecPanel
          codec={state.mode}
          text={input}
          decode={state.decode[state.mode]}
          urlSafe={state.urlSafe}
          onChange={setInput}
          onDecode={(d) => set({ decode: { ...state.decode, [state.mode]: d } })}
          onUrlSafe={(urlSafe) => set({ urlSafe })}
          onSwap={(output) =>
            set({
              inputs: { ...state.inputs, [state.mode]: output },
              decode: { ...state.decode, [state.mode]: !state.decode[state.mode as Codec] },
            })
          }
        />
      )}
    </div>
  );
}

function CodecPanel(props: {
  codec: Codec;
  text: string;
  decode: boolean;
  urlSafe: boolean;
  onChange: (t: string) => void;
  onDecode: (d: boolean) => void;
  onUrlSafe: (v: boolean) => void;
  onSwap: (output: string) => void;
}) {
  const { codec, text, decode, urlSafe } = props;
  const result = useMemo(() => convert(codec, decode, text, urlSafe), [codec, decode, text, urlSafe]);
  const failed = "error" in result;
  return (
    <div className="codec">
      <div className="codec-side">
        <div className="tool-row">
          <Segmented
            options={[
              { id: "encode", label: "Encode" },
              { id: "decode", label: "Decode" },
            ]}
            value={decode ? "decode" : "encode"}
            onChange={(v) => props.onDecode(v === "decode")}
          />
          {codec === "base64" && !decode && (
            <label className="check-row">
              <input type="checkbox" checked={urlSafe} onChange={(e) => props.onUrlSafe(e.target.checked)} />
              URL-safe
            </label>
          )}
          <Button onClick={() => props.onChange("")}>Clear</Button>
        </div>
        <textarea
          className="tool-area"
          aria-label="Input"
          autoFocus
          spellCheck={false}
          placeholder={placeholders[codec][decode ? 1 : 0]}
          value={text}
          onChange={(e) => props.onChange(e.target.value)}
        />
      </div>
      <div className="codec-swap">
        <Button
          aria-label="Use the result as input and switch direction"
          title="Use the result as input and switch direction"
          disabled={failed}
          onClick={() => !failed && props.onSwap(result.output)}
        >
          ⇄
        </Button>
      </div>
      <div className="codec-side">
        <div className="tool-row">
          <span className="section-title">{decode ? "Decoded" : "Encoded"}</span>
          {!failed && result.note && <span className="tone-warning-text">{result.note}</span>}
          {!failed && <CopyButton label="Copy result" text={result.output} />}
        </div>
        {failed ? (
          <div className="tool-error" role="alert">
            {result.error}
          </div>
        ) : (
          <textarea className="tool-area" aria-label="Output" readOnly value={result.output} />
        )}
      </div>
    </div>
  );
}

function JwtPanel({ text, onChange }: { text: string; onChange: (t: string) => void }) {
  // "Now" is taken when the token changes, so the times shown relative to it stay put while it is read.
  const [now, decoded] = useMemo(() => {
    const at = Date.now();
    return [at, decodeJwt(text, at)] as const;
  }, [text]);
  return (
    <div className="jwt">
      <textarea
        className="tool-area"
        aria-label="Token"
        rows={4}
        autoFocus
        spellCheck={false}
        placeholder="Paste a JWT (with or without “Bearer ”)"
        value={text}
        onChange={(e) => onChange(e.target.value)}
      />
      {decoded && "error" in decoded && (
        <div className="tool-error" role="alert">
          {decoded.error}
        </div>
      )}
      {decoded && !("error" in decoded) && (
        <>
          <div className="tool-row">
            {decoded.algorithm && <Badge>{decoded.algorithm}</Badge>}
            {decoded.expired && <Badge>Expired</Badge>}
            {decoded.notYetValid && <Badge>Not valid yet</Badge>}
            {decoded.hasExpiry && !decoded.expired && !decoded.notYetValid && <Badge>Not expired</Badge>}
            <Badge>Signature not verified: anyone can create a token that decodes like this.</Badge>
          </div>
          {decoded.times.length > 0 && (
            <Section title="Times">
              {decoded.times.map((t) => (
                <KeyValueRow
                  key={t.claim}
                  label={`${t.label} (${t.claim})`}
                  value={`${new Date(t.seconds * 1000).toLocaleString()} · ${relativeTime(t.seconds * 1000, now)} · ${t.seconds}`}
                />
              ))}
            </Section>
          )}
          <div className="jwt-blocks">
            {(["Header", "Payload"] as const).map((block) => {
              const body = block === "Header" ? decoded.header : decoded.payload;
              return (
                <Section key={block} title={block} right={<CopyButton label={`Copy ${block.toLowerCase()}`} text={body} />}>
                  <pre className="tool-pre selectable">{body}</pre>
                </Section>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}

const HASH_DELAY_MS = 120;

function HashPanel({ text, onChange }: { text: string; onChange: (t: string) => void }) {
  const [digests, setDigests] = useState<{ text: string; values: string[] } | null>(null);
  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      void Promise.all(hashAlgorithms.map((a) => sha(a, text))).then((values) => current && setDigests({ text, values }));
    }, HASH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [text]);
  const ready = digests?.text === text ? digests.values : null;
  return (
    <div className="hash">
      <textarea
        className="tool-area"
        aria-label="Text to hash"
        autoFocus
        spellCheck={false}
        placeholder="Text to hash (as UTF-8)"
        value={text}
        onChange={(e) => onChange(e.target.value)}
      />
      {hashAlgorithms.map((a, i) => (
        <KeyValueRow key={a} label={a} value={ready ? ready[i] : "…"} copy={ready !== null} testId={`hash-${a}`} />
      ))}
      <p>SHA-1 is for checksums and legacy systems only; don't rely on it for security.</p>
    </div>
  );
}

function TimePanel({ text, onChange }: { text: string; onChange: (t: string) => void }) {
  const [now, read] = useMemo(() => [Date.now(), readTimestamp(text)] as const, [text]);
  return (
    <div className="timestamp">
      <div className="tool-row">
        <TextInput
          aria-label="Timestamp or date"
          autoFocus
          placeholder="1700000000, 1700000000000 or 2024-01-31T12:00:00Z"
          value={text}
          onChange={(e) => onChange(e.target.value)}
        />
        <Button onClick={() => onChange(String(Math.floor(Date.now() / 1000)))}>Now</Button>
      </div>
      {"error" in read ? (
        <div className="tool-error" role="alert">
          {read.error}
        </div>
      ) : (
        <>
          <p data-testid="timestamp-read-as">Read as {read.readAs}</p>
          <KeyValueRow label="Unix seconds" value={String(read.unixSeconds)} copy />
          <KeyValueRow label="Unix milliseconds" value={String(read.unixMilliseconds)} copy />
          <KeyValueRow label="ISO 8601 (UTC)" value={read.iso} copy />
          <KeyValueRow label="Local time" value={new Date(read.ms).toLocaleString(undefined, { dateStyle: "full", timeStyle: "long" })} copy />
          <KeyValueRow label="Relative" value={relativeTime(read.ms, now)} />
        </>
      )}
    </div>
  );
}
