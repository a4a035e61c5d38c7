import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { NumberField, numberLimits, parseLenient, parseTyped } from "../src/ui/NumberField";

afterEach(cleanup);

type Opts = { max?: number; min?: number; softMax?: boolean; optional?: boolean; integer?: boolean; step?: number };

function Field({ initial, seen, ...opts }: Opts & { initial: number | null; seen: (number | null)[] }) {
  const [value, setValue] = useState<number | null>(initial);
  return (
    <NumberField
      aria-label="N"
      value={value}
      onChange={(n) => {
        seen.push(n);
        setValue(n);
      }}
      {...opts}
    />
  );
}

const input = () => screen.getByRole("textbox", { name: "N" }) as HTMLInputElement;

describe("NumberField", () => {
  it("takes the type's own ceiling when max is soft or missing", () => {
    expect(numberLimits({})).toEqual({ min: 0, max: 4294967295 });
    expect(numberLimits({ integer: false, max: 10, softMax: true })).toEqual({ min: 0, max: 9007199254740991 });
    expect(numberLimits({ max: 10, min: 2 })).toEqual({ min: 2, max: 10 });
  });

  it.each([
    ["10", 10],
    ["11", undefined],
    ["-1", undefined],
    ["2.5", undefined],
    ["1e1", 10],
    ["abc", undefined],
    ["0x5", undefined],
    ["Infinity", undefined],
  ])("while typing %s passes on %s (max 10)", (text, want) => {
    expect(parseTyped(text, { min: 0, max: 10 })).toBe(want);
  });

  it("settles leniently: clamped and cut to a whole number", () => {
    const lim = { min: 0, max: 10 };
    expect(parseLenient("12", lim)).toBe(10);
    expect(parseLenient("-3", lim)).toBe(0);
    expect(parseLenient("7.9", lim)).toBe(7);
    expect(parseLenient("7.9", lim, false)).toBe(7.9);
    expect(parseLenient("5abc", lim)).toBe(5);
    expect(parseLenient("abc", lim)).toBeUndefined();
  });

  it("with a soft max keeps a typed 12 and shows it invalid", () => {
    const seen: (number | null)[] = [];
    render(<Field initial={3} max={10} softMax seen={seen} />);
    fireEvent.change(input(), { target: { value: "12" } });
    expect(seen).toEqual([12]);
    fireEvent.blur(input());
    expect(input().value).toBe("12");
    expect(input().getAttribute("aria-invalid")).toBe("true");
  });

  it("without a soft max does not pass a typed 12 on and makes it 10 on blur", () => {
    const seen: (number | null)[] = [];
    render(<Field initial={3} max={10} seen={seen} />);
    fireEvent.change(input(), { target: { value: "12" } });
    expect(seen).toEqual([]);
    expect(input().value).toBe("12");
    fireEvent.blur(input());
    expect(seen).toEqual([10]);
    expect(input().value).toBe("10");
    expect(input().getAttribute("aria-invalid")).toBeNull();
  });

  it("on Enter settles the text; an unchanged value is not passed on again", () => {
    const seen: (number | null)[] = [];
    render(<Field initial={3} max={10} seen={seen} />);
    fireEvent.change(input(), { target: { value: "3.0" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(seen).toEqual([]);
    expect(input().value).toBe("3");
  });

  it("empties an optional field to null and ignores an empty required one", () => {
    const a: (number | null)[] = [];
    render(<Field initial={4} optional seen={a} />);
    fireEvent.change(input(), { target: { value: "" } });
    expect(a).toEqual([null]);
    cleanup();
    const b: (number | null)[] = [];
    render(<Field initial={4} seen={b} />);
    fireEvent.change(input(), { target: { value: "" } });
    fireEvent.blur(input());
    expect(b).toEqual([]);
    expect(input().value).toBe("4");
  });

  it("steps with the arrow keys from the typed number, the value or min, clamped", () => {
    const seen: (number | null)[] = [];
    render(<Field initial={null} optional min={2} max={10} step={5} seen={seen} />);
    fireEvent.keyDown(input(), { key: "ArrowUp" });
    expect(seen).toEqual([7]);
    fireEvent.keyDown(input(), { key: "ArrowUp" });
    expect(seen).toEqual([7, 10]);
    fireEvent.change(input(), { target: { value: "4" } });
    fireEvent.keyDown(input(), { key: "ArrowDown" });
    expect(seen).toEqual([7, 10, 4, 2]);
    expect(input().value).toBe("2");
  });
});
