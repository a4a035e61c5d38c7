import { describe, expect, it } from "vitest";
import { nameProblem, newStep, renameSavedMessage, stepMessageProblem, storeMessage, uniqueName } from "../src/lib/savedMessages";

describe("saved messages", () => {
  it("numbers a name already used", () => {
    expect(uniqueName(["Message"], "Message")).toBe("Message (2)");
    expect(uniqueName(["Message", "Message (2)"], "Message")).toBe("Message (3)");
    expect(uniqueName([], "Emit")).toBe("Emit");
  });

  it("renaming login to auth changes the steps that send or repeat it; a taken name is refused", () => {
    const options = {
      messages: [
        { name: "login", text: "a" },
        { name: "ping", text: "b" },
      ],
      onConnect: [
        { type: "send" as const, message: "login" },
        { type: "repeat" as const, message: "login", everyMs: 100 },
        { type: "send" as const, message: "ping" },
      ],
    };
    const renamed = renameSavedMessage(options, 0, "auth")!;
    expect(renamed.messages!.map((m) => m.name)).toEqual(["auth", "ping"]);
    expect(renamed.onConnect!.map((s) => ("message" in s ? s.message : null))).toEqual(["auth", "auth", "ping"]);
    expect(renameSavedMessage(options, 0, "ping")).toBeNull();
    expect(nameProblem(options.messages, 0, "ping")).toBe("Another message has this name");
    expect(nameProblem(options.messages, 0, " ")).toBe("Give the message a name");
  });

  it("steps carry their message over and flag names no longer saved", () => {
    const messages = [{ name: "hello", text: "" }];
    expect(newStep("repeat", { type: "send", message: "x" }, messages)).toEqual({ type: "repeat", message: "x", everyMs: 30000 });
    expect(newStep("send", { type: "wait", match: "contains" } as never, messages)).toEqual({ type: "send", message: "hello" });
    expect(stepMessageProblem({ type: "send", message: "gone" }, messages)).toBe("There's no saved message with this name");
  });

  it("storing under an existing name replaces it", () => {
    expect(storeMessage([{ name: "M", text: "1" }], { name: "M", text: "2" })).toEqual([{ name: "M", text: "2" }]);
    expect(storeMessage(undefined, { name: "M", text: "2" })).toEqual([{ name: "M", text: "2" }]);
  });
});
