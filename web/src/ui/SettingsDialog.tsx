import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { apiClient } from "../bridge/api";
import { errorText, toRpcError } from "../bridge/rpc";
import { isDesktop } from "../bridge/shell";
import { mergeSettings, readWholeNumber } from "../lib/settingsEdit";
import { closeModal, layoutStore, setLayout } from "../state/layout";
import {
  applyFonts,
  fontInstalled,
  offeredCodeFonts,
  offeredUiFonts,
  saveSettings,
  setZoom,
  settingsStore,
  stepZoom,
  zoomLevels,
  type Settings,
} from "../state/settings";
import { notify } from "../state/toasts";
import { workspaceStore } from "../state/workspace";
import { Button, ModalDialog, Spinner, Switch, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { AgentSetup } from "./AgentsPane";
import { needsManualInstall, releasePageUrl, updateStatusText } from "../lib/updates";
import { checkForUpdate, downloadUpdate, restartToUpdate, updateStore } from "../state/updates";
import { modifierLabel, openExternal, pickFile } from "./platform";

const sections = [
  ["general", "General"],
  ["requests", "Requests"],
  ["proxy", "Proxy"],
  ["certificates", "Certificates"],
  ["data", "Data & privacy"],
  ["updates", "Updates"],
  ["agents", "AI agents"],
] as const;
type SectionId = (typeof sections)[number][0];

const codeSizes = [10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24];

function Row({ label, hint, htmlFor, children }: { label: string; hint?: ReactNode; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <label className="settings-label" htmlFor={htmlFor}>
        {label}
      </label>
      <div className="settings-control">
        {children}
        {hint && <div className="field-hint">{hint}</div>}
      </div>
    </div>
  );
}

function Choice<T extends string>({ id, value, options, onChange }: { id: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <select id={id} value={value} onChange={(e) => onChange(e.target.value as T)}>
      {options.map(([v, label]) => (
        <option key={v} value={v}>
          {label}
        </option>
      ))}
    </select>
  );
}

// A whole-number field: typed values are read as they come; a minimum other
// than 0 is enforced when the field loses focus. While the field has the focus it shows the text
// as typed (so "12." can go on to "12.9"), and the number read from it once it is left.
function NumberField({
  id,
  value,
  max,
  min = 0,
  unit,
  onChange,
}: {
  id: string;
  value: number;
  max?: number;
  min?: number;
  unit?: string;
  onChange: (n: number) => void;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <span className="number-field">
      <TextInput
        id={id}
        inputMode="numeric"
        value={typed ?? String(value)}
        onChange={(e) => {
          setTyped(e.target.value);
          onChange(readWholeNumber(e.target.value, max));
        }}
        onBlur={() => {
          setTyped(null);
          if (value < min) onChange(min);
        }}
      />
      {unit && <span className="faint">{unit}</span>}
    </span>
  );
}

// The zoom: one level out or in (disabled at the ends), a choice of the levels (a zoom that is
// not one of them is offered in its place) and a reset while it is not 100 %.
export function ZoomControl({ zoom }: { zoom: number }) {
  const levels = [...new Set([...zoomLevels, zoom])].sort((a, b) => a - b);
  return (
    <span className="tool-row">
      <Button disabled={zoom <= zoomLevels[0]} onClick={() => stepZoom(-1)}>
        Zoom out
      </Button>
      <select aria-label="Zoom" className="select" value={String(zoom)} onChange={(e) => setZoom(Number(e.target.value))}>
        {levels.map((z) => (
          <option key={z} value={String(z)}>
            {z} %
          </option>
        ))}
      </select>
      <Button disabled={zoom >= zoomLevels[zoomLevels.length - 1]} onClick={() => stepZoom(1)}>
        Zoom in
      </Button>
      {zoom !== 100 && <Button onClick={() => stepZoom(0)}>Reset</Button>}
    </span>
  );
}

// A font typed freely, with the installed ones of the offered fonts as suggestions and a warning
// when the chosen one is not installed.
export function FontField({
  id,
  placeholder,
  offered,
  value,
  onChange,
}: {
  id: string;
  placeholder: string;
  offered: string[];
  value: string;
  onChange: (v: string) => void;
}) {
  const installed = useMemo(() => offered.filter((f) => fontInstalled(f)), [offered]);
  const missing = useMemo(() => !fontInstalled(value), [value]);
  return (
    <span className="font-field">
      <span className="tool-row">
        <TextInput id={id} list={`${id}-fonts`} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
        {value !== "" && <Button onClick={() => onChange("")}>Default</Button>}
      </span>
      <datalist id={`${id}-fonts`}>
        {installed.map((f) => (
          <option key={f} value={f} />
        ))}
      </datalist>
      {missing && <span className="tone-warning-text small">Not installed on this computer: the default font is used.</span>}
    </span>
  );
}

function FileField({ id, value, placeholder, onChange }: { id: string; value: string; placeholder: string; onChange: (v: string) => void }) {
  return (
    <span className="file-field">
      <TextInput id={id} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      <Button
        onClick={() =>
          void pickFile("Choose PEM file", ["pem", "crt", "cer", "key"]).then((path) => {
            if (path) onChange(path);
          })
        }
      >
        Browse…
      </Button>
      {value !== "" && <Button onClick={() => onChange("")}>Clear</Button>}
    </span>
  );
}

// The manual proxy address, shown as the user wrote it (a user:password@ part included).
export function ProxyUrlField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return <TextInput id="settings-proxy-url" value={value} placeholder="http://proxy.example.com:8080" onChange={(e) => onChange(e.target.value)} />;
}

export function SettingsDialog() {
  const stored = useSlice(settingsStore, (s) => s.settings);
  const appInfo = useSlice(workspaceStore, (s) => s.appInfo);
  const responseLayout = useSlice(layoutStore, (s) => s.layout);
  const [section, setSection] = useState<SectionId>("general");
  const [working, setWorking] = useState<Settings | null>(stored);
  const base = useRef<Settings | null>(stored);
  const [saving, setSaving] = useState(false);

  // An outside change (another window, a zoom save) merges into the working copy.
  useEffect(() => {
    if (!stored || stored === base.current) return;
    setWorking((w) => (w && base.current ? mergeSettings(base.current, w, stored) : stored));
    base.current = stored;
  }, [stored]);
  // The appearance previews at once; closing puts the stored one back.
  const appearance = working?.appearance;
  useEffect(() => {
    if (appearance) applyFonts(appearance);
  }, [appearance]);
  useEffect(() => () => applyFonts(settingsStore.getState().settings?.appearance ?? {}), []);

  if (!working || !stored) return null;
  const dirty = JSON.stringify(working) !== JSON.stringify(stored);
  const set = (patch: Partial<Settings>) => setWorking({ ...working, ...patch });
  const setRequest = (patch: Partial<Settings["request"]>) => set({ request: { ...working.request, ...patch } });
  const setAppearance = (patch: Partial<Settings["appearance"]>) => set({ appearance: { ...working.appearance, ...patch } });
  const setTls = (patch: Partial<Settings["tls"]>) => set({ tls: { ...working.tls, ...patch } });
  const setAgents = (patch: Partial<Settings["agents"]>) => set({ agents: { ...working.agents, ...patch } });
  const mod = modifierLabel();

  const save = async () => {
    setSaving(true);
    try {
      const stored = settingsStore.getState().settings;
      await saveSettings(working);
      if (isDesktop && working.updates.mode !== "off" && working.updates.mode !== stored?.updates.mode) void checkForUpdate().catch(() => {});
      notify("success", "Settings saved");
      closeModal();
    } catch (error) {
      notify("error", "Could not save settings", errorText(error));
    } finally {
      setSaving(false);
    }
  };

  const body: Record<SectionId, () => ReactNode> = {
    general: () => (
      <>
        <Row label="Theme" htmlFor="settings-theme">
          <Choice
            id="settings-theme"
            value={working.theme}
            options={[
              ["system", "Match system"],
              ["dark", "Dark"],
              ["light", "Light"],
            ]}
            onChange={(theme) => set({ theme })}
          />
        </Row>
        <Row label="Response position" htmlFor="settings-layout" hint="Applies immediately.">
          <Choice
            id="settings-layout"
            value={responseLayout}
            options={[
              ["side", "Beside the request"],
              ["stacked", "Below the request"],
            ]}
            onChange={(layout) => setLayout({ layout })}
          />
        </Row>
        <Row label="Zoom" hint={`Makes everything bigger or smaller. ${mod}+ zooms in, ${mod}− out, ${mod}0 resets.`}>
          <ZoomControl zoom={stored.appearance.zoom} />
        </Row>
        <Row label="Interface font" htmlFor="settings-ui-font" hint="Menus, lists, forms and tabs.">
          <FontField
            id="settings-ui-font"
            placeholder="System font"
            offered={offeredUiFonts}
            value={working.appearance.uiFont}
            onChange={(uiFont) => setAppearance({ uiFont })}
          />
        </Row>
        <Row label="Code font" htmlFor="settings-code-font" hint="Editors, response bodies, headers and other code.">
          <FontField
            id="settings-code-font"
            placeholder="System monospace"
            offered={offeredCodeFonts}
            value={working.appearance.codeFont}
            onChange={(codeFont) => setAppearance({ codeFont })}
          />
        </Row>
        <Row label="Code text size" htmlFor="settings-code-size" hint="In editors and response bodies, on top of the zoom.">
          <Choice
            id="settings-code-size"
            value={String(working.appearance.codeFontSize)}
            options={[...new Set([...codeSizes, working.appearance.codeFontSize])].sort((a, b) => a - b).map((n) => [String(n), `${n} px`])}
            onChange={(v) => setAppearance({ codeFontSize: Number(v) })}
          />
        </Row>
        <Row label="Ligatures" hint="Draw => != >= as single symbols, with code fonts that have them (Fira Code, JetBrains Mono, Cascadia Code).">
          <Switch checked={working.appearance.ligatures} onChange={(ligatures) => setAppearance({ ligatures })} label="Ligatures" />
        </Row>
      </>
    ),
    requests: () => (
      <>
        <Row label="Request timeout" htmlFor="settings-timeout" hint="For the whole request. 0 = no limit.">
          <NumberField id="settings-timeout" value={working.request.timeoutMs} unit="ms" onChange={(timeoutMs) => setRequest({ timeoutMs })} />
        </Row>
        <Row label="Connect timeout" htmlFor="settings-connect-timeout" hint="DNS + TCP + TLS.">
          <NumberField
            id="settings-connect-timeout"
            value={working.request.connectTimeoutMs}
            min={100}
            unit="ms"
            onChange={(connectTimeoutMs) => setRequest({ connectTimeoutMs })}
          />
        </Row>
        <Row label="Follow redirects">
          <Switch checked={working.request.followRedirects} onChange={(followRedirects) => setRequest({ followRedirects })} label="Follow redirects" />
        </Row>
        <Row label="Max redirects" htmlFor="settings-max-redirects">
          <NumberField id="settings-max-redirects" value={working.request.maxRedirects} onChange={(maxRedirects) => setRequest({ maxRedirects })} />
        </Row>
        <Row label="Verify TLS certificates" hint="Turn off only for testing against servers you trust.">
          <Switch checked={working.request.verifyTls} onChange={(verifyTls) => setRequest({ verifyTls })} label="Verify TLS certificates" />
        </Row>
        <Row
          label="HTTP version"
          htmlFor="settings-http-version"
          hint={working.request.httpVersion === "http3" ? "HTTP/3 runs over QUIC (UDP): https only and never through a proxy." : undefined}
        >
          <Choice
            id="settings-http-version"
            value={working.request.httpVersion}
            options={[
              ["auto", "Auto (HTTP/2 when offered)"],
              ["http1", "HTTP/1.1 only"],
              ["http2", "HTTP/2 only"],
              ["http3", "HTTP/3 (QUIC)"],
            ]}
            onChange={(httpVersion) => setRequest({ httpVersion })}
          />
        </Row>
        <Row label="Decompress responses" hint="gzip, deflate, br and zstd.">
          <Switch checked={working.request.decompress} onChange={(decompress) => setRequest({ decompress })} label="Decompress responses" />
        </Row>
        <Row label="Default headers" hint="Send User-Agent, Accept and Accept-Encoding when not set.">
          <Switch checked={working.request.sendDefaultHeaders} onChange={(sendDefaultHeaders) => setRequest({ sendDefaultHeaders })} label="Default headers" />
        </Row>
        <Row label="Max response size" htmlFor="settings-max-response" hint="Larger responses are cut.">
          <NumberField
            id="settings-max-response"
            value={working.request.maxResponseMb}
            min={1}
            max={2048}
            unit="MB"
            onChange={(maxResponseMb) => setRequest({ maxResponseMb })}
          />
        </Row>
        <Row label="Script time limit" htmlFor="settings-script-limit" hint="For each pre-request or post-response script (100 ms to 60 s).">
          <NumberField
            id="settings-script-limit"
            value={working.scriptTimeoutMs}
            min={100}
            max={60000}
            unit="ms"
            onChange={(scriptTimeoutMs) => set({ scriptTimeoutMs })}
          />
        </Row>
      </>
    ),
    proxy: () => (
      <>
        <Row
          label="Proxy"
          htmlFor="settings-proxy"
          hint="System uses HTTP(S)_PROXY / NO_PROXY, then the OS settings (Windows Internet Options, macOS Network). PAC scripts, SOCKS and NTLM/Kerberos proxy auth are not supported yet."
        >
          <Choice
            id="settings-proxy"
            value={working.proxy.mode}
            options={[
              ["system", "Use system proxy"],
              ["none", "No proxy"],
              ["manual", "Manual"],
            ]}
            onChange={(mode) => set({ proxy: mode === "manual" ? { mode, url: "", bypass: "" } : { mode } })}
          />
        </Row>
        {working.proxy.mode === "manual" && (
          <>
            <Row label="Proxy URL" htmlFor="settings-proxy-url" hint="http://host:port, with optional user:password@ for Basic auth.">
              <ProxyUrlField
                value={working.proxy.url}
                onChange={(url) => set({ proxy: { ...(working.proxy as { mode: "manual"; url: string; bypass: string }), url } })}
              />
            </Row>
            <Row
              label="Bypass"
              htmlFor="settings-proxy-bypass"
              hint="Comma-separated hosts that go direct, e.g. *.example.com, 10.0.0.0/8, <local>. localhost is always direct."
            >
              <TextInput
                id="settings-proxy-bypass"
                placeholder="*.internal, 10.*"
                value={working.proxy.bypass}
                onChange={(e) => set({ proxy: { ...(working.proxy as { mode: "manual"; url: string; bypass: string }), bypass: e.target.value } })}
              />
            </Row>
          </>
        )}
      </>
    ),
    certificates: () => (
      <>
        <Row
          label="Extra CA certificate"
          htmlFor="settings-ca"
          hint="PEM file trusted in addition to the OS trust store (for internal or self-signed CAs). OS-installed corporate CAs are already trusted."
        >
          <FileField id="settings-ca" value={working.tls.caCertPath} placeholder="/path/to/ca.pem" onChange={(caCertPath) => setTls({ caCertPath })} />
        </Row>
        <Row label="Client certificate" htmlFor="settings-client-cert" hint="PEM certificate for mutual TLS.">
          <FileField
            id="settings-client-cert"
            value={working.tls.clientCertPath}
            placeholder="/path/to/client.crt"
            onChange={(clientCertPath) => setTls({ clientCertPath })}
          />
        </Row>
        <Row label="Client key" htmlFor="settings-client-key" hint="PEM private key for the client certificate.">
          <FileField
            id="settings-client-key"
            value={working.tls.clientKeyPath}
            placeholder="/path/to/client.key"
            onChange={(clientKeyPath) => setTls({ clientKeyPath })}
          />
        </Row>
      </>
    ),
    data: () => (
      <>
        <Row label="Cookie jar" hint="Store cookies from responses and send them on later requests (per workspace).">
          <Switch checked={working.cookieJar} onChange={(cookieJar) => set({ cookieJar })} label="Cookie jar" />
        </Row>
        <Row
          label="Files outside the workspace"
          hint="Let requests upload body files from anywhere on this computer. Off: only files inside the workspace folder, so a shared workspace can't send your private files."
        >
          <Switch
            checked={working.filesOutsideWorkspace}
            onChange={(filesOutsideWorkspace) => set({ filesOutsideWorkspace })}
            label="Files outside the workspace"
          />
        </Row>
        <Row label="History size" htmlFor="settings-history" hint="Entries kept per workspace.">
          <NumberField id="settings-history" value={working.historyLimit} min={10} onChange={(historyLimit) => set({ historyLimit })} />
        </Row>
        <Row label="App data folder" hint="Settings, history, cookies, OAuth tokens and secret variable values.">
          <code className="selectable">{appInfo?.dataDir ?? ""}</code>
        </Row>
      </>
    ),
    updates: () => (
      <>
        <Row label="This version" hint={isDesktop ? undefined : "Updates are handled by the desktop app."}>
          <span>
            Tavrel {appInfo?.version}
            {appInfo?.build ? ` · ${appInfo.build}` : ""}
          </span>
          {isDesktop && <UpdatePanel />}
        </Row>
        <Row
          label="Updates"
          htmlFor="settings-updates"
          hint="Automatic: new versions download in the background and install when you restart or quit Tavrel. Nothing restarts without asking."
        >
          <Choice
            id="settings-updates"
            value={working.updates.mode}
            options={[
              ["automatic", "Automatic"],
              ["notify", "Tell me, don't download"],
              ["off", "Off"],
            ]}
            onChange={(mode) => set({ updates: { mode } })}
          />
        </Row>
        <Row label="What is sent" hint="The update check is the only connection Tavrel makes by itself.">
          <WhatIsSent />
        </Row>
      </>
    ),
    agents: () => (
      <>
        <Row
          label="Allow AI agents"
          hint="Claude Code, Codex, Gemini CLI, Cursor and others control Tavrel through tavrel mcp. When off, the first thing an agent does asks you."
        >
          <Switch checked={working.agents.enabled} onChange={(enabled) => setAgents({ enabled })} label="Allow AI agents" />
        </Row>
        <Row
          label="Edits by agents"
          htmlFor="settings-agent-changes"
          hint="Creating and changing requests, folders, environments and load tests. Deleting always asks."
        >
          <Choice
            id="settings-agent-changes"
            value={working.agents.changes}
            options={[
              ["allow", "Allow"],
              ["ask", "Ask me"],
            ]}
            onChange={(changes) => setAgents({ changes })}
          />
        </Row>
        <Row
          label="Requests sent by agents"
          htmlFor="settings-agent-traffic"
          hint="Also collection runs and schema downloads. Outside hosts: not this computer or a private network; asked once per host while the agent is connected. Load tests and servers always ask."
        >
          <Choice
            id="settings-agent-traffic"
            value={working.agents.traffic}
            options={[
              ["askOutside", "Ask for outside hosts"],
              ["ask", "Ask every time"],
              ["allow", "Allow"],
            ]}
            onChange={(traffic) => setAgents({ traffic })}
          />
        </Row>
        <Row label="Follow agents" hint="Open what an agent works on: its requests, their responses, runs and load tests.">
          <Switch checked={working.agents.follow} onChange={(follow) => setAgents({ follow })} label="Follow agents" />
        </Row>
        <Row
          label="Work without the app"
          hint="When Tavrel is closed, agents use it in the background instead of opening it. Nothing can be approved then, so actions that would ask are refused."
        >
          <Switch checked={working.agents.headless} onChange={(headless) => setAgents({ headless })} label="Work without the app" />
        </Row>
        <Row label="Command-line tool" hint="tavrel runs collections and load tests in a terminal or CI; agents start tavrel mcp.">
          <CommandLineTool />
        </Row>
        <Row label="Connect an agent" hint="Run the command for your agent once (or add the JSON to its MCP settings).">
          <AgentSetup compact={false} />
        </Row>
      </>
    ),
  };

  return (
    <ModalDialog
      open
      onClose={closeModal}
      title="Settings"
      width={860}
      dirty={dirty}
      footer={
        <div className="settings-footer">
          <span className="faint">
            Tavrel {appInfo?.version}
            {appInfo?.build ? ` · ${appInfo.build}` : ""}
          </span>
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" disabled={!dirty} loading={saving} onClick={() => void save()}>
            Save
          </Button>
        </div>
      }
    >
      <div className="settings-body">
        <nav className="settings-nav">
          {sections.map(([id, label]) => (
            <button
              key={id}
              type="button"
              className={`settings-nav-item ${id === section ? "on" : ""}`}
              aria-current={id === section ? "page" : undefined}
              onClick={() => setSection(id)}
            >
              {label}
            </button>
          ))}
        </nav>
        <div className="settings-section" role="region" aria-label={sections.find(([id]) => id === section)![1]}>
          {body[section]()}
        </div>
      </div>
    </ModalDialog>
  );
}

// The updater's state under "This version", with what can be done about it.
function UpdatePanel() {
  const info = useSlice(updateStore, (s) => s.info);
  const [working, setWorking] = useState(false);
  if (!info) return null;
  const state = info.status.state;
  const busy = state === "checking" || state === "downloading" || state === "installing";
  const version = info.status.version ?? "";
  const act = (run: () => Promise<unknown>) => () => {
    setWorking(true);
    void run()
      .catch((e) => notify("error", "Could not update", errorText(e)))
      .finally(() => setWorking(false));
  };
  return (
    <div className="update-panel">
      <p className={state === "failed" ? "tone-danger-text" : undefined} role="status" data-testid="update-status">
        {busy && <Spinner />} {updateStatusText(info)}
      </p>
      <div className="tool-row">
        {state === "ready" && (
          <Button variant="primary" onClick={act(restartToUpdate)}>
            Restart to update
          </Button>
        )}
        {state === "available" && !needsManualInstall(info) && (
          <Button variant="primary" onClick={act(downloadUpdate)}>
            Download and install
          </Button>
        )}
        {state === "available" && needsManualInstall(info) && <Button onClick={() => openExternal(releasePageUrl(info, version))}>Open downloads</Button>}
        <Button disabled={busy || working} onClick={act(checkForUpdate)}>
          Check for updates
        </Button>
      </div>
    </div>
  );
}

// Where the command-line program is and whether a terminal finds it. On macOS the app can link it
// into /usr/local/bin; the answer is the new application facts.
export function CommandLineTool() {
  const appInfo = useSlice(workspaceStore, (s) => s.appInfo);
  const [busy, setBusy] = useState(false);
  const mac = appInfo?.platform === "macos";
  const install = async () => {
    setBusy(true);
    try {
      const info = await apiClient.call("app.installCli");
      workspaceStore.setState({ appInfo: info });
      notify("success", "tavrel is on your PATH", "Open a new terminal to use it.");
    } catch (error) {
      if (toRpcError(error).code !== "cancelled") notify("error", "Could not add tavrel to PATH", errorText(error));
    } finally {
      setBusy(false);
    }
  };
  if (!appInfo?.cliPath)
    return (
      <span>
        {mac
          ? "Not found next to the app. Move Tavrel to Applications and open it from there."
          : "Not found next to the app (the AppImage has none: use the .deb or .rpm for the command line)."}
      </span>
    );
  return (
    <span>
      <code className="selectable">{appInfo.cliPath}</code>{" "}
      {appInfo.cliOnPath ? (
        "On PATH: type tavrel in a terminal."
      ) : mac ? (
        <>
          <Button size="sm" loading={busy} onClick={() => void install()}>
            Add tavrel to PATH…
          </Button>{" "}
          <span className="faint">Links it into /usr/local/bin (asks for your password).</span>
        </>
      ) : (
        "Not on PATH in this window yet; new terminals find it after installing."
      )}
    </span>
  );
}

// What the update check sends: one file from the project's release page, named by its address.
export function WhatIsSent() {
  const page = useSlice(updateStore, (s) => s.info?.downloadPage ?? "");
  return (
    <p className="settings-text">
      Tavrel reads one file, <code>latest.json</code>, from the project's release page
      {page ? (
        <>
          {" "}
          (<span className="selectable">{page}</span>)
        </>
      ) : null}
      , and downloads new versions from there. No account, no ID, nothing about you, this computer or your work is sent, and no other server is involved.
      Downloads are checked against the project's signing key before they install.
    </p>
  );
}
