import { describe, expect, it, vi } from "vitest";

// The desktop program's window shell, in place before the front end loads (the
// mode is decided once, when the shell module loads). Each dialog call is kept;
// the answers queued in `answers` come back in order, then null (a cancel).
const shell = vi.hoisted(() => {
  const state = { calls: [] as { name: string; args: unknown }[], answers: [] as unknown[], fail: false };
  (window as unknown as { __TAVREL_SHELL__: unknown }).__TAVREL_SHELL__ = {
    invoke: async (name: string, args: unknown) => {
      state.calls.push({ name, args });
      if (state.fail) throw new Error("Command not allowed by ACL");
      return state.answers.length > 0 ? state.answers.shift() : null;
    },
    listen: async () => () => {},
  };
  return state;
});

import { openExternal, pickFile, pickFolder, pickSavePath, windowCommand } from "../src/ui/platform";

describe("file dialogs in the desktop program", () => {
  it.each([
    [
      "a file of the given types",
      () => pickFile("Add .proto file", ["proto"]),
      {
        name: "plugin:dialog|open",
        args: {
          options: {
            title: "Add .proto file",
            directory: false,
            multiple: false,
            filters: [
              { name: "Supported files", extensions: ["proto"] },
              { name: "All files", extensions: ["*"] },
            ],
          },
        },
      },
    ],
    [
      "any file",
      () => pickFile("Choose a file to stream"),
      { name: "plugin:dialog|open", args: { options: { title: "Choose a file to stream", directory: false, multiple: false } } },
    ],
    [
      "a folder",
      () => pickFolder("Add import folder"),
      { name: "plugin:dialog|open", args: { options: { title: "Add import folder", directory: true, multiple: false } } },
    ],
    [
      "a save path with its type",
      () => pickSavePath("Export the message log", "Chat.jsonl", [{ name: "JSON Lines", extensions: ["jsonl"] }]),
      {
        name: "plugin:dialog|save",
        args: { options: { title: "Export the message log", defaultPath: "Chat.jsonl", filters: [{ name: "JSON Lines", extensions: ["jsonl"] }] } },
      },
    ],
    [
      "a save path",
      () => pickSavePath("Save the message", "message.bin"),
      { name: "plugin:dialog|save", args: { options: { title: "Save the message", defaultPath: "message.bin" } } },
    ],
  ])("asks the shell's dialog plug-in for %s, and answers the chosen path", async (_what, pick, call) => {
    shell.calls.length = 0;
    shell.answers.push("/home/u/chosen");
    await expect(pick()).resolves.toBe("/home/u/chosen");
    expect(shell.calls).toEqual([call]);
    // Cancelled: the shell answers null, and so does the picker.
    await expect(pick()).resolves.toBeNull();
  });

  it("a refused call counts as no choice", async () => {
    shell.fail = true;
    try {
      await expect(pickFile("Choose file")).resolves.toBeNull();
      await expect(pickSavePath("Save response body", "response")).resolves.toBeNull();
    } finally {
      shell.fail = false;
    }
  });
});

describe("the shell's built-in commands", () => {
  it.each([
    ["a link", () => openExternal("https://example.com/docs"), { name: "plugin:opener|open_url", args: { url: "https://example.com/docs", with: null } }],
    ["attention", () => windowCommand("request_user_attention"), { name: "plugin:window|request_user_attention", args: {} }],
    ["the title bar's double click", () => windowCommand("internal_toggle_maximize"), { name: "plugin:window|internal_toggle_maximize", args: {} }],
  ])("%s goes to the plug-in's command by its full name", async (_what, act, call) => {
    shell.calls.length = 0;
    act();
    await vi.waitFor(() => expect(shell.calls).toEqual([call]));
  });
});
