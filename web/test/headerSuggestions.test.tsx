// A header name field offers the common header names that start with what was typed, in any
// letter case, and takes the one chosen.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { KeyValue } from "../src/bridge/records";
import { headerSuggestions } from "../src/lib/vocab";
import { KeyValueTable } from "../src/ui/KeyValueTable";

afterEach(cleanup);

function Headers() {
  const [rows, setRows] = useState<KeyValue[]>([]);
  return <KeyValueTable rows={rows} onChange={setRows} keyPlaceholder="Header" keySuggestions={headerSuggestions} />;
}

function offered(typed: string): string[] {
  render(
    <RadixTooltip.Provider>
      <Headers />
    </RadixTooltip.Provider>,
  );
  const key = screen.getAllByPlaceholderText("Header")[0] as HTMLInputElement;
  fireEvent.change(key, { target: { value: typed } });
  return screen.queryAllByRole("option").map((o) => o.textContent ?? "");
}

describe("header name suggestions", () => {
  it.each([
    ["a", ["Accept", "Accept-Encoding", "Accept-Language", "Authorization"]],
    ["ca", ["Cache-Control"]],
    ["co", ["Connection", "Content-Encoding", "Content-Type", "Cookie"]],
    ["IF-", ["If-Match", "If-Modified-Since", "If-None-Match"]],
    ["or", ["Origin"]],
    ["re", ["Referer"]],
    ["us", ["User-Agent"]],
    ["x-", ["X-API-Key", "X-Correlation-ID", "X-Forwarded-For", "X-Request-ID"]],
    ["accept-", ["Accept-Encoding", "Accept-Language"]],
    ["q", []],
  ])("after %j offers %j", (typed, names) => {
    expect(offered(typed)).toEqual(names);
  });

  it("takes the chosen name", () => {
    offered("cac");
    const key = screen.getAllByPlaceholderText("Header")[0] as HTMLInputElement;
    fireEvent.keyDown(key, { key: "Enter" });
    expect(key.value).toBe("Cache-Control");
  });
});
