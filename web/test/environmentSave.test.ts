// Saving an environment's tab: the tab follows the id the core answers (a rename moves the file),
// so the refreshed list never makes it an orphan; a tab whose file is gone writes it again; a blank
// name saves as "Untitled"; edits made while the save runs stay in the draft; and a list read
// before the rename that answers after a later read is dropped.
import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { hasUnsavedChanges, saveTab, tabStore, updateTab } from "../src/state/tabs";
import { confirmLeaveWorkspace, isVariablesTab, openVariablesTab, wireVariablesTabs, type VariablesTab } from "../src/state/variablesTab";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { refreshEnvironments, workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const entry = (id: string, name: string, variables = [{ key: "base", value: "http://x" }]) => ({ id, environment: { name, variables } });

const info = (environments = [entry("new-environment", "New environment", [])]) =>
  ({
    path: "/ws",
    tree: [],
    environments,
    activeEnvironment: null,
    meta: { version: 1, id: "w", name: "Demo", variables: [] },
  }) as unknown as WorkspaceInfo;

const tab = () => tabStore.getState().tabs.find(isVariablesTab)!;
const rename = (name: string) => updateTab<VariablesTab>(tab().id, (t) => ({ draft: { ...t.draft, name } }));

beforeEach(() => {
  wireVariablesTabs();
  tabStore.setState({ tabs: [], activeId: null });
  workspaceStore.setState({ info: info(), variables: [], recent: [], ready: true, appInfo: null });
});
afterEach(() => vi.unstubAllGlobals());

describe("saving an environment tab", () => {
  it("follows the new id of a renamed environment and stays un-orphaned when the list comes back", async () => {
    let list = [entry("new-environment", "New environment", [])];
    const calls = fakeBridge({
      "env.save": ({ environment }) => {
        list = [entry("Staging", (environment as { name: string }).name, [])];
        return "Staging";
      },
      "env.list": () => list,
      "vars.list": () => [],
    });
    openVariablesTab("environment", "new-environment");
    rename("Staging");
    expect(await saveTab(tab().id)).toBe(true);
    expect(calls.map((c) => c.method)).toEqual(["env.save", "env.list", "vars.list"]);
    expect(tab()).toMatchObject({ envId: "Staging", orphaned: false, saved: { name: "Staging", variables: [] } });
    expect(hasUnsavedChanges(tab())).toBe(false);
    // The watcher's report of the rename reads the list again: the tab is still the environment's.
    await refreshEnvironments();
    expect(tab().orphaned).toBe(false);
    expect(tab().envId).toBe("Staging");
  });

  it("writes a file that is gone again, and saves a blank name as Untitled", async () => {
    const calls = fakeBridge({
      "env.save": () => {
        throw { code: "notFound", message: "No such environment", networkKind: null };
      },
      "env.create": () => "Untitled",
      "env.list": () => [entry("Untitled", "Untitled", [])],
      "vars.list": () => [],
    });
    openVariablesTab("environment", "new-environment");
    workspaceStore.setState({ info: info([]) });
    expect(tab().orphaned).toBe(true);
    rename("  ");
    expect(await saveTab(tab().id)).toBe(true);
    expect(calls.find((c) => c.method === "env.create")?.params).toEqual({ environment: { name: "Untitled", variables: [] } });
    expect(tab()).toMatchObject({ envId: "Untitled", orphaned: false });
  });

  it("does not write a new file for a tab that is not orphaned when the save fails", async () => {
    const calls = fakeBridge({
      "env.save": () => {
        throw { code: "notFound", message: "No such environment", networkKind: null };
      },
    });
    openVariablesTab("environment", "new-environment");
    expect(await saveTab(tab().id)).toBe(false);
    expect(calls.map((c) => c.method)).toEqual(["env.save"]);
  });

  it("keeps edits made while the save runs", async () => {
    const answer = deferred<string>();
    fakeBridge({ "env.save": () => answer.promise, "env.list": () => [entry("A", "A", [])], "vars.list": () => [] });
    openVariablesTab("environment", "new-environment");
    rename("A");
    const saving = saveTab(tab().id);
    await act(flush);
    rename("AB");
    answer.resolve("A");
    expect(await saving).toBe(true);
    expect(tab().draft.name).toBe("AB");
    expect(tab().saved?.name).toBe("A");
    expect(hasUnsavedChanges(tab())).toBe(true);
  });

  it("drops an environments answer overtaken by a later read", async () => {
    const first = deferred<unknown>();
    let n = 0;
    fakeBridge({ "env.list": () => (++n === 1 ? first.promise : [entry("Staging", "Staging")]), "vars.list": () => [] });
    const stale = refreshEnvironments();
    await refreshEnvironments();
    first.resolve([entry("new-environment", "New environment")]);
    await stale;
    expect(workspaceStore.getState().info?.environments.map((e) => e.id)).toEqual(["Staging"]);
  });
});

describe("changes on disk", () => {
  it("a tab without edits takes the changed environment; one with edits keeps them and takes the new saved copy", () => {
    workspaceStore.setState({ info: info([entry("dev", "Dev")]) });
    openVariablesTab("environment", "dev");
    workspaceStore.setState({ info: info([entry("dev", "Dev", [{ key: "base", value: "http://pulled" }])]) });
    expect(tab().draft.variables).toEqual([{ key: "base", value: "http://pulled" }]);
    updateTab<VariablesTab>(tab().id, (t) => ({ draft: { ...t.draft, name: "Dev (mine)" } }));
    workspaceStore.setState({ info: info([entry("dev", "Dev", [{ key: "base", value: "http://again" }])]) });
    expect(tab().draft.name).toBe("Dev (mine)");
    expect(tab().saved?.variables).toEqual([{ key: "base", value: "http://again" }]);
    workspaceStore.setState({ info: info([]) });
    expect(tab().orphaned).toBe(true);
  });
});

describe("leaving the workspace", () => {
  it("asks only when a variables tab has unsaved changes, naming them", async () => {
    workspaceStore.setState({ info: info([entry("dev", "Dev"), entry("qa", "QA")]) });
    expect(await confirmLeaveWorkspace()).toBe(true);
    openVariablesTab("environment", "dev");
    rename("Dev 2");
    const asked = confirmLeaveWorkspace();
    await act(flush);
    const question = dialogSlot.getState().current;
    expect(question?.title).toBe("Discard unsaved changes?");
    expect(question?.message).toBe('"Dev 2" has changes that are not saved. Unsaved variables are not kept when the workspace closes.');
    answerDialog(question!, false);
    expect(await asked).toBe(false);
  });
});

describe("the active environment", () => {
  it("stays active when it is renamed", async () => {
    let list = [entry("dev", "Dev")];
    fakeBridge({
      "env.save": () => {
        list = [entry("Dev EU", "Dev EU")];
        return "Dev EU";
      },
      "env.list": () => list,
      "vars.list": () => [],
    });
    workspaceStore.setState({ info: { ...info(list), activeEnvironment: "dev" } });
    openVariablesTab("environment", "dev");
    rename("Dev EU");
    expect(await saveTab(tab().id)).toBe(true);
    expect(workspaceStore.getState().info?.activeEnvironment).toBe("Dev EU");
  });
});
