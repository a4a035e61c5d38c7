import { describe, expect, it } from "vitest";
import { dialogSlot } from "../src/lib/vocab";
import { pickFile, pickFolder, pickSavePath } from "../src/ui/platform";

// In a plain browser there is no file dialog: the path is typed into the usual prompt.
describe("file dialogs in a plain browser", () => {
  it.each([
    ["a folder", () => pickFolder("Open workspace"), "Enter an absolute folder path:", ""],
    ["a file", () => pickFile("Add .proto file", ["proto"]), "Enter an absolute file path:", ""],
    ["a place to save", () => pickSavePath("Save the message", "message.bin"), "Enter an absolute file path:", "message.bin"],
  ])("%s is asked for in a prompt under the title, with its own OK", async (_what, pick, message, value) => {
    const answer = pick();
    const question = dialogSlot.getState().current;
    expect(question).toMatchObject({ kind: "prompt", message, value, confirmLabel: "OK" });
    if (question?.kind === "prompt") question.settle("  /tmp/x  ");
    expect(await answer).toBe("/tmp/x");
  });
});
