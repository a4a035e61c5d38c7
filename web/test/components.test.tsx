import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppInfo, KeyValue, SendResult, TreeNode, Variable } from "../src/bridge/records";
import { CodeEditor } from "../src/editor/CodeEditor";
import { EditorView } from "@codemirror/view";
import { matchNames, referenceQuery, variableHint } from "../src/lib/variables";
import { workspaceStore } from "../src/state/workspace";
import { bulkToRows, editRows, KeyValueTable, rowsToBulk } from "../src/ui/KeyValueTable";
import { errorLook, hexDump, resultTabs, timingRows } from "../src/ui/ResponseView";
import { paramsFromUrl, urlFromParams, type ParamsInRecord } from "../src/lib/params";
import { filterTree } from "../src/ui/tree";
import { VariableInput } from "../src/ui/VariableInput";

afterEach(cleanup);

function Controlled({ initial, secret }: { initial: string; secret?: boolean }) {
  const [value, setValue] = useState(initial);
  return <VariableInput value={value} onChange={setValue} label="Field" secret={secret} />;
}

describe("VariableInput", () => {
  it("offers names containing the typed part and does not double the closing pair", () => {
    workspaceStore.setState({
      variables: [{ key: "authToken" }, { key: "TOKEN_2" }, { key: "base" }] as Variable[],
      appInfo: { dynamicVariables: ["$uuid"] } as AppInfo,
    });
    render(<Controlled initial="x }}" />);
    const input = screen.getByRole("textbox", { name: "Field" }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: "x {{tok}}", selectionStart: 7 } });
    input.setSelectionRange(7, 7);
    fireEvent.change(input, { target: { value: "x {{tok}}" } });
    const options = screen.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["{}authToken", "{}TOKEN_2"]);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(input.value).toBe("x {{authToken}}");
  });

  it.each([
    ["{{gr\u00f6", "gr\u00f6"],
    ["{{ \u540d\u524d", "\u540d\u524d"],
    ["{{\u0928\u093e\u092e", "\u0928\u093e\u092e"],
    ["a {{$random.int-2_x", "$random.int-2_x"],
    ["{{ ", ""],
    ["{{us er", null],
    ["{{user}} x", null],
    ["{{a/b", null],
    ["abc", null],
  ])("after %j offers names for %j", (before, query) => {
    expect(referenceQuery(before)?.query ?? null).toBe(query);
  });

  // The names offered after "{{": the scenario's first, each once, matched in any letter case,
  // and no more than the limit (50 unless given).
  it("offers matching names, each once, up to the limit", () => {
    expect(matchNames("US", ["userId", "status"], ["user", "userId", "host"])).toEqual(["userId", "status", "user"]);
    const names = (n: number) => Array.from({ length: n }, (_, i) => `v${i}`);
    expect(matchNames("v", [], names(50))).toHaveLength(50);
    expect(matchNames("v", [], names(51))).toEqual(names(50));
    expect(matchNames("v", names(2), names(4), 3)).toEqual(["v0", "v1", "v2"]);
    expect(matchNames("v", [], names(2), 3)).toEqual(["v0", "v1"]);
  });

  // URLs, names and tokens are not words: the field neither checks their spelling nor completes,
  // corrects or capitalises them.
  it("leaves what is typed as typed", () => {
    render(<Controlled initial="{{baseUrl}}/usrs" />);
    const input = screen.getByRole("textbox", { name: "Field" });
    expect(input.getAttribute("spellcheck")).toBe("false");
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(input.getAttribute("autocorrect")).toBe("off");
    expect(input.getAttribute("autocapitalize")).toBe("off");
  });

  it("masks a secret value with at most 40 bullets", () => {
    const { container } = render(<Controlled initial={"s".repeat(60)} secret />);
    expect(container.querySelector(".var-layer")?.textContent).toBe("•".repeat(40));
  });

  it("explains references", () => {
    const catalogue = new Map([["$randomInt", { name: "$randomInt", description: "A number", example: "42" }]]);
    expect(variableHint("$randomInt(1, 5)", [], catalogue).map((l) => l.text)).toEqual(["{{$randomInt(1, 5)}}", "A number", "e.g. 42"]);
    // The signature line names the entry once, whether or not the reference has arguments.
    const withArgs = new Map([["$randomInt", { name: "$randomInt", description: "A number", example: "42", args: "(min, max)" }]]);
    for (const name of ["$randomInt", "$randomInt(1, 5)"])
      expect(variableHint(name, [], withArgs).map((l) => l.text)).toEqual([`{{${name}}}`, "A number", "e.g. 42", "{{$randomInt(min, max)}}"]);
    expect(variableHint("e", [{ key: "e", value: "", source: "environment", secret: false, local: true }], new Map()).map((l) => l.text)).toEqual([
      "{{e}}",
      "empty",
      "From the active environment · set by a script (this computer only)",
    ]);
    expect(variableHint("nope", [], new Map())[1]).toEqual({ text: "Not defined in the active environment or workspace", style: "danger" });
  });
});

describe("KeyValueTable", () => {
  it("grows from the blank row and drops a new row emptied again", () => {
    const rows: KeyValue[] = [{ key: "a", value: "1" }];
    const grown = editRows(rows, 1, { key: "b" });
    expect(grown).toEqual([
      { key: "a", value: "1" },
      { key: "b", value: "" },
    ]);
    // Emptied before it was left, the new row goes; once left, it stays as a row.
    expect(editRows(grown, 1, { key: "" }, true)).toEqual(rows);
    expect(editRows(grown, 1, { key: "" })).toEqual([
      { key: "a", value: "1" },
      { key: "", value: "" },
    ]);
    expect(editRows(rows, 1, { key: "" })).toEqual(rows);
  });

  it("a row typed into the blank row and cleared before leaving it is gone again; one left first stays", () => {
    function Table() {
      const [rows, setRows] = useState<KeyValue[]>([{ key: "a", value: "1" }]);
      return (
        <RadixTooltip.Provider>
          <KeyValueTable rows={rows} onChange={setRows} />
        </RadixTooltip.Provider>
      );
    }
    const { container } = render(<Table />);
    const keys = () => [...container.querySelectorAll<HTMLInputElement>(".kv-key input")];
    expect(keys()).toHaveLength(2);
    fireEvent.change(keys()[1]!, { target: { value: "b" } });
    expect(keys()).toHaveLength(3);
    fireEvent.change(keys()[1]!, { target: { value: "" } });
    expect(keys().map((k) => k.value)).toEqual(["a", ""]);
    fireEvent.change(keys()[1]!, { target: { value: "c" } });
    fireEvent.blur(keys()[1]!, { relatedTarget: keys()[0] });
    fireEvent.change(keys()[1]!, { target: { value: "" } });
    expect(keys()).toHaveLength(3);
  });

  it("reads and writes the bulk text", () => {
    const rows = bulkToRows("Accept: text/html\n\n  //X-Off: a:b\nNoColon", [{ key: "Accept", value: "", description: "kind" }]);
    expect(rows).toEqual([
      { key: "Accept", value: "text/html", description: "kind" },
      { key: "X-Off", value: "a:b", enabled: false },
      { key: "NoColon", value: "" },
    ]);
    expect(rowsToBulk(rows)).toBe("Accept: text/html\n//X-Off: a:b\nNoColon: ");
  });

  it("a row's box is titled for what a click does (Disable when on, Enable when off) and named for what it does when checked; the blank row has none", () => {
    render(
      <RadixTooltip.Provider>
        <KeyValueTable
          rows={[
            { key: "a", value: "1" },
            { key: "b", value: "2", enabled: false },
          ]}
          onChange={() => {}}
        />
      </RadixTooltip.Provider>,
    );
    const boxes = screen.getAllByRole("checkbox");
    expect(boxes.map((b) => [b.getAttribute("title"), (b as HTMLInputElement).checked])).toEqual([
      ["Disable", true],
      ["Enable", false],
    ]);
    // The name stays put as the box is ticked: it says what a ticked box does.
    expect(screen.getByRole("checkbox", { name: "Use a" })).toBe(boxes[0]);
    expect(screen.getByRole("checkbox", { name: "Use b" })).toBe(boxes[1]);
  });

  it("switching a row back on leaves the enabled key out, switching it off writes false", () => {
    let rows: KeyValue[] = [
      { key: "a", value: "1", enabled: false },
      { key: "b", value: "2" },
    ];
    const view = render(
      <RadixTooltip.Provider>
        <KeyValueTable rows={rows} onChange={(next) => (rows = next)} />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("checkbox", { name: "Use a" }));
    expect(rows[0]).toEqual({ key: "a", value: "1" });
    view.rerender(
      <RadixTooltip.Provider>
        <KeyValueTable rows={rows} onChange={(next) => (rows = next)} />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("checkbox", { name: "Use b" }));
    expect(rows[1]).toEqual({ key: "b", value: "2", enabled: false });
  });

  it("shows no blank row, grip or remove button with fixed keys", () => {
    render(<KeyValueTable rows={[{ key: "id", value: "1" }]} onChange={() => {}} fixedKeys switchable={false} />);
    expect(screen.getAllByRole("row")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Remove row" })).toBeNull();
  });
});

describe("long lines", () => {
  // The editor's own viewport draws only the visible part of a long line, so
  // the whole line stays in the document with nothing folded away.
  it("keeps a 2,000,000-character line whole in the document while drawing it folded", () => {
    const { container } = render(<CodeEditor value={"x".repeat(2000000)} readOnly />);
    const view = EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
    expect(view.state.doc.length).toBe(2000000);
    expect(view.state.doc.lines).toBe(1);
    expect(container.querySelector(".cm-long-fold")?.textContent).toBe("… 1.9 MB more Show more");
  });

  it.each([
    [{ ctrlKey: true }, 1],
    [{ metaKey: true }, 1],
    [{ ctrlKey: true, shiftKey: true }, 1],
    [{ ctrlKey: true, altKey: true }, 0],
    [{ metaKey: true, altKey: true }, 0],
  ])("Enter with %j submits %i time(s), never inserting a line break", (mods, times) => {
    const submit = vi.fn();
    let text = "";
    const { container } = render(<CodeEditor value="a" onSubmit={submit} onChange={(t) => (text = t)} />);
    const content = container.querySelector(".cm-content") as HTMLElement;
    const event = fireEvent.keyDown(content, { key: "Enter", ...mods });
    expect(submit).toHaveBeenCalledTimes(times);
    // A submitting key is taken by the editor; the others are left to the other handlers.
    expect(event).toBe(times === 0);
    expect(text).toBe("");
  });
});

const result = (over: Partial<SendResult> = {}): SendResult => ({
  responseId: "r",
  meta: { status: 200, statusText: "OK", httpVersion: "HTTP/1.1", url: "u", headers: [], cookies: [] } as unknown as SendResult["meta"],
  timing: { redirectMs: 0, dnsMs: 10, connectMs: 10, tlsMs: 0, ttfbMs: 80, downloadMs: 0, totalMs: 100 },
  body: { kind: "text", size: 0 } as SendResult["body"],
  bodyWireSize: 0,
  unresolved: [],
  ...over,
});

describe("response viewer rules", () => {
  it("orders the result tabs", () => {
    const r = result({
      scripts: {
        tests: [
          { name: "a", passed: true },
          { name: "b", passed: true },
          { name: "c", passed: false },
          { name: "d", passed: false, skipped: true },
        ],
        console: [{ level: "log", message: "hi" }],
        visualization: "<b>x</b>",
      } as SendResult["scripts"],
    });
    expect(resultTabs(r).map((t) => t.label)).toEqual(["Body", "Visualize", "Tests 2/3", "Headers", "Cookies", "Timing", "Info", "Console"]);
  });

  it("dumps bytes as hex lines padded to 48 characters", () => {
    const dump = hexDump(new Uint8Array(Array.from({ length: 20 }, (_, i) => 0x41 + i)));
    const lines = dump.split("\n");
    expect(lines).toHaveLength(2);
    expect(lines[1]).toBe(`00000010  51 52 53 54${" ".repeat(48 - 11)}  QRST`);
  });

  it("names errors by code first, then by kind", () => {
    expect(errorLook("undefinedVariable", "dns").title).toBe("Undefined variable");
    expect(errorLook("network", "cancelled")).toMatchObject({ title: "Request cancelled", muted: true });
    expect(errorLook("x", null).title).toBe("Request failed");
  });

  it("lays out timing bars; HTTP/3 shows the QUIC handshake and no TLS row", () => {
    const rows = timingRows(result());
    expect(rows.map((r) => r.label)).toEqual(["DNS lookup", "TCP connect", "TLS handshake", "Waiting (TTFB)", "Download"]);
    expect(rows[3]).toMatchObject({ start: 0.2, width: 0.8 });
    const h3 = timingRows(result({ meta: { ...result().meta, httpVersion: "HTTP/3" } }));
    expect(h3.map((r) => r.label)).toEqual(["DNS lookup", "QUIC handshake", "Waiting (TTFB)", "Download"]);
  });
});

describe("collection and address helpers", () => {
  it("filters the tree by name or method; a matching folder keeps all children", () => {
    const tree = [
      { kind: "folder" as const, name: "Getters", path: "g", children: [{ kind: "request" as const, name: "one", path: "g/1", method: "POST" }] },
      {
        kind: "folder" as const,
        name: "Other",
        path: "o",
        children: [
          { kind: "request" as const, name: "list", path: "o/l", method: "GET" },
          { kind: "request" as const, name: "make", path: "o/m", method: "POST" },
        ],
      },
    ];
    const kept = filterTree(tree as TreeNode[], " GET ");
    expect(kept.map((n) => n.name)).toEqual(["Getters", "Other"]);
    expect(kept[1].children!.map((n) => n.name)).toEqual(["list"]);
  });

  it("keeps query rows and URL in step", () => {
    expect(paramsFromUrl("https://x/a?b=1&c#f")).toEqual([
      { key: "b", value: "1" },
      { key: "c", value: "" },
    ]);
    expect(
      urlFromParams("https://x/a?old=1#f", [
        { key: "b", value: "2" },
        { key: "off", value: "x", enabled: false },
      ]).url,
    ).toBe("https://x/a?b=2#f");
  });

  it("keeps switched-off rows and descriptions under the request record's keys", () => {
    const cases: { url: string; rows: KeyValue[]; out: ParamsInRecord }[] = [
      {
        url: "https://x/a?a=1&b#top",
        rows: [
          { key: "a", value: "1" },
          { key: "b", value: "", enabled: false },
        ],
        out: { url: "https://x/a?a=1#top", disabledParams: [{ key: "b", value: "", enabled: false }], paramDescriptions: [] },
      },
      {
        url: "https://x/a?a=1",
        rows: [
          { key: "a", value: "1", enabled: false, description: "page" },
          { key: "", value: "" },
        ],
        out: { url: "https://x/a", disabledParams: [{ key: "a", value: "1", enabled: false, description: "page" }], paramDescriptions: [] },
      },
      {
        url: "https://x/a",
        rows: [{ key: "k=1", value: "v=2&3", description: "odd" }],
        out: { url: "https://x/a?k%3D1=v=2%263", disabledParams: [], paramDescriptions: [{ key: "k=1", value: "", description: "odd" }] },
      },
    ];
    for (const c of cases) expect(urlFromParams(c.url, c.rows)).toEqual(c.out);
    expect(paramsFromUrl("https://x/a?a=1&&b=2#h?c", [{ key: "off", value: "1" }], [{ key: "b", value: "", description: "bee" }])).toEqual([
      { key: "a", value: "1" },
      { key: "b", value: "2", description: "bee" },
      { key: "off", value: "1", enabled: false },
    ]);
  });
});
