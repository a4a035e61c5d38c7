import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { badgePicture, docsPicture, pictureSources, unitPicture, welcomeArt } from "../src/lib/pictures";

const badges =
  "automation-ace context-connector dns-detective early-bird first-contact graduate halfway load-legend mock-master night-owl no-hints on-fire packet-pioneer payload-pro perfect-score query-crafter socket-smith speed-runner status-sage stream-surfer test-pilot tls-guardian token-tamer unstoppable workspace-architect".split(
    " ",
  );
const units = "auth automate beyond-rest data dns http mcp mocking networks organize performance realtime sockets testing tls welcome".split(" ");
const docs = "academy agents auth cli graphql grpc hero import load mcp realtime requests runner scripts servers tools variables workspace".split(" ");

describe("the pictures", () => {
  it("has every badge, unit and documentation picture, and the start screen's, as WebP: 60 in all", () => {
    for (const id of badges) expect(badgePicture(id), id).toBeTruthy();
    for (const id of units) expect(unitPicture(id), id).toBeTruthy();
    for (const id of docs) expect(docsPicture(`docs-${id}`), id).toBeTruthy();
    expect(welcomeArt()).toBeTruthy();
    expect(Object.keys(pictureSources)).toHaveLength(60);
    expect(Object.keys(pictureSources).every((k) => k.endsWith(".webp"))).toBe(true);
    expect(pictureSources["../../assets/academy/badge-packet-pioneer.webp"]).toBeTruthy();
  });

  it("the capstone unit uses the course's documentation picture; a badge without one has none", () => {
    expect(unitPicture("capstone")).toBe(docsPicture("docs-academy"));
    expect(badgePicture("no-such-badge")).toBeNull();
  });

  it("each picture is a WebP file, and the page icon a 256 × 256 RGBA PNG", () => {
    const bytes = readFileSync(join(__dirname, "..", "assets", "academy", "badge-graduate.webp"));
    expect(bytes.subarray(0, 4).toString("latin1")).toBe("RIFF");
    expect(bytes.subarray(8, 12).toString("latin1")).toBe("WEBP");
    const icon = readFileSync(join(__dirname, "..", "public", "icon.png"));
    expect(icon.readUInt32BE(16)).toBe(256);
    expect(icon.readUInt32BE(20)).toBe(256);
    expect(icon[24]).toBe(8); // bits per channel
    expect(icon[25]).toBe(6); // colour type: RGB with alpha
  });
});
