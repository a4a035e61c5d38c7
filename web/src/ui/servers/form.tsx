// Small pieces shared by the server editors: titled sections, number fields that never hold
// text, text areas that grow with their lines, and copyable text.
import { NumberField as SharedNumberField } from "../NumberField";
import { Copy } from "lucide-react";
import { type ReactNode, type TextareaHTMLAttributes } from "react";
import { IconButton } from "../controls";
import { copyText } from "../platform";

export function FormSection({ title, right, children }: { title: string; right?: ReactNode; children?: ReactNode }) {
  return (
    <section className="form-section" aria-label={title}>
      <div className="form-section-head">
        <h3 className="form-section-title">{title}</h3>
        {right}
      </div>
      {children}
    </section>
  );
}

// Whole numbers with a label of their own; the typing rules are the shared field's.
export function NumberField({ label, ...rest }: Omit<Parameters<typeof SharedNumberField>[0], "aria-label"> & { label: string }) {
  return <SharedNumberField className="number-input" aria-label={label} {...rest} />;
}

export function GrowingTextarea({
  minRows,
  maxRows,
  value,
  ...rest
}: TextareaHTMLAttributes<HTMLTextAreaElement> & { minRows: number; maxRows: number; value: string }) {
  const lines = value.split("\n").length;
  return <textarea className="text-area" spellCheck={false} rows={Math.max(minRows, Math.min(maxRows, lines))} value={value} {...rest} />;
}

export function Copyable({ text, label = "Copy", tooltip = "Copy" }: { text: string; label?: string; tooltip?: string }) {
  return (
    <span className="copyable">
      <code className="selectable">{text}</code>
      <IconButton label={label} tooltip={tooltip} onClick={() => void copyText(text)}>
        <Copy size={13} />
      </IconButton>
    </span>
  );
}

export const Code = ({ children }: { children: ReactNode }) => <code className="inline-code">{children}</code>;

// Sets `key` of a part to `value`, removing the key when `value` is undefined.
export function withKey<T extends object>(part: T, key: string, value: unknown): T {
  const next = { ...part } as Record<string, unknown>;
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next as T;
}
