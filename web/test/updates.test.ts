// The updater's status lines, the corner notice and the restart question.
import { describe, expect, it } from "vitest";
import {
  availableUpdateVersion,
  needsManualInstall,
  releasePageUrl,
  restartBlockers,
  restartQuestion,
  updateNotice,
  updateStatusText,
  type UpdateInfo,
} from "../src/lib/updates";
import { agentStore } from "../src/state/agents";
import { currentRestartBlockers } from "../src/state/updates";

const info = (state: string, extra: Partial<UpdateInfo["status"]> = {}, canInstall = true): UpdateInfo => ({
  status: { state, version: "2.1.0", ...extra },
  canInstall,
  whyNot: canInstall ? null : "installed by a package manager",
  downloadPage: "https://example.org/releases",
});

describe("update status", () => {
  it.each([
    [info("checking"), "Checking GitHub for a new version…"],
    [info("upToDate"), "Up to date."],
    [info("upToDate", { checkedAt: new Date(2027, 0, 1, 9, 5).getTime() }), "Up to date (checked 09:05)."],
    [info("available"), "Version 2.1.0 is out."],
    [info("available", { byHand: true }), "Version 2.1.0 is out. It couldn't be installed automatically: download it from GitHub."],
    [info("available", {}, false), "Version 2.1.0 is out. This copy (installed by a package manager) doesn't update itself."],
    [info("downloading"), "Downloading 2.1.0…"],
    [info("downloading", { percent: 42 }), "Downloading 2.1.0: 42%"],
    [info("ready"), "Version 2.1.0 is downloaded. It installs when you quit Tavrel, or restart now."],
    [info("failed", { message: "signature mismatch" }), "signature mismatch"],
    [info("idle"), ""],
  ])("%#", (i, text) => {
    expect(updateStatusText(i)).toBe(text);
  });

  it("names the version on offer and its release page", () => {
    expect(availableUpdateVersion(info("ready"))).toBe("2.1.0");
    expect(availableUpdateVersion(info("upToDate"))).toBeNull();
    expect(needsManualInstall(info("available", { byHand: true }))).toBe(true);
    expect(needsManualInstall(info("ready"))).toBe(false);
    expect(releasePageUrl(info("ready"), "2.1.0")).toBe("https://example.org/releases/tag/v2.1.0");
  });
});

describe("update notice", () => {
  it.each([
    [info("ready"), "automatic", null, "Tavrel 2.1.0 is ready", "restart"],
    [info("ready"), undefined, null, "Tavrel 2.1.0 is ready", "restart"],
    [info("ready"), "off", null, null, null],
    [info("ready"), "automatic", "2.1.0", null, null],
    [info("available"), "automatic", null, null, null],
    [info("available"), "notify", null, "Tavrel 2.1.0 is out", "download"],
    [info("available", { byHand: true }), "automatic", null, "Tavrel 2.1.0 is out", "openDownloads"],
    [info("available", {}, false), "automatic", null, "Tavrel 2.1.0 is out", "openDownloads"],
    [info("downloading"), "notify", null, null, null],
  ])("%#", (i, mode, dismissed, title, action) => {
    const notice = updateNotice(i, mode, dismissed);
    expect(notice?.title ?? null).toBe(title);
    expect(notice?.action ?? null).toBe(action);
  });
});

describe("update notice wording", () => {
  const byHand = "It couldn't be installed automatically this time: download the new version from GitHub.";
  const elsewhere = "This copy (installed by a package manager) doesn't update itself: download the new version from GitHub.";
  it.each([
    [info("available", {}, false), "automatic", elsewhere],
    [info("available", {}, false), "notify", elsewhere],
    [info("available", { byHand: true }, false), "notify", elsewhere],
    [info("available", { byHand: true }), "automatic", byHand],
    [info("available", { byHand: true }), "notify", byHand],
    [info("available"), "notify", "Download it now; it installs when you restart or quit."],
    [info("ready"), "automatic", "It installs when you quit Tavrel, or restart now."],
    [info("ready", {}, false), "notify", "It installs when you quit Tavrel, or restart now."],
  ])("%#", (i, mode, text) => {
    expect(updateNotice(i, mode, null)?.text).toBe(text);
  });
});

describe("restart question", () => {
  it.each([
    [0, false],
    [1, true],
  ])("with %d agents connected names an agent: %s", (count, named) => {
    agentStore.setState({ sessions: Array.from({ length: count }, (_, i) => ({ id: `s${i}`, client: "Codex", connectedAt: null })) });
    expect(currentRestartBlockers().includes("an AI agent is connected")).toBe(named);
    agentStore.setState({ sessions: [] });
  });

  it("lists what a restart stops, in order", () => {
    const blockers = restartBlockers({ servers: 2, loadTest: false, unsaved: 1, lab: false, agents: false });
    expect(blockers).toEqual(["2 servers are running", "a tab has unsaved changes"]);
    expect(restartQuestion(blockers)).toBe(
      "2 servers are running, a tab has unsaved changes. Restarting stops them and closes unsaved changes. The update also installs by itself the next time you quit.",
    );
    expect(restartQuestion(["a load test is running"])).toMatch(/^A load test is running\. Restarting stops it /);
    expect(restartBlockers({ servers: 0, loadTest: false, unsaved: 0, lab: false, agents: false })).toEqual([]);
    expect(restartBlockers({ servers: 1, loadTest: false, unsaved: 2, lab: false, agents: false })).toEqual([
      "a server is running",
      "2 tabs have unsaved changes",
    ]);
  });
});
