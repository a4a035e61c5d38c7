import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Decoration, EditorView } from "@codemirror/view";
import { useMemo, useState } from "react";
import { apiClient } from "../../bridge/api";
import { errorText } from "../../bridge/rpc";
import { CodeEditor } from "../../editor/CodeEditor";
import { formatAgo, statusTone } from "../../lib/format";
import { compareText, diffViews, highlightRanges, playgroundError, showMatchText, type DiffView } from "../../lib/textTools";
import { evaluateXPath } from "../../lib/xpath";
import { notify } from "../../state/toasts";
import { editToolInput, useDebouncedEvaluation, useToolState } from "../../state/tools";
import type { JsonDiffResult, KeptResponseSummary, RegexFlags, RegexTestResult, ResponseFilterResult } from "../../wire/generated";
import { Banner, Button, EmptyState, Segmented, Spinner, TextInput } from "../controls";
import { openExternal } from "../platform";
import { CopyButton, Section, ToolError, ToolNote } from "./parts";

// ------------------------------------------------------------ From history

// Lists the responses sent from this program (loaded on opening) and puts
// the chosen one's text into a field.
export function FromHistory({ onPick }: { onPick: (text: string) => void }) {
  const [list, setList] = useState<{ rows?: KeptResponseSummary[]; error?: string } | null>(null);
  const load = () => {
    setList(null);
    apiClient.recentResponses().then(
      (rows) => setList({ rows }),
      (error) => setList({ error: errorText(error) }),
    );
  };
  const pick = async (historyId: number) => {
    try {
      const got = await apiClient.recentResponse(historyId);
      onPick(got.text);
      if (got.cut) notify("info", "Only the start of this response is kept", "Tavrel keeps the first 64,000 characters of recent responses.");
    } catch (error) {
      notify("error", "Could not use that response", errorText(error));
    }
  };
  return (
    <Dropdown.Root modal={false} onOpenChange={(open) => open && load()}>
      <Dropdown.Trigger asChild>
        <Button size="sm">From history</Button>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu history-menu" align="start" sideOffset={4} collisionPadding={8}>
          {list === null ? (
            <div className="menu-note">Loading…</div>
          ) : list.error !== undefined ? (
            <div className="menu-note tool-error" role="alert">
              {list.error}
            </div>
          ) : list.rows!.length === 0 ? (
            <div className="menu-note">No responses yet. Send a request, then pick its response here.</div>
          ) : (
            <>
              <Dropdown.Label className="menu-note">Responses sent from Tavrel, newest first</Dropdown.Label>
              {list.rows!.map((r) => (
                <Dropdown.Item key={r.historyId} className="menu-item" onSelect={() => void pick(r.historyId)}>
                  <span className={`tone-${statusTone(r.status)}-text`}>{r.status}</span>
                  <span className="mono">{r.method}</span>
                  <span className="menu-label" title={r.url}>
                    {r.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")}
                  </span>
                  <span className="faint">{formatAgo(r.createdAt)}</span>
                </Dropdown.Item>
              ))}
            </>
          )}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

// ------------------------------------------------------------ JSON compare

const JSON_DIFF_DELAY_MS = 300;

const compareDefaults = { left: "", right: "", ignoreArrayOrder: false, view: "all" as DiffView };

const kindMark = { added: ["+", "success"], removed: ["−", "danger"], changed: ["~", "warning"] } as const;
const kindLabel = { added: "Added", removed: "Removed", changed: "Changed" } as const;

export function JsonCompareTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, compareDefaults);
  const edit = (patch: Partial<typeof compareDefaults>) => editToolInput(tabId, patch);
  const both = state.left.trim() !== "" && state.right.trim() !== "";
  const result = useDebouncedEvaluation<JsonDiffResult>(
    tabId,
    both ? () => apiClient.call("tools.jsonDiff", { left: state.left, right: state.right, ignoreArrayOrder: state.ignoreArrayOrder }) : null,
    JSON_DIFF_DELAY_MS,
  );
  const side = (name: "left" | "right", label: string) => (
    <div className="compare-side">
      <div className="tool-row">
        <span className="section-title">{label}</span>
        <FromHistory onPick={(text) => edit({ [name]: text })} />
        <Button size="sm" aria-label={`Clear the ${name} document`} title={`Clear the ${name} document`} onClick={() => edit({ [name]: "" })}>
          Clear
        </Button>
      </div>
      <CodeEditor
        value={state[name]}
        onChange={(text) => edit({ [name]: text })}
        language="json"
        wrap={false}
        ariaLabel={label}
        placeholder={`Paste the ${name} JSON`}
      />
    </div>
  );
  const value = result.value;
  // Every difference counts, also those past the listed ones of a cut answer.
  const total = value ? value.added + value.removed + value.changed : 0;
  const views = value ? diffViews(value, total, state.view) : null;
  const shown = value && views ? value.differences.filter((d) => views.view === "all" || d.kind === views.view) : [];
  return (
    <div className="tool-body json-compare">
      <div className="compare-sides">
        {side("left", "Left")}
        {side("right", "Right")}
      </div>
      <div className="tool-row">
        <label className="check-row">
          <input type="checkbox" checked={state.ignoreArrayOrder} onChange={(e) => edit({ ignoreArrayOrder: e.target.checked })} />
          Ignore array order
        </label>
        <Button disabled={state.left === "" && state.right === ""} onClick={() => edit({ left: state.right, right: state.left })}>
          Swap sides
        </Button>
        {result.busy && <Spinner />}
      </div>
      {!both ? (
        state.left.trim() === "" && state.right.trim() === "" ? (
          <EmptyState
            title="Compare two JSON documents"
            text="Paste them or pick responses from history to see what was added, removed or changed, path by path. Key order, formatting and 1 vs 1.0 don't count."
          />
        ) : (
          <p>Add the {state.right.trim() === "" ? "right" : "left"} document to compare.</p>
        )
      ) : result.error !== null ? (
        <Banner tone="danger">{result.error}</Banner>
      ) : value === null ? null : total === 0 ? (
        <p className={result.stale ? "stale" : ""}>The documents are the same.</p>
      ) : (
        <div className={`compare-result ${result.stale ? "stale" : ""}`}>
          <div className="tool-row">
            <strong>
              {total} {total === 1 ? "difference" : "differences"}
            </strong>
            <div className="segmented" role="group" aria-label="Show">
              {views!.tabs.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  aria-pressed={views!.view === t.id}
                  className={views!.view === t.id ? "on" : ""}
                  onClick={() => set({ view: t.id })}
                >
                  {t.label}
                </button>
              ))}
            </div>
            <CopyButton label="Copy as text" text={compareText(shown)} />
          </div>
          {value.cut && <ToolNote>Showing the first {value.differences.length} differences.</ToolNote>}
          <table className="tool-table">
            <thead>
              <tr>
                <th aria-label="Kind" />
                <th>Path</th>
                <th>Left</th>
                <th>Right</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((d, i) => (
                <tr key={`${d.path}-${i}`}>
                  <td className={`tone-${kindMark[d.kind][1]}-text`} title={kindLabel[d.kind]} aria-label={kindLabel[d.kind]}>
                    {kindMark[d.kind][0]}
                  </td>
                  <td className="mono">
                    {d.path} <CopyButton label="Copy path" text={d.path} />
                  </td>
                  <td className={`mono ${d.kind === "removed" ? "tone-danger-text" : ""}`}>{d.left ?? "–"}</td>
                  <td className={`mono ${d.kind === "added" ? "tone-success-text" : ""}`}>{d.right ?? "–"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

// ------------------------------------------------------------ Regex tester

const REGEX_DELAY_MS = 150;
const REGEX_ROWS = 200;
const REGEX_SYNTAX_URL = "https://github.com/google/re2/wiki/Syntax";

const regexFlags: [keyof RegexFlags, string, string][] = [
  ["ignoreCase", "i", "Ignore case"],
  ["multiLine", "m", "^ and $ match at each line"],
  ["dotAll", "s", ". matches line breaks"],
  ["ignoreWhitespace", "x", "Ignore whitespace and # comments in the pattern"],
];

const regexDefaults = {
  pattern: "",
  flags: { ignoreCase: false, multiLine: false, dotAll: false, ignoreWhitespace: false } as RegexFlags,
  text: "",
};

function matchMarks(matches: RegexTestResult["matches"]) {
  const marks = [Decoration.mark({ class: "regex-hit-0" }), Decoration.mark({ class: "regex-hit-1" })];
  return EditorView.decorations.of((view) => Decoration.set(highlightRanges(matches, view.state.doc.length).map((r) => marks[r.tone].range(r.from, r.to))));
}

export function RegexTool({ tabId }: { tabId: string }) {
  const [state] = useToolState(tabId, regexDefaults);
  const edit = (patch: Partial<typeof regexDefaults>) => editToolInput(tabId, patch);
  const result = useDebouncedEvaluation<RegexTestResult>(
    tabId,
    state.pattern !== "" ? () => apiClient.call("tools.regexTest", { pattern: state.pattern, flags: state.flags, text: state.text }) : null,
    REGEX_DELAY_MS,
  );
  const value = result.value;
  const highlights = useMemo(() => [matchMarks(value?.matches ?? [])], [value]);
  const hasGroups = (value?.groupNames.length ?? 0) > 0;
  return (
    <div className="tool-body regex">
      <div className="tool-row">
        <TextInput
          aria-label="Pattern"
          autoFocus
          className="mono"
          invalid={result.error !== null}
          placeholder="\d{3}-\d{4}   or   id=(?P<id>\w+)"
          value={state.pattern}
          onChange={(e) => edit({ pattern: e.target.value })}
        />
        <div className="segmented" role="group" aria-label="Flags">
          {regexFlags.map(([key, letter, label]) => (
            <button
              key={key}
              type="button"
              className={state.flags[key] ? "on" : ""}
              aria-pressed={state.flags[key]}
              aria-label={`${label} (${letter})`}
              title={`${label} (${letter})`}
              onClick={() => edit({ flags: { ...state.flags, [key]: !state.flags[key] } })}
            >
              {letter}
            </button>
          ))}
        </div>
        <span data-testid="regex-status">
          {value &&
            result.error === null &&
            state.pattern !== "" &&
            (value.count === 0 ? "No match" : `${value.count.toLocaleString()}${value.countCapped ? "+" : ""} ${value.count === 1 ? "match" : "matches"}`)}
        </span>
        {result.busy && <Spinner />}
      </div>
      <ToolNote>
        RE2 regex syntax, as server reply rules, wait steps and load test captures use it: no look-around or backreferences.{" "}
        <button type="button" className="link-btn" onClick={() => openExternal(REGEX_SYNTAX_URL)}>
          Syntax
        </button>
      </ToolNote>
      {result.error !== null && <ToolError>{result.error}</ToolError>}
      {value && result.error === null && value.pattern !== state.pattern && (
        <div className="tool-row">
          <span>With the flags written in, for rules and captures:</span>
          <code className="selectable">{value.pattern}</code>
          <CopyButton label="Copy pattern" text={value.pattern} />
        </div>
      )}
      <div className="tool-row">
        <span className="section-title">Test text</span>
        <Button size="sm" aria-label="Clear the test text" title="Clear the test text" onClick={() => edit({ text: "" })}>
          Clear
        </Button>
      </div>
      <CodeEditor
        value={state.text}
        onChange={(text) => edit({ text })}
        ariaLabel="Test text"
        placeholder="Paste a response body, a message or any text to match"
        extensions={highlights}
      />
      {state.pattern === "" ? (
        <EmptyState
          title="Test a regular expression"
          text="Type a pattern and some text: matches are highlighted and listed with their groups, the way reply rules, wait steps and load test captures will see them."
        />
      ) : (
        value &&
        result.error === null &&
        value.count > 0 && (
          <div className={result.stale ? "stale" : ""}>
            <p>
              A reply rule or wait step with this pattern <strong>matches this text</strong>.
            </p>
            <p data-testid="regex-capture">
              A load test capture takes <code>{value.capture === null ? "nothing" : showMatchText(value.capture)}</code> (
              {hasGroups ? "the first group of the first match" : "the first match"}).
            </p>
            <Section title={value.matches.length < value.count ? `Matches · first ${value.matches.length} shown` : "Matches"}>
              <table className="tool-table">
                <thead>
                  <tr>
                    <th>#</th>
                    <th>Match</th>
                    <th>Position</th>
                    {hasGroups && <th>Groups</th>}
                  </tr>
                </thead>
                <tbody>
                  {value.matches.slice(0, REGEX_ROWS).map((m, i) => (
                    <tr key={i}>
                      <td>{i + 1}</td>
                      <td className="mono">{showMatchText(m.text)}</td>
                      <td className="mono">
                        {m.start}–{m.end}
                      </td>
                      {hasGroups && (
                        <td>
                          {m.groups.map((g, j) => (
                            <span key={j} className="chip">
                              <span className="faint">{value.groupNames[j] ?? String(j + 1)}</span> {g === null ? "no part" : showMatchText(g.text)}
                            </span>
                          ))}
                        </td>
                      )}
                    </tr>
                  ))}
                </tbody>
              </table>
              {value.matches.length > REGEX_ROWS && (
                <p>
                  The first {REGEX_ROWS} are listed here; {value.matches.length} are highlighted in the text.
                </p>
              )}
            </Section>
          </div>
        )
      )}
    </div>
  );
}

// ------------------------------------------------------------ Filter playground

const FILTER_DELAY_MS = 250;

type FilterKind = "jsonPath" | "jq" | "xpath";

const filterKinds: { id: FilterKind; label: string; placeholder: string }[] = [
  { id: "jsonPath", label: "JSONPath", placeholder: "$.items[?@.price > 10].name" },
  { id: "jq", label: "jq", placeholder: ".items[] | select(.price > 10) | .name" },
  { id: "xpath", label: "XPath", placeholder: "//item[price > 10]/name" },
];

const filterExamples: Record<FilterKind, [string, string][]> = {
  jsonPath: [
    ["$.*", "Top-level values"],
    ["$..id", "Every id, at any depth"],
    ["$.items[0]", "First item"],
    ["$.items[-1]", "Last item"],
    ["$.items[?@.price > 10].name", "Names of items over 10"],
    ["$.items[?length(@.tags) > 0]", "Items with tags"],
  ],
  jq: [
    ["keys", "Top-level keys"],
    [".items | length", "Number of items"],
    [".items[] | select(.price > 10) | .name", "Names of items over 10"],
    [".items | map({id, name})", "Only id and name"],
    ["[.items[].price] | add", "Sum of prices"],
    [".items | sort_by(.price) | reverse | .[0]", "Most expensive item"],
  ],
  xpath: [
    ["//item/name", "Every item's name"],
    ["count(//item)", "Number of items"],
    ["//item[price > 10]", "Items over 10"],
    ["//*[@id]", "Elements with an id"],
  ],
};

const filterDefaults = { kind: "jsonPath" as FilterKind, expression: "", input: "" };

// The core's filter result; XPath is evaluated here into the same shape.
type FilterOutput = ResponseFilterResult;

async function runFilter(kind: FilterKind, expression: string, input: string): Promise<FilterOutput> {
  if (kind === "xpath") {
    const outcome = evaluateXPath(input, expression, /^\s*(<!doctype html|<html)/i.test(input));
    if (!outcome.ok) throw new Error(outcome.error);
    return { text: outcome.text, count: outcome.count, cut: false };
  }
  try {
    return await apiClient.call("response.filter", { text: input, language: kind, expression });
  } catch (error) {
    throw new Error(playgroundError(errorText(error)));
  }
}

export function FilterTool({ tabId }: { tabId: string }) {
  const [state] = useToolState(tabId, filterDefaults);
  const edit = (patch: Partial<typeof filterDefaults>) => editToolInput(tabId, patch);
  const expression = state.expression.trim();
  const both = expression !== "" && state.input.trim() !== "";
  const result = useDebouncedEvaluation<FilterOutput>(tabId, both ? () => runFilter(state.kind, expression, state.input) : null, FILTER_DELAY_MS);
  const kind = filterKinds.find((k) => k.id === state.kind)!;
  const xml = state.kind === "xpath";
  const value = result.value;
  return (
    <div className="tool-body filter-playground">
      <div className="tool-row">
        <Segmented options={filterKinds} value={state.kind} onChange={(k) => edit({ kind: k })} />
        <TextInput
          className="mono grow"
          aria-label="Expression"
          autoFocus
          placeholder={kind.placeholder}
          value={state.expression}
          onChange={(e) => edit({ expression: e.target.value })}
        />
        <span data-testid="playground-status">
          {both && result.error === null && value && `${value.count} ${value.count === 1 ? "match" : "matches"}${value.cut ? " (first ones shown)" : ""}`}
        </span>
        {result.busy && <Spinner />}
      </div>
      <div className="tool-row examples">
        <span>Try:</span>
        {filterExamples[state.kind].map(([expr, label]) => (
          <button key={expr} type="button" className="chip mono" title={label} onClick={() => edit({ expression: expr })}>
            {expr}
          </button>
        ))}
      </div>
      <div className="compare-sides">
        <div className="compare-side">
          <div className="tool-row">
            <span className="section-title">{xml ? "XML or HTML" : "JSON"}</span>
            <FromHistory onPick={(text) => edit({ input: text })} />
            <Button size="sm" onClick={() => edit({ input: "" })}>
              Clear
            </Button>
          </div>
          <CodeEditor
            key={xml ? "markup" : "json"}
            value={state.input}
            onChange={(input) => edit({ input })}
            language={xml ? "xml" : "json"}
            ariaLabel={xml ? "XML or HTML" : "JSON"}
            placeholder={xml ? "Paste XML or HTML to filter" : "Paste JSON to filter"}
          />
        </div>
        <div className="compare-side">
          <div className="tool-row">
            <span className="section-title">Result</span>
            {value && result.error === null && <CopyButton label="Copy result" text={value.text} />}
          </div>
          {result.error !== null ? (
            <ToolError>{result.error}</ToolError>
          ) : value ? (
            <div className={result.stale ? "stale" : ""}>
              <CodeEditor key={xml ? "markup" : "json"} value={value.text} readOnly language={xml ? "xml" : "json"} ariaLabel="Result" />
            </div>
          ) : (
            <EmptyState
              title={both ? "Filtering…" : "Try an expression"}
              text={
                xml
                  ? "XPath 1.0 runs on XML, or on HTML leniently."
                  : "JSONPath and jq run exactly as in the response filter, so an expression that works here works on your responses and in agent requests."
              }
            />
          )}
        </div>
      </div>
    </div>
  );
}
