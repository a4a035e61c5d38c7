import type { ReactNode } from "react";
import { notify } from "../../state/toasts";
import { Button } from "../controls";
import { copyText } from "../platform";

// The small pieces every tool screen shares.

export function CopyButton({ label, text }: { label: string; text: string }) {
  return (
    <Button
      onClick={() =>
        void copyText(text).then(() => {
          notify("success", "Copied to clipboard");
        })
      }
    >
      {label}
    </Button>
  );
}

export function Section({ title, right, children }: { title: string; right?: ReactNode; children: ReactNode }) {
  return (
    <section className="tool-section" aria-label={title}>
      <div className="tool-section-head">
        <h3 className="section-title">{title}</h3>
        {right}
      </div>
      {children}
    </section>
  );
}

export function KeyValueRow({ label, value, copy, mono = true, testId }: { label: string; value: string; copy?: boolean; mono?: boolean; testId?: string }) {
  return (
    <div className="kv-row" data-testid={testId}>
      <span className="kv-row-label">{label}</span>
      <span className={`kv-row-value selectable ${mono ? "mono" : ""}`}>{value}</span>
      {copy && <CopyButton label={`Copy ${label.toLowerCase()}`} text={value} />}
    </div>
  );
}

// A note: a muted box, with an icon when it has one.
export function ToolNote({ icon, children }: { icon?: ReactNode; children: ReactNode }) {
  return (
    <div className="tool-note" role="note">
      {icon}
      <span>{children}</span>
    </div>
  );
}

export function ToolError({ children }: { children: ReactNode }) {
  return (
    <div className="tool-error" role="alert">
      {children}
    </div>
  );
}
