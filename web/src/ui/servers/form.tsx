// Small pieces shared by the server editors: titled sections, number fields that never hold
// text, text areas that grow with their lines, and copyable text.
import { Copy } from "lucide-react";
import { useEffect, useState, type ReactNode, type TextareaHTMLAttributes } from "react";
import { notify } from "../../state/toasts";
import { IconButton, TextInput } from "../controls";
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

// Whole numbers: truncated, clamped to the bounds when the field is left; emptying keeps the
// old value unless `optional` (then it answers null).
export function NumberField({
  value,
  onChange,
  min = 0,
  max = Number.MAX_SAFE_INTEGER,
  label,
  placeholder,
  disabled,
  optional,
  invalid,
  title,
  id,
}: {
  value: number | null | undefined;
  onChange: (n: number | null) => void;
  min?: number;
  max?: number;
  label: string;
  placeholder?: string;
  disabled?: boolean;
  optional?: boolean;
  invalid?: boolean;
  title?: string;
  id?: string;
}) {
  const [text, setText] = useState(value == null ? "" : String(value));
  useEffect(() => setText(value == null ? "" : String(value)), [value]);
  const commit = (raw: string) => {
    if (raw.trim() === "") {
      if (optional) onChange(null);
      else setText(value == null ? "" : String(value));
      return;
    }
    const n = Number(raw);
    const whole = Number.isFinite(n) ? Math.trunc(n) : 0;
    onChange(Math.max(min, Math.min(max, whole)));
  };
  return (
    <TextInput
      id={id}
      className="number-input"
      inputMode="numeric"
      aria-label={label}
      title={title}
      placeholder={placeholder}
      disabled={disabled}
      invalid={invalid}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={(e) => commit(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit((e.target as HTMLInputElement).value);
      }}
    />
  );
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
      <IconButton label={label} title={tooltip} onClick={() => void copyText(text).then(() => notify("success", "Copied to clipboard"))}>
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
