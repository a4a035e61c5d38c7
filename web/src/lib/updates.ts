// The updater's status as the window words it: the settings panel's status
// line and the corner notice. Pure.

export interface UpdateInfo {
  status: { state: string; version?: string | null; checkedAt?: number | string | null; byHand?: boolean; percent?: number | null; message?: string | null };
  canInstall: boolean;
  whyNot?: string | null;
  downloadPage: string;
}

export function availableUpdateVersion(info: UpdateInfo | null): string | null {
  if (!info) return null;
  const s = info.status;
  return s.state === "available" || s.state === "downloading" || s.state === "ready" ? (s.version ?? null) : null;
}

export function needsManualInstall(info: UpdateInfo): boolean {
  return !info.canInstall || (info.status.state === "available" && info.status.byHand === true);
}

export const releasePageUrl = (info: UpdateInfo, version: string) => `${info.downloadPage}/tag/v${version}`;

const hhmm = (t: number | string) => {
  const d = new Date(typeof t === "number" ? t : Date.parse(t));
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

export function updateStatusText(info: UpdateInfo): string {
  const s = info.status;
  const v = s.version ?? "";
  switch (s.state) {
    case "checking":
      return "Checking GitHub for a new version…";
    case "upToDate":
      return s.checkedAt !== null && s.checkedAt !== undefined ? `Up to date (checked ${hhmm(s.checkedAt)}).` : "Up to date.";
    case "available":
      if (!info.canInstall) return `Version ${v} is out. This copy (${info.whyNot ?? ""}) doesn't update itself.`;
      return s.byHand ? `Version ${v} is out. It couldn't be installed automatically: download it from GitHub.` : `Version ${v} is out.`;
    case "downloading":
      return s.percent === null || s.percent === undefined ? `Downloading ${v}…` : `Downloading ${v}: ${s.percent}%`;
    case "ready":
      return `Version ${v} is downloaded. It installs when you quit Tavrel, or restart now.`;
    case "installing":
      return "Installing…";
    case "failed":
      return s.message ?? "";
    default:
      return "";
  }
}

export interface NoticeView {
  version: string;
  title: string;
  text: string;
  action: "restart" | "download" | "openDownloads";
}

// The corner notice, or none.
export function updateNotice(info: UpdateInfo | null, mode: string | null | undefined, dismissed: string | null): NoticeView | null {
  if (!info) return null;
  const effective = mode ?? "automatic";
  if (effective === "off") return null;
  const s = info.status;
  const version = s.version ?? "";
  if (version === dismissed) return null;
  if (s.state === "ready")
    return { version, title: `Tavrel ${version} is ready`, text: "It installs when you quit Tavrel, or restart now.", action: "restart" };
  if (s.state !== "available") return null;
  const manual = needsManualInstall(info);
  if (!(effective === "notify" || manual)) return null;
  const text = !info.canInstall
    ? `This copy (${info.whyNot ?? ""}) doesn't update itself: download the new version from GitHub.`
    : manual
      ? "It couldn't be installed automatically this time: download the new version from GitHub."
      : "Download it now; it installs when you restart or quit.";
  return { version, title: `Tavrel ${version} is out`, text, action: manual ? "openDownloads" : "download" };
}

// What a restart would stop, worded for the question before it.
export function restartBlockers(counts: { servers: number; loadTest: boolean; unsaved: number; lab: boolean; agents: boolean }): string[] {
  const out: string[] = [];
  if (counts.servers === 1) out.push("a server is running");
  else if (counts.servers > 1) out.push(`${counts.servers} servers are running`);
  if (counts.loadTest) out.push("a load test is running");
  if (counts.unsaved === 1) out.push("a tab has unsaved changes");
  else if (counts.unsaved > 1) out.push(`${counts.unsaved} tabs have unsaved changes`);
  if (counts.lab) out.push("a Bootcamp lab is running");
  if (counts.agents) out.push("an AI agent is connected");
  return out;
}

export function restartQuestion(blockers: string[]): string {
  const joined = blockers.join(", ");
  const first = joined.charAt(0).toUpperCase() + joined.slice(1);
  return `${first}. Restarting stops ${blockers.length === 1 ? "it" : "them"} and closes unsaved changes. The update also installs by itself the next time you quit.`;
}
