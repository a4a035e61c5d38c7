// "Copy as cURL or code": the language search and the remembered variant;
// the cookies dialog's grouping by domain.
import { describe, expect, it } from "vitest";
import { defaultVariant, filterLanguages, languageOf } from "../src/lib/exportTargets";
import type { ExportSnippetParams } from "../src/wire/generated";
import { cookieGroups } from "../src/ui/CookiesDialog";

describe("export targets", () => {
  it.each([
    ["node", ["javascript"]],
    ["windows", ["curl", "powershell"]],
    ["http", ["httpie", "python", "go", "java", "kotlin", "csharp", "ruby", "dart"]],
    ["", ["curl", "httpie", "wget", "powershell", "javascript", "python", "go", "java", "kotlin", "swift", "csharp", "php", "ruby", "rust", "dart", "c"]],
    // The search is looked for as typed, blanks included, in one text at a time.
    ["  ", []],
    [" node", ["javascript"]],
    ["node ", ["javascript"]],
    ["go ", []],
    ["zsh windows", ["curl"]],
    ["powershell windows", []],
    ["cobol", []],
  ])("%j finds %j", (search, ids) => {
    expect(filterLanguages(search).map((l) => l.id)).toEqual(ids);
  });

  // The dialog lists the shell tools under "Command line" and the rest under "Code".
  it("groups the languages as the dialog lists them", () => {
    const group = (g: string) =>
      filterLanguages("")
        .filter((l) => l.group === g)
        .map((l) => l.id);
    expect(group("Command line")).toEqual(["curl", "httpie", "wget", "powershell"]);
    expect(group("Code")).toEqual(["javascript", "python", "go", "java", "kotlin", "swift", "csharp", "php", "ruby", "rust", "dart", "c"]);
  });

  it.each([
    [null, "Mozilla/5.0 (X11; Linux x86_64)", "curl-bash"],
    [null, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "curl-cmd"],
    ["javascriptAxios", "Mozilla/5.0 (Windows NT 10.0)", "javascriptAxios"],
    ["nonsense", "Mozilla/5.0 (X11; Linux x86_64)", "curl-bash"],
  ])("stored %j on %s starts on %s", (stored, ua, variant) => {
    expect(defaultVariant(stored, ua)).toBe(variant);
  });

  // Each code language the core writes is a variant the dialog offers, under the language the
  // user looks for; every cURL flavour the core writes is offered under cURL.
  const coreLanguages: Record<ExportSnippetParams["language"], string> = {
    kotlin: "Kotlin",
    swift: "Swift",
    javascript: "JavaScript",
    javascriptAxios: "JavaScript",
    python: "Python",
    pythonHttpx: "Python",
    go: "Go",
    java: "Java",
    csharp: "C#",
    php: "PHP",
    ruby: "Ruby",
    rust: "Rust",
    dart: "Dart",
    c: "C",
    powerShell: "PowerShell",
    httpie: "HTTPie",
    wget: "Wget",
  };
  it.each(Object.entries(coreLanguages))("offers the core's %s under %s", (id, label) => {
    expect(languageOf(id)?.label).toBe(label);
  });
  it.each(["bash", "cmd", "powerShell"])("offers cURL for %s", (flavour) => {
    expect(languageOf("curl-bash")?.variants.filter((v) => v.curl === flavour)).toHaveLength(1);
  });

  it("finds a variant's language", () => {
    expect(languageOf("pythonHttpx")?.label).toBe("Python");
    expect(languageOf("curl-powershell")?.variants.find((v) => v.id === "curl-powershell")?.curl).toBe("powerShell");
  });
});

describe("cookies", () => {
  it("groups by domain in first-seen order", () => {
    const c = (domain: string, name: string) => ({ domain, name, path: "/", value: "v", expires: null, secure: false, httpOnly: false, sameSite: null });
    expect(cookieGroups([c("a.test", "x"), c("b.test", "y"), c("a.test", "z")]).map(([d, l]) => [d, l.map((x) => x.name)])).toEqual([
      ["a.test", ["x", "z"]],
      ["b.test", ["y"]],
    ]);
  });
});

describe("settings records", () => {
  it("leave out defaults and toggle the spec check by its key", async () => {
    const { pruneSettings, withValidate } = await import("../src/ui/ItemSettingsDialogs");
    expect(pruneSettings({ name: "F", seq: 0, auth: { type: "inherit" }, headers: [], scripts: { preRequest: "  " }, docs: "" } as never)).toEqual({
      name: "F",
      seq: 0,
    });
    expect(pruneSettings({ name: "W", auth: { type: "none" }, headers: [{ key: "X", value: "1" }], docs: "hi" } as never)).toEqual({
      name: "W",
      auth: { type: "none" },
      headers: [{ key: "X", value: "1" }],
      docs: "hi",
    });
    const off = withValidate({ spec: "a.yaml" }, false);
    expect(off).toEqual({ spec: "a.yaml", validate: false });
    expect(withValidate(off, true)).toEqual({ spec: "a.yaml" });
  });
});

describe("spec update plans", () => {
  it("sum up what changes", async () => {
    const { changedNote, planChanges, planSummary } = await import("../src/lib/specPlan");
    const empty = { added: [], changed: [], restored: [], removed: [], unchanged: 4, variables: [], warnings: ["w"] };
    expect(planChanges(empty)).toBe(false);
    expect(planSummary(empty)).toBe("Nothing to change: the folder already matches this version.");
    const plan = {
      ...empty,
      added: [{ operation: "GET /a", name: "A" }],
      changed: [{ operation: "GET /b", fields: ["url"], kept: [] }],
      restored: [{ operation: "GET /c", fields: [], kept: ["docs"] }],
    };
    expect(planSummary(plan)).toBe("1 added · 2 changed · 0 removed · 4 unchanged");
    expect(changedNote({ fields: ["url", "headers"], kept: ["docs", "scripts"] })).toBe("updates url, headers · keeps your docs, scripts");
    expect(changedNote({ fields: [], kept: ["docs"] })).toBe("keeps your docs");
    expect(changedNote({ fields: ["url"], kept: [] })).toBe("updates url");
    expect(planChanges({ ...empty, variables: ["token"] })).toBe(true);
  });
});
