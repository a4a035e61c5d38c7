import type { ReactNode } from "react";
import { findTool, toolRegistry } from "../../state/tools";
import { openToolTab, tabStore, type ToolTab } from "../../state/tabs";
import { useSlice } from "../hooks";
import { EmptyState } from "../controls";
import { DocsTab } from "../HelpPane";
import { DnsLookupTool } from "./DnsTool";
import { EncodersTool } from "./Encoders";
import { Http3Tool, InterfacesTool, PingTool, PortCheckTool } from "./NetTools";
import { FilterTool, JsonCompareTool, RegexTool } from "./TextTools";
import { CertDecoderTool, TlsInspectorTool } from "./TlsTools";

const screens: Record<string, (props: { tabId: string }) => ReactNode> = {
  docs: DocsTab,
  tls: TlsInspectorTool,
  dns: DnsLookupTool,
  ports: PortCheckTool,
  ping: PingTool,
  interfaces: InterfacesTool,
  http3: Http3Tool,
  certs: CertDecoderTool,
  encoders: EncodersTool,
  jsonCompare: JsonCompareTool,
  regex: RegexTool,
  filter: FilterTool,
};

export function ToolTabView({ tab }: { tab: ToolTab }) {
  const entry = findTool(tab.tool);
  if (!entry) return <EmptyState title="Unknown tool" text="This tool is not available in this version." />;
  const Screen = screens[entry.id];
  return (
    <div className={`tool-tab tool-${entry.id}`}>
      {!entry.bare && (
        <header className="tool-head">
          <h2>{entry.label}</h2>
          <p className="faint">{entry.description}</p>
        </header>
      )}
      {Screen && <Screen tabId={tab.id} />}
    </div>
  );
}

// The sidebar's tools panel: a row per tool with its icon, label and description; the row of the tool
// whose tab is shown is marked.
export function ToolsPane() {
  const current = useSlice(tabStore, (s) => {
    const tab = s.tabs.find((t) => t.id === s.activeId);
    return tab?.type === "tool" ? tab.tool : null;
  });
  return (
    <ul className="item-list tools-list" aria-label="Tools">
      {toolRegistry.map((t) => (
        <li key={t.id} className={`item-row ${current === t.id ? "active" : ""}`}>
          <button
            type="button"
            className="link-btn item-open tool-entry"
            aria-current={current === t.id ? "page" : undefined}
            onClick={() => openToolTab(t.id)}
          >
            <t.icon size={16} className="tool-entry-icon" aria-hidden />
            <span className="tool-entry-label">{t.label}</span>
            <span className="faint tool-entry-text">{t.description}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
