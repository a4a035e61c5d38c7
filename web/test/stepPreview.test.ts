import { describe, expect, it } from "vitest";
import { stepPreview } from "../src/lib/stepPreview";

describe("the one-line preview of a lab step", () => {
  it.each([
    ["Send a GET to {{baseUrl}}/users.", "Send a GET to {{baseUrl}}/users."],
    ["Send a GET to {{baseUrl}}/users and look\nat the status it answers.", "Send a GET to {{baseUrl}}/users and look"],
    ["Open the request.\n\n```\ncode\n```", "Open the request."],
    ["Send this body:\n\n```json\n{}\n```", "Send this body:"],
    ["\n\nStart the mock server.", ""],
    ["  \nStart the mock server.", ""],
    ["Start the mock server.  \n   \n", "Start the mock server."],
    ["", ""],
    ["\n  \n", ""],
  ])("%j shows %j", (text, preview) => {
    expect(stepPreview(text)).toBe(preview);
  });
});
