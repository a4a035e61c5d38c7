// Editors of the DNS, MCP and relay servers.
import { ChevronDown, ChevronRight, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type * as wire from "../../wire/generated";
import type { RunningServer } from "../../wire/generated";
import type { DraftOf, ServerDraft } from "../../lib/servers";
import { dnsCommands, dnsNameProblem, dnsTypes, dnsValueProblem, relayTargetProblem, stdioCommand } from "../../lib/servers";
import { workspaceStore } from "../../state/workspace";
import { Button, Checkbox, IconButton, Switch, TextInput } from "../controls";
import { useSlice } from "../hooks";
import type { DraftChange } from "./HttpMockEditor";
import { Code, Copyable, FormSection, GrowingTextarea, NumberField, withKey } from "./form";

type DnsRecord = DraftOf<wire.DnsRecord>;
type McpToolMock = DraftOf<wire.McpToolMock>;
type McpResourceMock = DraftOf<wire.McpResourceMock>;
type McpPromptMock = DraftOf<wire.McpPromptMock>;

interface EditorProps {
  draft: ServerDraft;
  change: DraftChange;
  running?: RunningServer;
}

const valuePlaceholders: Record<string, string> = {
  A: "127.0.0.1",
  AAAA: "::1",
  TXT: "v=spf1 -all",
  MX: "10 mail.tavrel.test",
  SRV: "10 5 5060 sip.tavrel.test",
  CAA: "0 issue letsencrypt.org",
};

const forwarding = [
  { id: "none", label: "Answer NXDOMAIN (no forwarding)", hint: "Names without a record get “no such name”." },
  { id: "system", label: "This computer's resolver", hint: "Addresses (A, AAAA) come from this computer's DNS settings; other types are not available." },
  { id: "server", label: "Another server…", hint: "Questions without a record are forwarded, e.g. to 9.9.9.9 or 192.168.1.1:53." },
];

export function forwardingChoice(upstream: string | undefined, pickedServer: boolean): "none" | "system" | "server" {
  const u = (upstream ?? "").trim();
  if (u.toLowerCase() === "system") return "system";
  if (u !== "" || pickedServer) return "server";
  return "none";
}

export function DnsMockEditor({ draft, change, running }: EditorProps) {
  const part = draft.dns ?? {};
  const records = part.records ?? [];
  const set = (key: string, value: unknown) => change((d) => ({ ...d, dns: withKey(d.dns ?? {}, key, value) }));
  const setRecord = (i: number, f: (r: DnsRecord) => DnsRecord) =>
    set(
      "records",
      records.map((r, k) => (k === i ? f(r) : r)),
    );
  const [pickedServer, setPickedServer] = useState(false);
  const [focusUpstream, setFocusUpstream] = useState(false);
  const upstreamRef = useRef<HTMLInputElement>(null);
  const choice = forwardingChoice(part.upstream, pickedServer);
  useEffect(() => {
    if (focusUpstream && choice === "server") {
      upstreamRef.current?.focus();
      setFocusUpstream(false);
    }
  }, [focusUpstream, choice]);
  const pick = (id: string) => {
    if (id === "none") {
      setPickedServer(false);
      set("upstream", "");
    } else if (id === "system") {
      setPickedServer(false);
      set("upstream", "system");
    } else {
      if (choice !== "server") set("upstream", "");
      setPickedServer(true);
      if (!(part.upstream ?? "").trim() || choice !== "server") setFocusUpstream(true);
    }
  };
  const commands = running ? dnsCommands(running.url, records) : null;
  return (
    <div className="kind-editor">
      <FormSection title="Records">
        {records.length > 0 && (
          <table className="rules-table" aria-label="DNS records">
            <thead>
              <tr>
                <th />
                <th>Name</th>
                <th>Type</th>
                <th>Value</th>
                <th>TTL s</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {records.map((r, i) => {
                const type = r.type ?? "A";
                const nameProblem = dnsNameProblem(r.name ?? "");
                const valueProblem = dnsValueProblem(type, r.value ?? "");
                return (
                  <tr key={i} className={r.enabled === false ? "dimmed" : ""}>
                    <td>
                      <Checkbox
                        title="Use this record"
                        checked={r.enabled !== false}
                        onChange={(on) => setRecord(i, (x) => (on ? withKey(x, "enabled", undefined) : { ...x, enabled: false }))}
                      />
                    </td>
                    <td>
                      <TextInput
                        aria-label="Name"
                        placeholder={type === "PTR" ? "127.0.0.1" : "app.tavrel.test"}
                        invalid={!!nameProblem}
                        title={nameProblem ?? undefined}
                        value={r.name ?? ""}
                        onChange={(e) => setRecord(i, (x) => ({ ...x, name: e.target.value }))}
                      />
                    </td>
                    <td>
                      <select aria-label="Type" value={type} onChange={(e) => setRecord(i, (x) => ({ ...x, type: e.target.value }))}>
                        {!dnsTypes.includes(type) && <option value={type}>{type || "?"}</option>}
                        {dnsTypes.map((t) => (
                          <option key={t} value={t}>
                            {t}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td>
                      <TextInput
                        aria-label="Value"
                        placeholder={valuePlaceholders[type] ?? "host.tavrel.test"}
                        invalid={!!valueProblem}
                        title={valueProblem ?? undefined}
                        value={r.value ?? ""}
                        onChange={(e) => setRecord(i, (x) => ({ ...x, value: e.target.value }))}
                      />
                    </td>
                    <td>
                      <NumberField
                        label="TTL in seconds"
                        max={2147483647}
                        value={r.ttl ?? 60}
                        fallback={0}
                        onChange={(n) => setRecord(i, (x) => ({ ...x, ttl: n ?? 0 }))}
                      />
                    </td>
                    <td>
                      <IconButton
                        label="Remove record"
                        onClick={() =>
                          set(
                            "records",
                            records.filter((_, k) => k !== i),
                          )
                        }
                      >
                        <X size={13} />
                      </IconButton>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        <div className="row-gap">
          <Button size="sm" onClick={() => set("records", [...records, { name: "", type: "A", value: "", ttl: 60 }])}>
            Add record
          </Button>
          <span className="faint small">
            Names match in any case; <Code>*.tavrel.test</Code> covers every name below it. CNAMEs are followed within these records.
          </span>
        </div>
      </FormSection>
      <FormSection title="Other names">
        <div className="field">
          <span className="field-label">Names without a record</span>
          <div className="row-gap">
            <select aria-label="Names without a record" value={choice} onChange={(e) => pick(e.target.value)}>
              {forwarding.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
            {choice === "server" && (
              <input
                className="text-input"
                spellCheck={false}
                ref={upstreamRef}
                aria-label="Upstream DNS server"
                placeholder="9.9.9.9 or [2620:fe::fe]:53"
                value={part.upstream ?? ""}
                onChange={(e) => set("upstream", e.target.value)}
              />
            )}
          </div>
          <span className="field-hint">{forwarding.find((f) => f.id === choice)?.hint}</span>
        </div>
      </FormSection>
      <FormSection title="Try it">
        {commands ? (
          <>
            <div className="field">
              <span className="field-label">macOS / Linux</span>
              <Copyable text={commands.unix} label="Copy macOS / Linux command" tooltip="Copy command" />
            </div>
            <div className="field">
              <span className="field-label">Windows</span>
              <Copyable text={commands.windows} label="Copy Windows command" tooltip="Copy command" />
            </div>
            <p className="faint small">
              Answers show on the right. Add <Code>+tcp</Code> to dig to ask over TCP.
            </p>
          </>
        ) : (
          <p className="faint small">Start the server to get commands that query it.</p>
        )}
      </FormSection>
    </div>
  );
}

function Card({
  on,
  word,
  onToggle,
  onRemove,
  children,
}: {
  on: boolean;
  word: string;
  onToggle: (on: boolean) => void;
  onRemove: () => void;
  children: React.ReactNode;
}) {
  return (
    <div className={`mcp-card ${on ? "" : "dimmed"}`}>
      <div className="row-gap">
        <Checkbox title={`Offer this ${word}`} checked={on} onChange={onToggle} />
        <span className="spacer" />
        <IconButton label={`Remove ${word}`} onClick={onRemove}>
          <X size={13} />
        </IconButton>
      </div>
      {children}
    </div>
  );
}

const enabledPatch = <T extends { enabled?: boolean }>(x: T, on: boolean): T => (on ? withKey(x, "enabled", undefined) : { ...x, enabled: false });

function ToolCard({ tool, set, remove }: { tool: McpToolMock; set: (f: (t: McpToolMock) => McpToolMock) => void; remove: () => void }) {
  const [outputOpen, setOutputOpen] = useState(!!tool.outputSchema);
  return (
    <Card on={tool.enabled !== false} word="tool" onToggle={(on) => set((t) => enabledPatch(t, on))} onRemove={remove}>
      <div className="form-grid">
        <TextInput aria-label="Tool name" placeholder="get_weather" value={tool.name ?? ""} onChange={(e) => set((t) => ({ ...t, name: e.target.value }))} />
        <TextInput
          aria-label="Description"
          placeholder="What it does and when to use it"
          value={tool.description ?? ""}
          onChange={(e) => set((t) => ({ ...t, description: e.target.value }))}
        />
      </div>
      <label className="field">
        <span className="field-label">Input schema (JSON Schema)</span>
        <GrowingTextarea
          aria-label="Input schema"
          wrap="off"
          minRows={3}
          maxRows={12}
          value={tool.inputSchema ?? ""}
          onChange={(e) => set((t) => ({ ...t, inputSchema: e.target.value }))}
        />
        <span className="field-hint">Missing required arguments answer as a failed call.</span>
      </label>
      <label className="field">
        <span className="field-label">Result</span>
        <GrowingTextarea
          aria-label="Result"
          minRows={3}
          maxRows={12}
          placeholder={'{"city": "{{args.city}}", "forecast": "sunny"}'}
          value={tool.result ?? ""}
          onChange={(e) => set((t) => ({ ...t, result: e.target.value }))}
        />
        <span className="field-hint">
          {tool.outputSchema ? "JSON matching the output schema (also sent as structuredContent)." : "Text; JSON text is fine."}
        </span>
      </label>
      <div className="row-gap">
        <label className="check-row">
          <input
            type="checkbox"
            aria-label="Answer as a failed call"
            checked={tool.isError === true}
            onChange={(e) => set((t) => withKey(t, "isError", e.target.checked ? true : undefined))}
          />
          answer as a failed call (isError)
        </label>
        <span>after</span>
        <NumberField label="Delay in milliseconds" value={tool.delayMs ?? 0} onChange={(n) => set((t) => withKey(t, "delayMs", n ? n : undefined))} />
        <span>ms</span>
      </div>
      <TextInput
        aria-label="Title"
        placeholder="Title (optional)"
        value={tool.title ?? ""}
        onChange={(e) => set((t) => withKey(t, "title", e.target.value || undefined))}
      />
      <button type="button" className="disclosure" aria-expanded={outputOpen} onClick={() => setOutputOpen(!outputOpen)}>
        {outputOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />} Output schema (structured results)
      </button>
      {outputOpen && (
        <GrowingTextarea
          aria-label="Output schema"
          minRows={3}
          maxRows={12}
          placeholder={'{\n  "type": "object",\n  "properties": { "forecast": { "type": "string" } }\n}'}
          value={tool.outputSchema ?? ""}
          onChange={(e) => set((t) => withKey(t, "outputSchema", e.target.value || undefined))}
        />
      )}
    </Card>
  );
}

function ResourceCard({ resource, set, remove }: { resource: McpResourceMock; set: (f: (r: McpResourceMock) => McpResourceMock) => void; remove: () => void }) {
  return (
    <Card on={resource.enabled !== false} word="resource" onToggle={(on) => set((r) => enabledPatch(r, on))} onRemove={remove}>
      <div className="form-grid">
        <TextInput
          aria-label="URI"
          placeholder="docs://readme or users://{id}"
          value={resource.uri ?? ""}
          onChange={(e) => set((r) => ({ ...r, uri: e.target.value }))}
        />
        <TextInput aria-label="Resource name" placeholder="Name" value={resource.name ?? ""} onChange={(e) => set((r) => ({ ...r, name: e.target.value }))} />
        <TextInput
          aria-label="MIME type"
          placeholder="text/plain"
          value={resource.mimeType ?? ""}
          onChange={(e) => set((r) => withKey(r, "mimeType", e.target.value || undefined))}
        />
        <TextInput
          aria-label="Resource description"
          placeholder="Description (optional)"
          value={resource.description ?? ""}
          onChange={(e) => set((r) => withKey(r, "description", e.target.value || undefined))}
        />
      </div>
      <GrowingTextarea
        aria-label="Text"
        minRows={2}
        maxRows={12}
        placeholder="The content"
        value={resource.text ?? ""}
        onChange={(e) => set((r) => ({ ...r, text: e.target.value }))}
      />
    </Card>
  );
}

function PromptCard({ prompt, set, remove }: { prompt: McpPromptMock; set: (f: (p: McpPromptMock) => McpPromptMock) => void; remove: () => void }) {
  const args = prompt.arguments ?? [];
  const messages = prompt.messages ?? [];
  return (
    <Card on={prompt.enabled !== false} word="prompt" onToggle={(on) => set((p) => enabledPatch(p, on))} onRemove={remove}>
      <div className="form-grid">
        <TextInput
          aria-label="Prompt name"
          placeholder="code_review"
          value={prompt.name ?? ""}
          onChange={(e) => set((p) => ({ ...p, name: e.target.value }))}
        />
        <TextInput
          aria-label="Prompt description"
          placeholder="Description"
          value={prompt.description ?? ""}
          onChange={(e) => set((p) => withKey(p, "description", e.target.value || undefined))}
        />
      </div>
      <h4 className="small-heading">Arguments</h4>
      {args.map((a, i) => (
        <div key={i} className="row-gap">
          <TextInput
            aria-label="Argument name"
            placeholder="name"
            value={a.name ?? ""}
            onChange={(e) => set((p) => ({ ...p, arguments: args.map((x, k) => (k === i ? { ...x, name: e.target.value } : x)) }))}
          />
          <TextInput
            aria-label="Argument description"
            placeholder="Description"
            value={a.description ?? ""}
            onChange={(e) => set((p) => ({ ...p, arguments: args.map((x, k) => (k === i ? withKey(x, "description", e.target.value || undefined) : x)) }))}
          />
          <label className="check-row">
            <input
              type="checkbox"
              aria-label="Required"
              checked={a.required === true}
              onChange={(e) =>
                set((p) => ({ ...p, arguments: args.map((x, k) => (k === i ? withKey(x, "required", e.target.checked ? true : undefined) : x)) }))
              }
            />
            required
          </label>
          <IconButton label="Remove argument" onClick={() => set((p) => ({ ...p, arguments: args.filter((_, k) => k !== i) }))}>
            <X size={13} />
          </IconButton>
        </div>
      ))}
      <Button size="sm" variant="ghost" onClick={() => set((p) => ({ ...p, arguments: [...args, { name: "" }] }))}>
        Add argument
      </Button>
      <h4 className="small-heading">Messages</h4>
      {messages.map((m, i) => (
        <div key={i} className="row-gap">
          <select
            aria-label="Role"
            value={m.role || "user"}
            onChange={(e) => set((p) => ({ ...p, messages: messages.map((x, k) => (k === i ? { ...x, role: e.target.value } : x)) }))}
          >
            <option value="user">user</option>
            <option value="assistant">assistant</option>
          </select>
          <GrowingTextarea
            aria-label="Message"
            minRows={2}
            maxRows={8}
            placeholder="Review this code: {{args.code}}"
            value={m.text ?? ""}
            onChange={(e) => set((p) => ({ ...p, messages: messages.map((x, k) => (k === i ? { ...x, text: e.target.value } : x)) }))}
          />
          <IconButton label="Remove message" onClick={() => set((p) => ({ ...p, messages: messages.filter((_, k) => k !== i) }))}>
            <X size={13} />
          </IconButton>
        </div>
      ))}
      <Button size="sm" variant="ghost" onClick={() => set((p) => ({ ...p, messages: [...messages, { role: "user", text: "" }] }))}>
        Add message
      </Button>
    </Card>
  );
}

const newTool = (): McpToolMock => ({ name: "", description: "", result: "", inputSchema: '{\n  "type": "object",\n  "properties": {}\n}' });

export function McpMockEditor({ draft, change, running }: EditorProps) {
  const part = draft.mcp ?? {};
  const workspace = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  const set = (key: string, value: unknown) => change((d) => ({ ...d, mcp: withKey(d.mcp ?? {}, key, value) }));
  const tools = part.tools ?? [];
  const resources = part.resources ?? [];
  const prompts = part.prompts ?? [];
  // The core's address of a running MCP server already ends in its endpoint path.
  const address = running?.url ?? null;
  return (
    <div className="kind-editor">
      <FormSection
        title="Tools"
        right={
          <Button size="sm" onClick={() => set("tools", [...tools, newTool()])}>
            Add tool
          </Button>
        }
      >
        <p className="faint small">
          What AI apps can call. The description and input schema are what a model reads to decide when and how to call a tool. Results can use{" "}
          <Code>{"{{args.name}}"}</Code>, <Code>{"{{args}}"}</Code> (all arguments as JSON), dynamic and environment variables.
        </p>
        {tools.map((t, i) => (
          <ToolCard
            key={i}
            tool={t}
            set={(f) =>
              set(
                "tools",
                tools.map((x, k) => (k === i ? f(x) : x)),
              )
            }
            remove={() =>
              set(
                "tools",
                tools.filter((_, k) => k !== i),
              )
            }
          />
        ))}
      </FormSection>
      <FormSection
        title="Resources"
        right={
          <Button size="sm" onClick={() => set("resources", [...resources, { uri: "", name: "", text: "" }])}>
            Add resource
          </Button>
        }
      >
        <p className="faint small">
          Documents clients can read. A URI with <Code>{"{parts}"}</Code> is a template (<Code>{"users://{id}"}</Code>) whose text can use{" "}
          <Code>{"{{params.id}}"}</Code>.
        </p>
        {resources.map((r, i) => (
          <ResourceCard
            key={i}
            resource={r}
            set={(f) =>
              set(
                "resources",
                resources.map((x, k) => (k === i ? f(x) : x)),
              )
            }
            remove={() =>
              set(
                "resources",
                resources.filter((_, k) => k !== i),
              )
            }
          />
        ))}
      </FormSection>
      <FormSection
        title="Prompts"
        right={
          <Button size="sm" onClick={() => set("prompts", [...prompts, { name: "", messages: [{ role: "user", text: "" }] }])}>
            Add prompt
          </Button>
        }
      >
        <p className="faint small">
          Message templates users pick in AI apps. Their text can use <Code>{"{{args.name}}"}</Code>.
        </p>
        {prompts.map((p, i) => (
          <PromptCard
            key={i}
            prompt={p}
            set={(f) =>
              set(
                "prompts",
                prompts.map((x, k) => (k === i ? f(x) : x)),
              )
            }
            remove={() =>
              set(
                "prompts",
                prompts.filter((_, k) => k !== i),
              )
            }
          />
        ))}
      </FormSection>
      <FormSection title="Introduction">
        <div className="form-grid">
          <label className="field">
            <span className="field-label">Name clients see</span>
            <TextInput
              aria-label="Server name"
              placeholder={draft.name ?? ""}
              value={part.serverName ?? ""}
              onChange={(e) => set("serverName", e.target.value || undefined)}
            />
            <span className="field-hint">Empty: the server's name.</span>
          </label>
          <label className="field">
            <span className="field-label">Version</span>
            <TextInput placeholder="1.0.0" value={part.version ?? ""} onChange={(e) => set("version", e.target.value || undefined)} />
          </label>
        </div>
        <label className="field">
          <span className="field-label">Instructions</span>
          <GrowingTextarea minRows={2} maxRows={10} value={part.instructions ?? ""} onChange={(e) => set("instructions", e.target.value || undefined)} />
          <span className="field-hint">Sent when a client connects: how to use this server (AI apps pass it to the model).</span>
        </label>
      </FormSection>
      <FormSection title="Clients">
        <label className="field">
          <span className="field-label">Endpoint path</span>
          <TextInput
            placeholder="/mcp"
            value={part.path ?? "/mcp"}
            onChange={(e) => set("path", e.target.value && e.target.value !== "/mcp" ? e.target.value : undefined)}
          />
          <span className="field-hint">Streamable HTTP. Clients of the older HTTP+SSE transport use /sse.</span>
        </label>
        <Switch label="Allow browser-based clients (CORS)" checked={part.cors === true} onChange={(on) => set("cors", on ? true : undefined)} />
        <p className="small">
          Connect an AI app or MCP client to {address ? <Copyable text={address} /> : "its address once it runs"}, or let it start the server as a program over
          stdio:
        </p>
        <Copyable text={stdioCommand(workspace, draft.name ?? "")} />
        <p className="faint small">
          Every request and answer shows in the traffic panel. Changes reach running servers at once, and connected clients are told.
        </p>
      </FormSection>
    </div>
  );
}

const relayFaults = [
  { key: "delayMs", label: "Delay per chunk (ms)", hint: "Each chunk of data waits this long, both ways." },
  { key: "bytesPerSecond", label: "Bandwidth (bytes/s)", hint: "Most bytes a second in each direction." },
  { key: "dropAfterMs", label: "Drop after (ms)", hint: "Closes both connections this long after the target connected." },
  { key: "dropAfterBytes", label: "Drop after (bytes)", hint: "Closes both connections once this many bytes went through." },
] as const;

export function RelayEditor({ draft, change, running }: EditorProps) {
  const part = draft.proxy ?? { target: "" };
  const set = (key: string, value: unknown) => change((d) => ({ ...d, proxy: withKey(d.proxy ?? { target: "" }, key, value) }));
  const problem = relayTargetProblem(part.target ?? "");
  const active = relayFaults.filter((f) => (part[f.key] ?? 0) > 0).length;
  const [faultsOpen, setFaultsOpen] = useState(active > 0);
  return (
    <div className="kind-editor">
      <FormSection title="Target">
        <label className="field">
          <span className="field-label">Target server</span>
          <TextInput
            aria-label="Target server"
            placeholder="127.0.0.1:5432"
            invalid={!!problem}
            value={part.target ?? ""}
            onChange={(e) => set("target", e.target.value)}
          />
          <span className={`field-hint ${problem ? "tone-danger" : ""}`}>
            {problem ?? "Each client connection is relayed to this host:port. Changes apply to new connections."}
          </span>
        </label>
        <Switch label="Connect to the target with TLS" checked={part.upstreamTls === true} onChange={(on) => set("upstreamTls", on ? true : undefined)} />
        <p className="faint small">
          Clients still talk plain TCP to the relay, so you see the decrypted traffic. The certificate is checked unless “Verify TLS certificates” is off in
          Settings.
        </p>
      </FormSection>
      <section className="form-section">
        <button type="button" className="disclosure" aria-expanded={faultsOpen} onClick={() => setFaultsOpen(!faultsOpen)}>
          {faultsOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />} Faults <span className="strip-badge">{active}</span>
        </button>
        {faultsOpen && (
          <>
            <p className="faint small">Test how a client copes with a slow or unreliable network. 0 turns a fault off; changes apply to new connections.</p>
            <div className="form-grid">
              {relayFaults.map((f) => (
                <label key={f.key} className="field">
                  <span className="field-label">{f.label}</span>
                  <NumberField label={f.label} value={part[f.key] ?? 0} onChange={(n) => set(f.key, n ? n : undefined)} />
                  <span className="field-hint">{f.hint}</span>
                </label>
              ))}
            </div>
          </>
        )}
      </section>
      <FormSection title="How to use">
        {running ? (
          <>
            <p className="faint small">Point your client at this address instead of the target; traffic in both directions shows on the right.</p>
            <Copyable text={running.url.replace(/^[a-z]+:\/\//i, "")} label="Copy relay address" tooltip="Copy address" />
          </>
        ) : (
          <p className="faint small">
            Start the relay, then point your client at its address instead of the target. Traffic in both directions shows on the right.
          </p>
        )}
      </FormSection>
    </div>
  );
}
