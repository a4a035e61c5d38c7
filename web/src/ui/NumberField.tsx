import { useEffect, useRef, useState, type InputHTMLAttributes } from "react";
import { TextInput } from "./controls";

const INTEGER_CEILING = 4294967295;
const DECIMAL_CEILING = 9007199254740991;

export type NumberLimits = { min: number; max: number };

// The range a field accepts: `max` is a hard ceiling unless it is only a soft one (then values
// above it stay, shown as invalid), and a missing or soft `max` leaves the type's own ceiling.
export function numberLimits(opts: { min?: number; max?: number; softMax?: boolean; integer?: boolean }): NumberLimits {
  const integer = opts.integer ?? true;
  const ceiling = integer ? INTEGER_CEILING : DECIMAL_CEILING;
  return { min: opts.min ?? 0, max: opts.softMax || opts.max === undefined ? ceiling : opts.max };
}

const STRICT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// What typing passes on: a finite number written in full, inside the limits and whole for an
// integer field; anything else is undefined (the text stays, nothing is passed on).
export function parseTyped(text: string, limits: NumberLimits, integer = true): number | undefined {
  const t = text.trim();
  if (!STRICT.test(t)) return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n < limits.min || n > limits.max) return undefined;
  if (integer && !Number.isInteger(n)) return undefined;
  return n;
}

// What Enter or leaving the field makes of the text: the leading number, clamped and cut to a
// whole number for integer fields; undefined when there is no number at all.
export function parseLenient(text: string, limits: NumberLimits, integer = true): number | undefined {
  let n = Number(text.trim());
  if (text.trim() === "" || Number.isNaN(n)) n = parseFloat(text);
  if (Number.isNaN(n)) return undefined;
  if (integer) n = Math.trunc(n);
  return Math.max(limits.min, Math.min(limits.max, n));
}

type Props = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "min" | "max" | "step"> & {
  value: number | null | undefined;
  onChange: (n: number | null) => void;
  min?: number;
  max?: number;
  integer?: boolean;
  softMax?: boolean;
  optional?: boolean;
  step?: number;
  invalid?: boolean;
  // What Enter or leaving the field makes of text that holds no number (by default the
  // value stays as it was).
  fallback?: number;
};

// A number typed as text: passed on while typing only when it is a valid number, settled on
// Enter or when the field is left, stepped with the arrow keys.
export function NumberField({ value, onChange, min, max, integer = true, softMax, optional, step = 1, invalid, fallback, onBlur, onKeyDown, ...rest }: Props) {
  const limits = numberLimits({ min, max, softMax, integer });
  const shown = (v: number | null | undefined) => (v == null ? "" : String(v));
  const [text, setText] = useState(shown(value));
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    const typed = parseTyped(textRef.current, limits, integer);
    if (typed !== (value ?? undefined)) setText(shown(value));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);

  const pass = (n: number | null) => {
    if (n !== (value ?? null)) onChange(n);
  };
  const settle = (raw: string) => {
    if (raw.trim() === "" && optional) {
      pass(null);
      setText("");
      return;
    }
    const n = parseLenient(raw, limits, integer) ?? fallback;
    if (n === undefined) return setText(shown(value));
    pass(n);
    setText(shown(n));
  };
  const over = softMax === true && max !== undefined && value != null && value > max;
  return (
    <TextInput
      inputMode={integer ? "numeric" : "decimal"}
      {...rest}
      invalid={invalid || over}
      value={text}
      onChange={(e) => {
        const raw = e.target.value;
        setText(raw);
        if (raw.trim() === "") {
          if (optional) pass(null);
          return;
        }
        const n = parseTyped(raw, limits, integer);
        if (n !== undefined) pass(n);
      }}
      onBlur={(e) => {
        settle(e.target.value);
        onBlur?.(e);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") settle(e.currentTarget.value);
        else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
          e.preventDefault();
          const base = parseTyped(e.currentTarget.value, limits, integer) ?? value ?? limits.min;
          const next = Math.max(limits.min, Math.min(limits.max, base + (e.key === "ArrowUp" ? step : -step)));
          pass(next);
          setText(shown(next));
        }
        onKeyDown?.(e);
      }}
    />
  );
}
